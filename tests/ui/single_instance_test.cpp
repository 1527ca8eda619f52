/*
 * Tests the channel a second launch uses to ask the running client to show its window. A server
 * listens on a per-user local socket name inside a given folder, and a request line "raise\n" is
 * answered with "ok\n", "none\n" or "error\n". The asking call blocks, while the server answers
 * from this thread's event loop, so WhileServing runs the ask on another thread and keeps
 * processing events here. The tests pick windows by title, preferring the main window over the
 * login window. Raw exchanges and a bare POSIX socket check the answers to malformed input and to
 * a request left half sent.
 */
#include "platform/single_instance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "ui/single_instance_channel.h"

namespace ovidra::ui {
namespace {

// Bounds every blocking wait, so a broken server fails the test instead of hanging it.
constexpr int kAskTimeoutMs = 15000;  // only a failing test waits it out

// The asking side blocks, the serving side needs this thread's event loop:
// ask from another thread and keep serving here until the answer is in.
template <typename Ask>
auto WhileServing(Ask ask) {
    std::atomic<bool> done{false};
    // The asker thread writes result, and this thread reads it only after join, so the two never
    // touch it at once. The result type must be default-constructible: bool or QByteArray here.
    decltype(ask()) result{};
    std::thread asker([&] {
        result = ask();
        done = true;
    });
    while (!done) {
        QCoreApplication::processEvents();
        // The one-millisecond sleep keeps the polling loop from spinning at full speed.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    asker.join();
    QCoreApplication::processEvents();  // let the server finish with its side
    return result;
}

// Closes the descriptor when the scope ends, including on an early ASSERT return; a failed
// socket() gives -1, which is skipped.
struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0) ::close(fd);
    }
};

// What a foreign or broken peer gets back for `payload`.
QByteArray RawExchange(const QString& name, const QByteArray& payload) {
    // If the connection fails, the result is the text "no connection", which matches no reply the
    // server sends.
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(kAskTimeoutMs)) return "no connection";
    socket.write(payload);
    socket.waitForBytesWritten(kAskTimeoutMs);
    QByteArray reply;
    // Reading ends when the server disconnects or a wait times out; the final readAll picks up
    // bytes that arrived together with the disconnect.
    while (socket.state() == QLocalSocket::ConnectedState && socket.waitForReadyRead(kAskTimeoutMs))
        reply += socket.readAll();
    return reply + socket.readAll();
}

class SingleInstanceChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_folder.isValid());
        // A fresh temporary folder gives each test its own socket path.
        m_name = SingleInstanceServerName(m_folder.path().toStdString(),
                                          platform::kSingleInstanceMutexName);
    }

    // True only when the server answers that it raised a window, as the tests below expect.
    bool Ask() {
        return WhileServing([&] { return AskRunningInstanceToRaise(m_name, kAskTimeoutMs); });
    }

    QTemporaryDir m_folder;
    QString m_name;
};

TEST_F(SingleInstanceChannelTest, ServerNameIsPerUserInTheRuntimeFolder) {
    // The name is the folder, then a fixed identifier, then the effective user id. With a folder
    // of 121 characters only "GUID-uid" remains, without any folder part.
    EXPECT_EQ(m_name, m_folder.path() + "/F1CBDB4F-E4C0-FED5-A494-A062B90A59FA-" +
                          QString::number(geteuid()));
    const std::string deep(120, 'd');
    EXPECT_EQ(SingleInstanceServerName("/" + deep, "GUID"), "GUID-" + QString::number(geteuid()));
}

// Neither window has been shown. The ask shows only the one with the login title, and
// RaiseRequested fires once, carrying true.
TEST_F(SingleInstanceChannelTest, RaisesTheHiddenLoginWindow) {
    QWidget login;
    login.setWindowTitle(kLoginWindowTitle);
    QWidget other;
    other.setWindowTitle("Ovidra video client settings");
    SingleInstanceServer server;
    ASSERT_TRUE(server.Start(m_name));
    QSignalSpy handled(&server, &SingleInstanceServer::RaiseRequested);

    EXPECT_TRUE(Ask());
    EXPECT_TRUE(login.isVisible());
    EXPECT_FALSE(other.isVisible());
    ASSERT_EQ(handled.count(), 1);
    EXPECT_TRUE(handled.at(0).at(0).toBool());
}

TEST_F(SingleInstanceChannelTest, MainWindowWinsOverLoginAndLeavesMinimizedState) {
    QWidget login;
    login.setWindowTitle(kLoginWindowTitle);
    QWidget main_window;
    main_window.setWindowTitle(kMainWindowTitle);
    // Minimizing and then hiding leaves a hidden window in the minimized state; the raise must
    // show it and clear that state, and the login window then stays hidden.
    main_window.showMinimized();
    main_window.hide();
    SingleInstanceServer server;
    ASSERT_TRUE(server.Start(m_name));

    EXPECT_TRUE(Ask());
    EXPECT_TRUE(main_window.isVisible());
    EXPECT_FALSE(main_window.windowState() & Qt::WindowMinimized);
    EXPECT_FALSE(login.isVisible());
}

TEST_F(SingleInstanceChannelTest, NoMatchingWindowAnswersNone) {
    QWidget unrelated;
    unrelated.setWindowTitle("Ovidra");
    SingleInstanceServer server;
    ASSERT_TRUE(server.Start(m_name));
    QSignalSpy handled(&server, &SingleInstanceServer::RaiseRequested);

    EXPECT_EQ(WhileServing([&] { return RawExchange(m_name, "raise\n"); }), "none\n");
    EXPECT_FALSE(Ask());
    EXPECT_FALSE(unrelated.isVisible());
    // The raw exchange and Ask are two requests, so there are two signals; the first carries
    // false.
    ASSERT_EQ(handled.count(), 2);
    EXPECT_FALSE(handled.at(0).at(0).toBool());
}

TEST_F(SingleInstanceChannelTest, NobodyListeningMeansNoRaise) {
    EXPECT_FALSE(AskRunningInstanceToRaise(m_name, kAskTimeoutMs));

    SingleInstanceServer server;
    ASSERT_TRUE(server.Start(m_name));
    // After Stop the name accepts no more requests, just as before Start.
    server.Stop();
    EXPECT_FALSE(AskRunningInstanceToRaise(m_name, kAskTimeoutMs));
}

TEST_F(SingleInstanceChannelTest, LeftoverSocketFileOfADeadInstanceIsReplaced) {
    // A plain file at the socket path, as a dead instance might leave behind, must not keep Start
    // from succeeding.
    QFile leftover(m_name);
    ASSERT_TRUE(leftover.open(QIODevice::WriteOnly));
    leftover.close();
    QWidget login;
    login.setWindowTitle(kLoginWindowTitle);

    SingleInstanceServer server;
    ASSERT_TRUE(server.Start(m_name));
    EXPECT_TRUE(Ask());
    EXPECT_TRUE(login.isVisible());
}

TEST_F(SingleInstanceChannelTest, RefusesWhatItDoesNotUnderstandAndKeepsServing) {
    QWidget login;
    login.setWindowTitle(kLoginWindowTitle);
    SingleInstanceServer server;
    ASSERT_TRUE(server.Start(m_name));

    struct Case {
        QByteArray payload;
        QByteArray reply;
    };
    // Wrong word, wrong case, an extra word, an embedded NUL, 200 bytes with no newline, and an
    // empty line are each refused with "error\n", and no window is raised.
    for (const Case& c : {
             Case{"hello\n", "error\n"},
             Case{"RAISE\n", "error\n"},
             Case{"raise now\n", "error\n"},
             Case{QByteArray("rai\0se\n", 7), "error\n"},
             Case{QByteArray(200, 'x'), "error\n"},
             Case{"\n", "error\n"},
         }) {
        // Trimming to 20 bytes keeps the trace short for the 200-byte payload.
        SCOPED_TRACE(c.payload.left(20).toStdString());
        EXPECT_EQ(WhileServing([&] { return RawExchange(m_name, c.payload); }), c.reply);
        EXPECT_FALSE(login.isVisible());
    }
    // Only the first line counts; what follows it is not a second request.
    EXPECT_EQ(WhileServing([&] { return RawExchange(m_name, "raise\nraise\nhello\n"); }), "ok\n");
    EXPECT_TRUE(login.isVisible());
    // Hiding the window again lets the next Ask prove that the server still serves after the
    // refused requests.
    login.hide();
    EXPECT_TRUE(Ask());
    EXPECT_TRUE(login.isVisible());
}

TEST_F(SingleInstanceChannelTest, AnUnfinishedRequestDoesNotBlockOthers) {
    QWidget login;
    login.setWindowTitle(kLoginWindowTitle);
    SingleInstanceServer server;
    ASSERT_TRUE(server.Start(m_name));

    // A peer that sends half a line and stays connected while another asks.
    const FdCloser silent{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    ASSERT_GE(silent.fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(m_name);
    // The address was zero-filled, so a strictly shorter path leaves a terminating NUL in
    // sun_path.
    ASSERT_LT(static_cast<std::size_t>(path.size()), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.constData(), path.size());
    ASSERT_EQ(::connect(silent.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::write(silent.fd, "rai", 3), 3);
    // Lets the server accept the silent peer before the real request arrives.
    QCoreApplication::processEvents();

    EXPECT_TRUE(Ask());
    EXPECT_TRUE(login.isVisible());
}

// No window exists here at all: the handler alone decides. Its first call returns false (calls
// becomes 1) and its second returns true.
TEST_F(SingleInstanceChannelTest, ReplacedHandlerDecidesTheAnswer) {
    int calls = 0;
    SingleInstanceServer server;
    server.SetRaiseHandler([&calls] { return ++calls == 2; });
    ASSERT_TRUE(server.Start(m_name));
    EXPECT_FALSE(Ask());
    EXPECT_TRUE(Ask());
    EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace ovidra::ui
