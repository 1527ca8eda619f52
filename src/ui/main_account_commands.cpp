// The main window's account and shell commands: the screen lock, the
// settings and feedback windows, and the question before closing.
#include <QCoreApplication>
#include <QPropertyAnimation>

#include "platform/home_folder.h"
#include "ui/close_dialog.h"
#include "ui/feedback_dialog.h"
#include "ui/lock_window.h"
#include "ui/ovidra_dlg.h"
#include "ui/setting_dialog.h"

namespace ovidra::ui {
namespace {
constexpr int kHideBlendMs = 500;
}

void COvidraDlg::OnLock() {
    CLock lock(m_Config, frameGeometry(), this);
    lock.exec();
}

void COvidraDlg::OnSettings() {
    SettingsContext context{m_Identity, m_Config, DesktopLauncher(),
                            QCoreApplication::applicationFilePath().toStdString(),
                            platform::ExecutableFolder() + "Update"};
    CSetting settings(std::move(context), this);
    settings.exec();
    SyncStorageSettings();
}

void COvidraDlg::OnFeedback() {
    CFeedback feedback(m_Identity, m_Config.user_id, this);
    feedback.exec();
}

void COvidraDlg::AskBeforeClose() {
    CClose ask(m_Config, this);
    ask.exec();
    switch (ask.Choice()) {
        case CloseChoice::Cancel:
            return;
        case CloseChoice::Exit:
            Exit();
            return;
        case CloseChoice::Tray: {
            // Fades out over half a second, then goes to the tray.
            auto* blend = new QPropertyAnimation(this, "windowOpacity", this);
            blend->setDuration(kHideBlendMs);
            blend->setStartValue(1.0);
            blend->setEndValue(0.0);
            connect(blend, &QPropertyAnimation::finished, this, [this] {
                HideToTray();
                setWindowOpacity(1.0);
            });
            blend->start(QAbstractAnimation::DeleteWhenStopped);
            return;
        }
    }
}

}  // namespace ovidra::ui
