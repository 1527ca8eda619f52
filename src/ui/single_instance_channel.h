// The line between a second start and the running client: the running one
// listens on a local socket; a second start (which found the lock held) asks it
// to bring its main window, or else its login window, to the front, then ends.
//
// One request per connection: "raise\n", answered "ok\n" (a window came to the
// front), "none\n" (no such window yet) or "error\n" (not understood).
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <string>

#include "platform/single_instance.h"

class QLocalServer;
class QLocalSocket;

namespace ovidra::ui {

inline constexpr char kMainWindowTitle[] = "Ovidra video client";
inline constexpr char kLoginWindowTitle[] = "Ovidra Users Login";

// The server's name for this user: "<runtime folder>/<mutex name>-<uid>", so
// it lives in the same private folder as the lock (bare name when that path
// would not fit a socket address).
QString SingleInstanceServerName(
    const std::string& runtime_folder = platform::SingleInstanceLock::DefaultRuntimeFolder(),
    const std::string& mutex_name = platform::kSingleInstanceMutexName);

// Shows the top-level window titled kMainWindowTitle, else the one titled
// kLoginWindowTitle, in its normal state, raised and active. False when
// neither exists.
bool RaiseOvidraWindow();

class SingleInstanceServer : public QObject {
    Q_OBJECT
public:
    explicit SingleInstanceServer(QObject* parent = nullptr);
    ~SingleInstanceServer() override;

    // Call only while holding the single-instance lock: a leftover socket of
    // that name belongs to a dead instance of ours and is removed first.
    bool Start(const QString& name);
    void Stop();
    QString FullServerName() const;

    // What "raise" does; RaiseOvidraWindow unless replaced.
    void SetRaiseHandler(std::function<bool()> handler);

signals:
    void RaiseRequested(bool window_found);

private:
    void OnNewConnection();
    void OnReadyRead(QLocalSocket* socket);

    QLocalServer* m_server = nullptr;
    std::function<bool()> m_raise_handler;
};

// The second start's side. Blocks for at most `timeout_ms` in total; needs no
// event loop, so it may run on any thread. True only when the running
// instance answered "ok".
bool AskRunningInstanceToRaise(const QString& name, int timeout_ms);

}  // namespace ovidra::ui
