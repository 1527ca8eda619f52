/*
 * Builds a frameless, translucent modal cover sized to a given rectangle, with a password field, a
 * message line and an Unlock button laid out around its centre. OnUnlock runs from the button or
 * from Enter, and it is the only path that sets m_Unlocked and accepts. Escape, reject and close
 * events are all swallowed until then.
 */
#include "ui/lock_window.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "app/app_config.h"
#include "cloud/password_form.h"
#include "ui/dialog_support.h"

namespace ovidra::ui {
namespace {
constexpr double kOpacity = 120.0 / 255.0;
}

CLock::CLock(const app::AppConfig& config, const QRect& cover, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), m_Config(config) {
    setObjectName("166");
    setStyleSheet(DialogStyleSheet() + "QDialog#166 { background: #1d2b3a; }"
                                       "QLabel { color: white; }"
                                       "QLabel#1074 { color: red; background: transparent; }");
    setGeometry(cover);
    const int cx = cover.width() / 2, cy = cover.height() / 2;
    // x0, y0 is the top-left of a 300 by 200 area centred on the cover; e.g. a 1000×600 cover
    // gives cx 500, cy 300, x0 350, y0 200.
    const int x0 = cx - 150, y0 = cy - 100;
    auto* label = new QLabel("login password", this);
    label->setGeometry(cx - 120, cy - 67, 54, 19);
    m_Password = WithId(new QLineEdit(this), 1052);
    m_Password->setEchoMode(QLineEdit::Password);
    m_Password->setMaxLength(259);
    m_Password->setGeometry(x0 + 94, y0 + 30, 152, 26);
    m_Message = WithId(new QLabel(this), 1074);
    m_Message->setGeometry(x0 + 94, y0 + 80, 150, 17);
    m_Unlock = WithId(new QPushButton("Unlock", this), 1);
    m_Unlock->setGeometry(x0 + 60, y0 + 120, 180, 36);
    connect(m_Unlock, &QPushButton::clicked, this, &CLock::OnUnlock);
    // Where the window system cannot blend, the cover stays opaque.
    setWindowOpacity(kOpacity);
    m_Password->setFocus();
}

void CLock::OnUnlock() {
    const QString typed = m_Password->text();
    if (typed.isEmpty()) {
        m_Message->setText(kLockEmpty);
        m_Password->setFocus();
        return;
    }
    // The typed text is passed through cloud::HidePassword and compared with the saved_password
    // held in the config.
    if (cloud::HidePassword(typed.toStdString()) == m_Config.saved_password) {
        m_Unlocked = true;
        accept();
        return;
    }
    // A wrong password empties the field, so the next try starts fresh.
    m_Password->clear();
    m_Password->setFocus();
    m_Message->setText(kLockWrong);
}

void CLock::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            OnUnlock();
            return;
        case Qt::Key_Escape:
            // Escape is swallowed, so the cover cannot be dismissed from the keyboard.
            return;
        default:
            QDialog::keyPressEvent(event);
    }
}

void CLock::closeEvent(QCloseEvent* event) {
    // Alt+F4 and the window manager's close are refused until unlocked.
    if (m_Unlocked)
        event->accept();
    else
        event->ignore();
}

void CLock::reject() {
    // Every reject path, not just Escape, is ignored while the cover is locked.
    if (m_Unlocked) QDialog::reject();
}

}  // namespace ovidra::ui
