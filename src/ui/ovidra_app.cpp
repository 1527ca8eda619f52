#include "ui/ovidra_app.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <memory>

#include "app/app_config.h"
#include "app/config_file.h"
#include "cloud/envelope.h"
#include "cloud/handshake.h"
#include "cloud/service_address.h"
#include "cloud/session_identity.h"
#include "demo/demo_mode.h"
#include "sim/demo_wall.h"
#include "devices/camera_table.h"
#include "devices/lan_discovery.h"
#include "platform/adapter_info.h"
#include "platform/home_folder.h"
#include "platform/log.h"
#include "platform/single_instance.h"
#include "ui/login_dialog.h"
#include "ui/ovidra_dlg.h"
#include "ui/single_instance_channel.h"
#include "ui/ui_notifier.h"

namespace ovidra::ui {
namespace {

constexpr char kNetworkInfoMessage[] =
    "Fail to acquire network information, please check network and firewall setting";

// A non-empty cameras_error stops the run with exit code 2. quit_after_s stays -1 unless
// --quit-after is given, and -1 arms no timer.
struct StartOptions {
    bool demo = false;
    int cameras = 0;  // a wall for the demo account; 0 keeps its six
    QString cameras_error;
    QString home;
    QString adapter;
    QString scheme;
    QString service_host;
    QStringList connect_to;
    QStringList screenshots;
    int quit_after_s = -1;
    bool verbose = false;
};

StartOptions ParseOptions(const QApplication& app) {
    QCommandLineParser parser;
    parser.addOptions({
        {"demo", "Start the stand-in service in-process and sign in to its demo account."},
        {"cameras", "With --demo: the demo account gets N online cameras (1 to 64).", "N"},
        {"home", "The app's home folder.", "dir"},
        {"adapter", "The network interface to use.", "ifname"},
        {"scheme", "http or https.", "scheme"},
        {"service-host", "The cloud service's host name.", "name"},
        {"connect-to", "HOST:PORT:ADDR:PORT, as curl's.", "mapping"},
        {"screenshot",
         "Write a picture of the main window before quitting; repeated, the pictures are "
         "taken two seconds apart, the last one at quitting time.",
         "file"},
        {"quit-after", "Quit after this many seconds.", "seconds"},
        {"verbose", "Show every log line on standard error."},
    });
    parser.addHelpOption();
    // process() deals with --help and unknown options itself, printing and ending the process.
    parser.process(app);
    StartOptions options;
    options.demo = parser.isSet("demo");
    if (parser.isSet("cameras")) {
        const std::string text = parser.value("cameras").toStdString();
        // A bad N is reported ahead of a missing --demo, so only one message is printed.
        if (!sim::ParseWallSize(text, options.cameras))
            options.cameras_error = QString::fromStdString(sim::WallSizeError(text));
        else if (!options.demo)
            options.cameras_error = "--cameras needs --demo";
    }
    options.home = parser.value("home");
    options.adapter = parser.value("adapter");
    options.scheme = parser.value("scheme");
    options.service_host = parser.value("service-host");
    options.connect_to = parser.values("connect-to");
    options.screenshots = parser.values("screenshot");
    // Text that is not a number reads as 0, which quits as soon as the event loop can fire the
    // timer.
    if (parser.isSet("quit-after")) options.quit_after_s = parser.value("quit-after").toInt();
    options.verbose = parser.isSet("verbose");
    return options;
}

void Remind(const char* text) {
    QMessageBox::information(nullptr, cloud::kReminderTitle, QString::fromUtf8(text));
}

// The main window once it runs; the screenshot is of it.
QPointer<QWidget>& MainWindowForShot() {
    // This is a QPointer, so it turns null once the main window is destroyed and TakeShot falls
    // back to other windows.
    static QPointer<QWidget> window;
    return window;
}

void TakeShot(const QString& file) {
    QWidget* top = MainWindowForShot().data();
    // Falls back to the active window, then to the first top-level widget, such as the login while
    // it shows. With no window nothing is written, and a failed save is ignored too.
    if (top == nullptr) top = QApplication::activeWindow();
    if (top == nullptr) top = QApplication::topLevelWidgets().value(0);
    if (top != nullptr) top->grab().save(file);
}

// Ends the run after a while, writing pictures of the main window (or of
// the top window while the login still shows) first.
void ArmQuitTimer(const StartOptions& options) {
    if (options.quit_after_s < 0) return;
    const int quit_ms = options.quit_after_s * 1000;
    const int count = static_cast<int>(options.screenshots.size());
    for (int i = 0; i + 1 < count; ++i) {
        // Earlier shots are spaced 2000 ms apart, counting back from the quit time. Three files
        // with --quit-after 10 are taken at 6000, 8000 and 10000 ms; times that would fall before
        // 0 are clamped to 0.
        const int at_ms = std::max(0, quit_ms - (count - 1 - i) * 2000);
        QTimer::singleShot(at_ms, [file = options.screenshots[i]] { TakeShot(file); });
    }
    // With no --screenshot, value(-1) gives an empty name and the last shot is skipped.
    QTimer::singleShot(quit_ms, [last = options.screenshots.value(count - 1)] {
        if (!last.isEmpty()) TakeShot(last);
        // Exit stores the rectangle and ends the sessions first, so the main window's closeEvent
        // accepts the close that follows.
        if (auto* main_window = qobject_cast<COvidraDlg*>(MainWindowForShot().data()))
            main_window->Exit();
        for (QWidget* w : QApplication::topLevelWidgets()) w->close();
        QApplication::exit(0);
    });
}

}  // namespace

int RunOvidraApp(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("ovidra");
    // Logging is set up quietly before the options are read, and again once --verbose is known.
    platform::ConfigureLogging(false);
    const StartOptions options = ParseOptions(app);
    if (!options.cameras_error.isEmpty()) {
        std::fprintf(stderr, "ovidra: %s\n", options.cameras_error.toUtf8().constData());
        return 2;
    }
    platform::ConfigureLogging(options.verbose);

    app::AppConfig& config = app::TheAppConfig();
    cloud::SessionIdentity& identity = cloud::TheSessionIdentity();
    std::string home = demo::DemoHomeFolder();
    // A demo run without --home keeps the demo folder. Every other run resolves a folder and stops
    // with 1 if it cannot.
    if ((!options.demo || !options.home.isEmpty()) &&
        !platform::ResolveHomeFolder(options.home.toStdString(), home))
        return 1;
    const std::string config_dir = platform::ConfigFolder(home);
    platform::EnsureFolder(config_dir);

    // 1. One instance per user: a second start raises the first one's window.
    platform::SingleInstanceLock lock(platform::kSingleInstanceMutexName,
                                      platform::SingleInstanceLock::DefaultRuntimeFolder());
    // A second start only asks the first one to raise its window and ends with 0. A lock that
    // cannot be taken also ends quietly with 0.
    switch (lock.Acquire()) {
        case platform::SingleInstanceLock::Result::AlreadyRunning:
            AskRunningInstanceToRaise(SingleInstanceServerName(), 2000);
            return 0;
        case platform::SingleInstanceLock::Result::Failed:
            return 0;
        case platform::SingleInstanceLock::Result::Acquired:
            break;
    }
    SingleInstanceServer instance_server;
    instance_server.Start(SingleInstanceServerName());

    // 2. The active adapter.
    platform::AdapterInfo adapter;
    if (!platform::ReadAdapterInfo(
            platform::AdapterNameFromEnvironment(options.adapter.toStdString()), adapter)) {
        Remind(kNetworkInfoMessage);
        return 1;
    }
    // The MAC later goes into the client identity; the address and mask feed LAN discovery.
    identity.mac = adapter.mac;
    identity.local_ip = adapter.ipv4;
    identity.subnet_mask = adapter.mask;

    // 8. libcurl.
    if (!cloud::InitTransport()) {
        platform::Log(platform::LogArea::App).error("Curl Init Failed");
        return 1;
    }
    // 9. The version comes from the build.
    config.version_major = OVIDRA_VERSION_MAJOR;
    config.version_minor = OVIDRA_VERSION_MINOR;

    // Each override applies only when given, and each --connect-to mapping is appended to the
    // identity's list.
    if (!options.scheme.isEmpty()) identity.scheme = options.scheme.toStdString();
    if (!options.service_host.isEmpty()) identity.host = options.service_host.toStdString();
    for (const QString& entry : options.connect_to)
        identity.connect_to.push_back(entry.toStdString());
    // Owned here for the whole run and stopped only after the main window has closed.
    std::unique_ptr<demo::DemoServices> stand_ins;
    if (options.demo) {
        stand_ins = demo::StartDemoServices(identity, options.cameras);
        if (!stand_ins) {
            Remind(cloud::kHandshakeFailedMessage);
            return 1;
        }
        demo::SaveDemoAccounts(*stand_ins->fixture, config_dir);
        // The wall's groups are saved only when --cameras was given. A failure is logged and does
        // not stop the run.
        if (options.cameras != 0 && !demo::ArrangeDemoWall(*stand_ins->fixture, config_dir))
            platform::Log(platform::LogArea::App).warn("the wall's groups could not be saved");
    }

    // 11. LAN discovery runs while the user signs in; its result is merged
    // when the camera list loads.
    devices::StartLanDiscovery(devices::TheCameraTable(), identity.local_ip, identity.subnet_mask);

    // 12. The security handshake.
    UiNotifier notifier;
    const cloud::HandshakeResult handshake = cloud::SecurityHandshake(
        identity, notifier, {platform::ExecutableFolder() + "Update", config.update_location});
    if (handshake == cloud::HandshakeResult::UpdaterStarted) return 0;
    if (handshake != cloud::HandshakeResult::Ok) {
        Remind(cloud::kHandshakeFailedMessage);
        return 1;
    }

    // 13. The login window.
    ArmQuitTimer(options);
    bool signed_in = false;
    {
        // Scoped so the login dialog is destroyed before the main window is made.
        CLogin login(identity, config, config_dir);
        login.Open();
        signed_in = login.Run() == QDialog::Accepted && login.LoginSucceeded();
    }
    if (!signed_in) return 0;

    // 14-15. The identity text and the account's settings.
    config.client_identity = config.user_id + "," + identity.mac;
    app::SplitLayout layout;  // handed to the canvas, taken back at exit
    app::LoadConfig(config.config_path, config, layout);

    // 16. The main window until the user quits.
    int rc = 0;
    {
        COvidraDlg main_window(identity, devices::TheCameraTable(), config, layout, notifier);
        // Registered for the quit timer's shots and its Exit call. The QPointer clears itself when
        // this block ends.
        MainWindowForShot() = &main_window;
        // Starts the device-list worker before the window shows. The tree build it queues runs
        // once exec() spins the loop.
        main_window.StartLoading();
        main_window.show();
        // Returns when Exit calls done(), or when the quit timer ends the application's loop.
        main_window.exec();
        // Ends the sessions and stores the rectangle when the loop ended
        // without "Exit" (the quit timer).
        main_window.Exit();
        // 17. The window state for the next start, with the canvas's layout.
        layout = main_window.Layout();
        app::SaveWindowState(config.config_path, config, layout);
    }
    if (stand_ins) stand_ins->Stop();
    cloud::CleanupTransport();
    return rc;
}

}  // namespace ovidra::ui
