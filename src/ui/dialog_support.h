// What the small account and settings windows share: control ids as object
// names, the reminder boxes (replaceable by tests), the desktop launcher
// (xdg-open, the updater; replaceable so tests record instead of opening),
// and the one worker a window runs per kind of request.
#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class QWidget;

namespace ovidra::ui {

template <typename W>
W* WithId(W* widget, int id) {
    widget->setObjectName(QString::number(id));
    return widget;
}

inline constexpr char kReminderTitle[] = "reminder";

// A message box: title and text. The default is a modal QMessageBox.
using MessageFunction = std::function<void(const QString& title, const QString& text)>;
MessageFunction MessageBoxOver(QWidget* parent);
// A yes/no question; the default is a modal QMessageBox.
using ConfirmFunction = std::function<bool(const QString& title, const QString& text)>;
ConfirmFunction QuestionBoxOver(QWidget* parent);

// Starts a program detached; true when it runs.
using Launcher = std::function<bool(const std::string& program, const std::vector<std::string>& args)>;
// Resolves a bare program name on PATH, then starts it detached.
Launcher DesktopLauncher();

// The shared style of the dialogs' buttons and message texts.
QString DialogStyleSheet();

// One request at a time on a named worker. The work runs off the GUI thread
// and returns what to apply on it; an abandoned request (or one whose window
// has gone) is never applied.
class RequestThread {
public:
    using Apply = std::function<void()>;
    using Work = std::function<Apply(const std::atomic<bool>& abort)>;

    // `owner` outlives this object (it is a member of the owner).
    explicit RequestThread(QObject* owner);
    ~RequestThread();  // abandons and joins
    RequestThread(const RequestThread&) = delete;
    RequestThread& operator=(const RequestThread&) = delete;

    // GUI thread. False (nothing started) while a request is in flight.
    bool Start(const char* thread_name, Work work);
    bool Running() const { return m_Current != nullptr; }
    // True when no worker thread, abandoned ones included, is still working.
    bool AllFinished() const;
    // Aborts the transfer and drops its result.
    void Abandon();

private:
    struct Channel {
        std::mutex lock;
        bool open = true;  // guarded by lock
        std::atomic<bool> abort{false};
        std::atomic<bool> finished{false};
    };
    struct Worker {
        std::thread thread;
        std::shared_ptr<Channel> channel;
    };
    void JoinFinished();

    QObject* m_Owner;
    std::shared_ptr<Channel> m_Current;
    std::vector<Worker> m_Workers;
};

}  // namespace ovidra::ui
