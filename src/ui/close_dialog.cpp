/*
 * Shows the close question as two exclusive radio choices plus a "Never show again" box, all
 * seeded from the config. Confirming first writes ShowClose to the account's file. Only when that
 * write succeeds does it update the in-memory config, record the choice and close. Cancel, Escape
 * or closing the window leave Choice() at Cancel.
 */
#include "ui/close_dialog.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "app/app_config.h"
#include "app/config_file.h"
#include "ui/dialog_support.h"

namespace ovidra::ui {

CClose::CClose(app::AppConfig& config, QWidget* parent) : QDialog(parent), m_Config(config) {
    setObjectName("175");
    setWindowTitle("Ovidra video client");
    setStyleSheet(DialogStyleSheet());
    m_Tray = WithId(new QRadioButton("Minimum to system tray", this), 1075);
    m_Exit = WithId(new QRadioButton("Exit", this), 1076);
    m_Never = WithId(new QCheckBox("Never show again", this), 1014);
    auto* confirm = WithId(new QPushButton("OK", this), 1209);
    auto* cancel = WithId(new QPushButton("Cancel", this), 1063);
    // Neither button is a default, so Enter is handled only by keyPressEvent, which acts on
    // whichever button has the focus.
    confirm->setAutoDefault(false);
    cancel->setAutoDefault(false);

    auto* column = new QVBoxLayout(this);
    column->addWidget(m_Tray);
    column->addWidget(m_Exit);
    column->addWidget(m_Never);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(confirm);
    buttons->addWidget(cancel);
    column->addLayout(buttons);

    // Any non-zero ToTray preselects the tray choice.
    if (m_Config.to_tray == 0)
        m_Exit->setChecked(true);
    else
        m_Tray->setChecked(true);
    m_Never->setChecked(m_Config.show_close == 0);
    connect(confirm, &QPushButton::clicked, this, &CClose::OnConfirm);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void CClose::OnConfirm() {
    const bool never = m_Never->isChecked();
    // An unloadable file leaves the window open; cancel still works.
    if (!app::SetConfig1Value(m_Config.config_path, "ShowClose", never ? "0" : "1")) return;
    // Set only after the write has succeeded, so memory and file agree.
    m_Config.show_close = never ? 0 : 1;
    m_Choice = m_Tray->isChecked() ? CloseChoice::Tray : CloseChoice::Exit;
    accept();
}

void CClose::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        QWidget* focus = focusWidget();
        // The names compared are the ids WithId gave the OK and Cancel buttons.
        if (focus && focus->objectName() == "1209")
            OnConfirm();
        else if (focus && focus->objectName() == "1063")
            reject();
        return;  // Enter elsewhere is swallowed
    }
    QDialog::keyPressEvent(event);
}

}  // namespace ovidra::ui
