#include "ui/ovidra_app.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <memory>

#include "app/app_config.h"
#include "app/config_file.h"
#include "cloud/envelope.h"
#include "cloud/handshake.h"
#include "cloud/service_address.h"
#include "cloud/session_identity.h"
#include "demo/demo_mode.h"
#include "devices/camera_table.h"
#include "devices/lan_discovery.h"
#include "platform/adapter_info.h"
#include "platform/home_folder.h"
#include "platform/single_instance.h"
#include "ui/login_dialog.h"
#include "ui/ovidra_dlg.h"
#include "ui/single_instance_channel.h"
#include "ui/ui_notifier.h"

namespace ovidra::ui {
namespace {

constexpr char kNetworkInfoMessage[] =
    "Fail to acquire network information, please check network and firewall setting";

struct StartOptions {
    bool demo = false;
    QString home;
    QString adapter;
    QString scheme;
    QString service_host;
    QStringList connect_to;
    QString screenshot;
    int quit_after_s = -1;
};

StartOptions ParseOptions(const QApplication& app) {
    QCommandLineParser parser;
    parser.addOptions({
        {"demo", "Start the stand-in service in-process and sign in to its demo account."},
        {"home", "The app's home folder.", "dir"},
        {"adapter", "The network interface to use.", "ifname"},
        {"scheme", "http or https.", "scheme"},
        {"service-host", "The cloud service's host name.", "name"},
        {"connect-to", "HOST:PORT:ADDR:PORT, as curl's.", "mapping"},
        {"screenshot", "Write a picture of the main window before quitting.", "file"},
        {"quit-after", "Quit after this many seconds.", "seconds"},
    });
    parser.addHelpOption();
    parser.process(app);
    StartOptions options;
    options.demo = parser.isSet("demo");
    options.home = parser.value("home");
    options.adapter = parser.value("adapter");
    options.scheme = parser.value("scheme");
    options.service_host = parser.value("service-host");
    options.connect_to = parser.values("connect-to");
    options.screenshot = parser.value("screenshot");
    if (parser.isSet("quit-after")) options.quit_after_s = parser.value("quit-after").toInt();
    return options;
}

void Remind(const char* text) {
    QMessageBox::information(nullptr, cloud::kReminderTitle, QString::fromUtf8(text));
}

// Ends the run after a while, writing a picture of the top window first.
void ArmQuitTimer(const StartOptions& options) {
    if (options.quit_after_s < 0) return;
    QTimer::singleShot(options.quit_after_s * 1000, [shot = options.screenshot] {
        if (!shot.isEmpty()) {
            if (QWidget* top = QApplication::activeWindow()
                                   ? QApplication::activeWindow()
                                   : QApplication::topLevelWidgets().value(0))
                top->grab().save(shot);
        }
        for (QWidget* w : QApplication::topLevelWidgets()) w->close();
        QApplication::exit(0);
    });
}

}  // namespace

int RunOvidraApp(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("ovidra");
    const StartOptions options = ParseOptions(app);

    app::AppConfig& config = app::TheAppConfig();
    cloud::SessionIdentity& identity = cloud::TheSessionIdentity();
    std::string home = demo::DemoHomeFolder();
    if ((!options.demo || !options.home.isEmpty()) &&
        !platform::ResolveHomeFolder(options.home.toStdString(), home))
        return 1;
    const std::string config_dir = platform::ConfigFolder(home);
    platform::EnsureFolder(config_dir);

    // 1. One instance per user: a second start raises the first one's window.
    platform::SingleInstanceLock lock(platform::kSingleInstanceMutexName,
                                      platform::SingleInstanceLock::DefaultRuntimeFolder());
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
    identity.mac = adapter.mac;
    identity.local_ip = adapter.ipv4;
    identity.subnet_mask = adapter.mask;

    // 8. libcurl.
    if (!cloud::InitTransport()) {
        std::fputs("Curl Init Failed\n", stderr);
        return 1;
    }
    // 9. The version comes from the build.
    config.version_major = OVIDRA_VERSION_MAJOR;
    config.version_minor = OVIDRA_VERSION_MINOR;

    if (!options.scheme.isEmpty()) identity.scheme = options.scheme.toStdString();
    if (!options.service_host.isEmpty()) identity.host = options.service_host.toStdString();
    for (const QString& entry : options.connect_to)
        identity.connect_to.push_back(entry.toStdString());
    std::unique_ptr<demo::DemoServices> stand_ins;
    if (options.demo) {
        stand_ins = demo::StartDemoServices(identity);
        if (!stand_ins) {
            Remind(cloud::kHandshakeFailedMessage);
            return 1;
        }
        demo::SaveDemoAccounts(*stand_ins->fixture, config_dir);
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
        CLogin login(identity, config, config_dir);
        login.Open();
        signed_in = login.exec() == QDialog::Accepted && login.LoginSucceeded();
    }
    if (!signed_in) return 0;

    // 14-15. The identity text and the account's settings.
    config.client_identity = config.user_id + "," + identity.mac;
    app::SplitLayout layout;  // the canvas will own it
    app::LoadConfig(config.config_path, config, layout);

    // 16. The main window until the user quits.
    int rc = 0;
    {
        COvidraDlg main_window(identity, devices::TheCameraTable(), config.user_id, notifier,
                               config.auto_play == 1);
        main_window.StartLoading();
        main_window.show();
        main_window.exec();
        // 17. The window state for the next start.
        const QRect frame = main_window.frameGeometry();
        config.is_max = main_window.isMaximized() ? 1 : 0;
        config.main_x = frame.left();
        config.main_y = frame.top();
        config.main_x1 = frame.right() + 1;
        config.main_y1 = frame.bottom() + 1;
        app::SaveWindowState(config.config_path, config, layout);
    }
    if (stand_ins) stand_ins->Stop();
    cloud::CleanupTransport();
    return rc;
}

}  // namespace ovidra::ui
