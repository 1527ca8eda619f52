/*
 * Lets a second start ask the running instance to bring a window forward, over a per-user local
 * socket. The running instance calls Start; OnNewConnection sets up each client with a 5 s life
 * limit, and OnReadyRead answers at most one line per connection before closing it. The asking
 * side, AskRunningInstanceToRaise, uses blocking socket calls under one shared deadline. Replies
 * come from the raise handler, which is RaiseOvidraWindow unless SetRaiseHandler replaced it, and
 * each answer is also reported through RaiseRequested.
 */
#include "ui/single_instance_channel.h"

#include <sys/un.h>
#include <unistd.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <utility>

namespace ovidra::ui {
namespace {

constexpr char kRaiseRequest[] = "raise\n";
constexpr char kReplyOk[] = "ok\n";
constexpr char kReplyNone[] = "none\n";
constexpr char kReplyError[] = "error\n";
// Longer than any request or reply; anything beyond is not ours.
constexpr qint64 kMaxLineBytes = 64;
// A peer that connects and says nothing is dropped after this long.
constexpr int kIdleConnectionLimitMs = 5000;
constexpr char kAnsweredProperty[] = "ovidra_answered";

// Returns the first top-level window whose title matches exactly, or null.
QWidget* FindTopLevelWindow(const QString& title) {
    const QWidgetList windows = QApplication::topLevelWidgets();
    const auto found = std::find_if(windows.begin(), windows.end(), [&](const QWidget* w) {
        return w->isWindow() && w->windowTitle() == title;
    });
    return found != windows.end() ? *found : nullptr;
}

}  // namespace

// For example, folder "/run/x/", mutex "m" and uid 1000 give "/run/x/m-1000" once the trailing
// slash is trimmed. An empty folder gives the bare "m-1000", which QLocalServer places in its own
// default folder.
QString SingleInstanceServerName(const std::string& runtime_folder, const std::string& mutex_name) {
    const QString bare =
        QString::fromStdString(mutex_name) + QLatin1Char('-') + QString::number(geteuid());
    QString folder = QString::fromStdString(runtime_folder);
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/'))) folder.chop(1);
    if (folder.isEmpty()) return bare;
    const QString path = folder + QLatin1Char('/') + bare;
    // sun_path must hold the path and its terminator.
    if (QFile::encodeName(path).size() >= static_cast<qsizetype>(sizeof(sockaddr_un::sun_path)))
        return bare;
    return path;
}

bool RaiseOvidraWindow() {
    QWidget* window = FindTopLevelWindow(QString::fromUtf8(kMainWindowTitle));
    // The main window is tried first; the login window is used only when no main window exists.
    if (window == nullptr) window = FindTopLevelWindow(QString::fromUtf8(kLoginWindowTitle));
    if (window == nullptr) return false;
    window->showNormal();
    window->raise();
    window->activateWindow();
    return true;
}

SingleInstanceServer::SingleInstanceServer(QObject* parent)
    : QObject(parent), m_raise_handler(&RaiseOvidraWindow) {}

SingleInstanceServer::~SingleInstanceServer() {
    Stop();
}

bool SingleInstanceServer::Start(const QString& name) {
    // Any earlier server is closed first, so calling Start again switches to the new name.
    Stop();
    if (name.isEmpty()) return false;
    // Only the lock holder gets here, so a socket file of this name was left
    // by an instance of ours that died; listening would fail while it exists.
    QLocalServer::removeServer(name);
    m_server = new QLocalServer(this);
    // Limits the socket file to the same user.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstanceServer::OnNewConnection);
    if (!m_server->listen(name)) {
        // Deletes the failed server, so FullServerName returns empty afterwards.
        Stop();
        return false;
    }
    return true;
}

void SingleInstanceServer::Stop() {
    if (m_server == nullptr) return;
    m_server->close();
    delete m_server;  // its pending and open sockets are its children
    m_server = nullptr;
}

QString SingleInstanceServer::FullServerName() const {
    return m_server != nullptr ? m_server->fullServerName() : QString();
}

void SingleInstanceServer::SetRaiseHandler(std::function<bool()> handler) {
    m_raise_handler = std::move(handler);
}

void SingleInstanceServer::OnNewConnection() {
    // m_server is checked on every round because the inline read below runs the raise handler,
    // which may stop the server.
    while (m_server != nullptr && m_server->hasPendingConnections()) {
        QLocalSocket* socket = m_server->nextPendingConnection();
        if (socket == nullptr) break;
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { OnReadyRead(socket); });
        // The timer is tied to the socket, so it is dropped if the socket goes first. Otherwise it
        // aborts the socket after 5 s whether or not it was answered.
        QTimer::singleShot(kIdleConnectionLimitMs, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
        // Bytes may have arrived with the connection itself.
        if (socket->bytesAvailable() > 0) OnReadyRead(socket);
    }
}

void SingleInstanceServer::OnReadyRead(QLocalSocket* socket) {
    // A socket that was already answered only has its input drained.
    if (socket->property(kAnsweredProperty).toBool()) {
        socket->readAll();  // one request per connection; the rest is ignored
        return;
    }
    const char* reply = nullptr;
    if (socket->canReadLine()) {
        // A complete line is compared exactly, so "raise\r\n" or any other text gets "error".
        const QByteArray line = socket->readLine(kMaxLineBytes + 1);
        if (line == kRaiseRequest) {
            // An empty handler counts as "no window found", and the reply is "none".
            const bool found = m_raise_handler && m_raise_handler();
            emit RaiseRequested(found);
            reply = found ? kReplyOk : kReplyNone;
        } else {
            reply = kReplyError;
        }
    } else if (socket->bytesAvailable() > kMaxLineBytes) {
        reply = kReplyError;
    } else {
        return;  // wait for the rest of the line
    }
    // Marked before writing, so any bytes that arrive later are only drained.
    socket->setProperty(kAnsweredProperty, true);
    socket->write(reply);
    // Sends what was written, then closes; `disconnected` frees the socket.
    socket->disconnectFromServer();
}

bool AskRunningInstanceToRaise(const QString& name, int timeout_ms) {
    // A single deadline limits every wait below; a negative timeout becomes 0, which has already
    // expired.
    const QDeadlineTimer deadline(std::max(timeout_ms, 0));
    const auto remaining_ms = [&deadline] { return static_cast<int>(deadline.remainingTime()); };

    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(remaining_ms())) return false;
    // The whole 6-byte request must be accepted, or the call gives up.
    if (socket.write(kRaiseRequest) != static_cast<qint64>(sizeof kRaiseRequest - 1)) return false;
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(remaining_ms())) return false;
    }
    // Waits for a whole reply line, giving up on an overlong unterminated reply or on the
    // deadline.
    while (!socket.canReadLine()) {
        if (socket.bytesAvailable() > kMaxLineBytes) return false;
        if (deadline.hasExpired() || !socket.waitForReadyRead(remaining_ms())) return false;
    }
    // Only an exact "ok\n" counts; "none\n", "error\n" or anything else gives false.
    const bool ok = socket.readLine(kMaxLineBytes + 1) == kReplyOk;
    socket.abort();
    return ok;
}

}  // namespace ovidra::ui
