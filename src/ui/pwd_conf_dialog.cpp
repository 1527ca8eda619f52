/*
 * Password prompt with a red message line under the field. OK checks the typed text against the
 * signed-in identity and closes with accept only on a match; Cancel rejects. m_Identity is held by
 * reference, so the identity passed in must outlive the dialog.
 */
#include "ui/pwd_conf_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "devices/camera_commands.h"
#include "ui/dialog_ids.h"

namespace ovidra::ui {

CPwdConf::CPwdConf(const cloud::SessionIdentity& identity, QWidget* parent)
    : QDialog(parent), m_Identity(identity) {
    setObjectName("CPwdConf");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(devices::kPwdConfLabel, this));
    m_Field = new QLineEdit(this);
    m_Field->setObjectName("PasswordField");
    m_Field->setEchoMode(QLineEdit::Password);
    layout->addWidget(m_Field);
    m_Message = new QLabel(this);
    m_Message->setObjectName("MessageLine");
    m_Message->setStyleSheet("color: rgb(255,0,0);");
    layout->addWidget(m_Message);
    auto* buttons = new QHBoxLayout;
    auto* ok = new QPushButton("OK", this);
    // The numeric object names let the buttons be found by their dialog ids.
    ok->setObjectName(QString::number(IDOK_BUTTON));
    ok->setDefault(true);
    auto* cancel = new QPushButton("Cancel", this);
    cancel->setObjectName(QString::number(IDCANCEL_BUTTON));
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, &CPwdConf::OnOk);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    m_Field->setFocus();
}

QString CPwdConf::MessageLine() const {
    return m_Message->text();
}

void CPwdConf::OnOk() {
    const QByteArray password = m_Field->text().toUtf8();
    // Each press empties the field, so every retry starts blank, whether it failed or not.
    m_Field->clear();
    if (password.isEmpty()) {
        m_Message->setText(devices::kPwdConfEmpty);
        return;
    }
    if (!devices::PasswordMatches(m_Identity,
                                  std::string_view(password.constData(), password.size()))) {
        m_Message->setText(devices::kPwdConfWrong);
        return;
    }
    // Reached only after a non-empty password that PasswordMatches accepts.
    accept();
}

}  // namespace ovidra::ui
