#include "cli/cli_commands.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>

#include "app/app_config.h"
#include "cloud/handshake.h"
#include "cloud/json_util.h"
#include "cloud/login.h"
#include "devices/camera_table.h"
#include "devices/lan_discovery.h"
#include "platform/adapter_info.h"
#include "platform/home_folder.h"
#include "platform/notifier.h"

namespace ovidra::cli {
namespace {

constexpr char kNetworkInfoMessage[] =
    "Fail to acquire network information, please check network and firewall setting";

bool ReadAdapter(const CliOptions& common, cloud::SessionIdentity& identity) {
    platform::AdapterInfo adapter;
    if (!platform::ReadAdapterInfo(platform::AdapterNameFromEnvironment(common.adapter), adapter))
        return false;
    identity.mac = adapter.mac;
    identity.local_ip = adapter.ipv4;
    identity.subnet_mask = adapter.mask;
    return true;
}

}  // namespace

void PrintResult(const Json::Value& result) {
    std::fputs(cloud::WriteCompactJson(result).c_str(), stdout);
    std::fflush(stdout);
}

int PrintFailure(const char* message) {
    std::fprintf(stderr, "%s\n", message);
    return 1;
}

CLI::App* AddSubcommand(CLI::App& app, const std::string& name, const std::string& description) {
    CLI::App* sub = app.add_subcommand(name, description);
    // The common options belong to the top level; letting them fall through
    // accepts them after the command too.
    sub->fallthrough();
    return sub;
}

void AddCredentials(CLI::App& sub, Credentials& credentials) {
    sub.add_option("USER", credentials.user, "the account's user name")->required();
    sub.add_option("PASSWORD", credentials.password, "the account's password")->required();
}

HandshakeStep RunHandshake(const CliOptions&, cloud::SessionIdentity& identity) {
    platform::ConsoleNotifier notifier;
    cloud::UpdaterLaunch updater;
    updater.updater_path = platform::ExecutableFolder() + "Update";
    updater.update_location = app::TheAppConfig().update_location;
    switch (cloud::SecurityHandshake(identity, notifier, updater)) {
        case cloud::HandshakeResult::Ok:
            return HandshakeStep::Done;
        case cloud::HandshakeResult::UpdaterStarted:
            return HandshakeStep::UpdaterStarted;
        default:
            return HandshakeStep::Failed;
    }
}

int SignIn(const CliOptions& common, const Credentials& credentials, Discovery discovery,
           cloud::SessionIdentity& identity) {
    if (!ReadAdapter(common, identity)) return PrintFailure(kNetworkInfoMessage);
    if (discovery == Discovery::On)
        devices::StartLanDiscovery(devices::TheCameraTable(), identity.local_ip,
                                   identity.subnet_mask);
    switch (RunHandshake(common, identity)) {
        case HandshakeStep::Done:
            break;
        case HandshakeStep::UpdaterStarted:
            return 0;  // the updater takes over, as in the windowed client
        case HandshakeStep::Failed:
            return PrintFailure(cloud::kHandshakeFailedMessage);
    }

    cloud::LoginInput input;
    input.user = credentials.user;
    input.password = credentials.password;
    input.isnew = 1;
    std::string home;
    if (!platform::ResolveHomeFolder(common.home, home))
        return PrintFailure("No usable home folder");
    input.config_dir = platform::ConfigFolder(home);
    platform::EnsureFolder(input.config_dir);
    app::AppConfig& config = app::TheAppConfig();
    cloud::LoginAttempt attempt(input);
    const cloud::LoginOutcome outcome = attempt.Run(identity, config);
    if (outcome != cloud::LoginOutcome::Ok) return PrintFailure(cloud::LoginMessage(outcome));
    config.client_identity = config.user_id + "," + identity.mac;
    return 0;
}

}  // namespace ovidra::cli
