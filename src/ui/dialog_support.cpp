/*
 * Supplies the default reminder, question and launcher functions as std::function values, the
 * shared dialog style sheet, and RequestThread. RequestThread runs each request on its own
 * std::thread and keeps a Channel shared between the GUI side and the worker. The worker posts its
 * Apply to the owner's thread only while the channel is open. The GUI side runs it only if that
 * channel is still the current one. Finished workers are joined on the next Start, and every
 * worker is joined on destruction.
 */
#include "ui/dialog_support.h"

#include <pthread.h>

#include <QMessageBox>
#include <QMetaObject>
#include <QPointer>
#include <QStandardPaths>
#include <QWidget>

#include "platform/log.h"
#include "platform/process_launch.h"

namespace ovidra::ui {

MessageFunction MessageBoxOver(QWidget* parent) {
    // QPointer turns null once the parent is destroyed, so a later box opens without a parent
    // instead of over a dead one.
    QPointer<QWidget> guarded(parent);
    return [guarded](const QString& title, const QString& text) {
        QMessageBox box(QMessageBox::Information, title, text, QMessageBox::Ok, guarded.data());
        box.exec();
    };
}

ConfirmFunction QuestionBoxOver(QWidget* parent) {
    QPointer<QWidget> guarded(parent);
    return [guarded](const QString& title, const QString& text) {
        return QMessageBox::question(guarded.data(), title, text) == QMessageBox::Yes;
    };
}

Launcher DesktopLauncher() {
    return [](const std::string& program, const std::vector<std::string>& args) {
        std::string path = program;
        // A bare name is searched on PATH; findExecutable returns an empty string when nothing
        // matches, which the check below reports.
        if (program.find('/') == std::string::npos)
            path = QStandardPaths::findExecutable(QString::fromStdString(program)).toStdString();
        if (path.empty()) {
            platform::Log(platform::LogArea::Ui).warn("{} not found", program);
            return false;
        }
        return platform::LaunchDetached(path, args);
    };
}

QString DialogStyleSheet() {
    return "QDialog { background: white; }"
           "QPushButton { background: #2f7fd1; color: white; border: none; border-radius: 3px;"
           "  min-height: 26px; padding: 0 12px; }"
           "QPushButton:disabled { background: #9cc3ea; }"
           "QPushButton:checked { background: #1c5fa6; }"
           "QLabel[message=\"true\"] { color: #d04040; }";
}

RequestThread::RequestThread(QObject* owner) : m_Owner(owner) {}

RequestThread::~RequestThread() {
    // Blocks until every worker, abandoned ones included, returns from its work; the abort flag is
    // how the work is asked to stop early.
    Abandon();
    for (Worker& worker : m_Workers) worker.thread.join();
}

bool RequestThread::AllFinished() const {
    for (const Worker& worker : m_Workers)
        if (!worker.channel->finished.load()) return false;
    return true;
}

void RequestThread::JoinFinished() {
    for (auto it = m_Workers.begin(); it != m_Workers.end();) {
        if (it->channel->finished.load()) {
            it->thread.join();
            it = m_Workers.erase(it);
        } else {
            ++it;
        }
    }
}

bool RequestThread::Start(const char* thread_name, Work work) {
    if (m_Current) return false;
    // Reaps the threads of earlier requests whose work has finished.
    JoinFinished();
    auto channel = std::make_shared<Channel>();
    m_Current = channel;
    QObject* owner = m_Owner;
    std::string name(thread_name);
    m_Workers.push_back({std::thread([this, owner, channel, name, work = std::move(work)] {
                             // Linux thread names hold 15 characters plus the terminator, hence
                             // the cut.
                             pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
                             Apply apply = work(channel->abort);
                             {
                                 // Abandon() takes this lock, so once it has
                                 // returned nothing more is posted.
                                 std::lock_guard lock(channel->lock);
                                 if (channel->open)
                                     QMetaObject::invokeMethod(
                                         owner,
                                         [this, channel, apply = std::move(apply)] {
                                             // A result posted just before Abandon, or one from an
                                             // abandoned request after a new one has started, is
                                             // dropped here.
                                             if (m_Current != channel) return;
                                             m_Current.reset();
                                             if (apply) apply();
                                         },
                                         Qt::QueuedConnection);
                             }
                             // Set only after posting, so AllFinished() being true means no
                             // further post can come.
                             channel->finished = true;
                         }),
                         channel});
    return true;
}

void RequestThread::Abandon() {
    if (!m_Current) return;
    {
        std::lock_guard lock(m_Current->lock);
        // Done under the lock, so a worker has either already posted or sees open as false and
        // posts nothing.
        m_Current->open = false;
    }
    m_Current->abort = true;
    m_Current.reset();
}

}  // namespace ovidra::ui
