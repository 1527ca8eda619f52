/*
 * Rename dialog prefilled with the current name, all of it selected so typing replaces it. OK
 * checks the length in UTF-16 units and either shows a warning through the notifier, leaving the
 * dialog open, or keeps the text as the pending name and accepts.
 */
#include "ui/rename_dialog.h"

#include <QCursor>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "devices/camera_commands.h"
#include "ui/dialog_ids.h"

namespace ovidra::ui {

CRename::CRename(const QString& current_name, platform::Notifier& notifier, QWidget* parent)
    : QDialog(parent), m_Notifier(notifier) {
    setObjectName("CRename");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("Device name", this));
    m_Field = new QLineEdit(this);
    m_Field->setObjectName("NameField");
    // QLineEdit counts its limit in QChar, i.e. UTF-16 units, the same unit the check in OnOk
    // uses.
    m_Field->setMaxLength(static_cast<int>(devices::kPendingNameUnits));
    m_Field->setText(current_name);
    m_Field->selectAll();
    layout->addWidget(m_Field);
    auto* buttons = new QHBoxLayout;
    auto* ok = new QPushButton("OK", this);
    ok->setObjectName(QString::number(IDOK_BUTTON));
    ok->setDefault(true);
    auto* cancel = new QPushButton("Cancel", this);
    cancel->setObjectName(QString::number(IDCANCEL_BUTTON));
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, &CRename::OnOk);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    adjustSize();
    // Done after adjustSize so that rect() has its final size and the dialog's centre lands on the
    // pointer.
    move(QCursor::pos() - rect().center());
    m_Field->setFocus();
}

void CRename::OnOk() {
    const QString text = m_Field->text();
    if (devices::NameTooLong(text.toStdU16String())) {
        m_Notifier.ShowMessage("", devices::kRenameTooLong, platform::MessageIcon::Warning);
        return;
    }
    // Set only here, so PendingName stays empty unless OK passed the check.
    m_Pending = text;
    accept();
}

}  // namespace ovidra::ui
