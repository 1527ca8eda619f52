/*
 * Shows the core's messages as Qt message boxes on the GUI side. A call made on the notifier's own
 * thread shows the box at once and blocks until it is closed. A call from any other thread queues
 * the box to that thread and returns without waiting. Tips only go to standard error.
 */
#include "ui/ui_notifier.h"

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QThread>

#include "ui/message_box.h"

namespace ovidra::ui {
namespace {

// Any value outside the three listed cases falls through to no icon.
QMessageBox::Icon ToQtIcon(platform::MessageIcon icon) {
    switch (icon) {
        case platform::MessageIcon::Information:
            return QMessageBox::Information;
        case platform::MessageIcon::Warning:
            return QMessageBox::Warning;
        case platform::MessageIcon::Error:
            return QMessageBox::Critical;
    }
    return QMessageBox::NoIcon;
}

void ShowBox(const QString& title, const QString& text, QMessageBox::Icon icon) {
    QMessageBox box(icon, title, text, QMessageBox::Ok, QApplication::activeWindow());
    FitTitle(box);
    box.exec();
}

}  // namespace

UiNotifier::UiNotifier(QObject* parent) : QObject(parent) {}

void UiNotifier::ShowMessage(const std::string& title, const std::string& text,
                             platform::MessageIcon icon) {
    const QString q_title = QString::fromStdString(title);
    const QString q_text = QString::fromStdString(text);
    const QMessageBox::Icon q_icon = ToQtIcon(icon);
    // thread() is the thread this object lives in, and only there may the modal box run directly.
    if (QThread::currentThread() == thread()) {
        ShowBox(q_title, q_text, q_icon);
        return;
    }
    // The converted strings and the icon are captured by value, so the queued call does not depend
    // on the caller's references, which may be gone by the time it runs.
    QMetaObject::invokeMethod(
        this, [q_title, q_text, q_icon] { ShowBox(q_title, q_text, q_icon); },
        Qt::QueuedConnection);
}

void UiNotifier::ShowTip(const std::string& text, int /*duration_ms*/) {
    // The fading tip window arrives with the main window; until then the
    // notice goes to the console.
    std::fprintf(stderr, "%s\n", text.c_str());
}

}  // namespace ovidra::ui
