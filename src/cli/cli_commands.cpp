/*
 * Implements the ovidra-cli commands. RunCommand dispatches on the command name. A command that
 * succeeds prints one compact JSON object to stdout and exits with 0; a failure prints a message
 * to stderr and exits with 1, and bad usage or an unknown command exits with 2. The handshake
 * command runs the security handshake alone. login and devices go through SignIn, which reads the
 * network adapter, runs the handshake, then logs in with the two arguments, filling the
 * SessionIdentity and the shared AppConfig. devices also starts LAN discovery before the handshake
 * and loads the device list after signing in.
 */
#include "cli/cli_commands.h"

#include <cstdio>
#include <string>

#include "app/app_config.h"
#include "cloud/handshake.h"
#include "cloud/json_util.h"
#include "cloud/login.h"
#include "devices/camera_table.h"
#include "devices/device_list.h"
#include "devices/lan_discovery.h"
#include "platform/adapter_info.h"
#include "platform/home_folder.h"
#include "platform/notifier.h"

namespace ovidra::cli {
namespace {

constexpr char kNetworkInfoMessage[] =
    "Fail to acquire network information, please check network and firewall setting";

bool Handshake(cloud::SessionIdentity& identity, bool& updater_started) {
    platform::ConsoleNotifier notifier;
    cloud::UpdaterLaunch updater;
    // The updater is expected as "Update" in the executable's folder.
    updater.updater_path = platform::ExecutableFolder() + "Update";
    updater.update_location = app::TheAppConfig().update_location;
    const cloud::HandshakeResult result = cloud::SecurityHandshake(identity, notifier, updater);
    // updater_started is reported separately so callers can tell a started updater from a failed
    // handshake.
    updater_started = result == cloud::HandshakeResult::UpdaterStarted;
    return result == cloud::HandshakeResult::Ok;
}

int RunHandshake(cloud::SessionIdentity& identity) {
    bool updater_started = false;
    if (Handshake(identity, updater_started)) {
        Json::Value out;
        out["keyValue"] = identity.key_value;
        out["tm"] = identity.tm;
        out["serviceExponent"] = identity.service_exponent;
        out["serviceModulus"] = identity.service_modulus;
        out["clientExponent"] = identity.client_exponent;
        out["clientModulus"] = identity.client_modulus;
        PrintResult(out);
        return 0;
    }
    // A started updater still exits with 0, printing a status object instead of the key fields.
    if (updater_started) {
        Json::Value out;
        out["status"] = "UPATE";
        out["updaterStarted"] = true;
        PrintResult(out);
        return 0;
    }
    return PrintFailure(cloud::kHandshakeFailedMessage);
}

bool ReadAdapter(const CliOptions& options, cloud::SessionIdentity& identity) {
    platform::AdapterInfo adapter;
    // The adapter name from the options is passed through AdapterNameFromEnvironment. The MAC,
    // IPv4 address and mask it yields feed both discovery and the login.
    if (!platform::ReadAdapterInfo(platform::AdapterNameFromEnvironment(options.adapter), adapter))
        return false;
    identity.mac = adapter.mac;
    identity.local_ip = adapter.ipv4;
    identity.subnet_mask = adapter.mask;
    return true;
}

}  // namespace

int SignIn(const CliOptions& options, cloud::SessionIdentity& identity, bool discover) {
    // Exactly two arguments, USER and PASSWORD, are required. Otherwise the usage line is printed
    // and 2 is returned.
    if (options.args.size() != 2) {
        std::fprintf(stderr, "usage: ovidra-cli %s USER PASSWORD\n", options.command.c_str());
        return 2;
    }
    if (!ReadAdapter(options, identity)) return PrintFailure(kNetworkInfoMessage);
    // Discovery is started before the handshake, with the adapter's address and mask, and only
    // when devices is the command.
    if (discover)
        devices::StartLanDiscovery(devices::TheCameraTable(), identity.local_ip,
                                   identity.subnet_mask);
    bool updater_started = false;
    if (!Handshake(identity, updater_started))
        return updater_started ? 0 : PrintFailure(cloud::kHandshakeFailedMessage);

    cloud::LoginInput input;
    input.user = options.args[0];
    input.password = options.args[1];
    input.isnew = 1;
    std::string home;
    // The home folder comes from the --home option or its fallback. Without one, the config folder
    // cannot be derived.
    if (!platform::ResolveHomeFolder(options.home, home))
        return PrintFailure("No usable home folder");
    input.config_dir = platform::ConfigFolder(home);
    platform::EnsureFolder(input.config_dir);
    app::AppConfig& config = app::TheAppConfig();
    cloud::LoginAttempt attempt(input);
    const cloud::LoginOutcome outcome = attempt.Run(identity, config);
    // The outcome is turned into its message for stderr.
    if (outcome != cloud::LoginOutcome::Ok) return PrintFailure(cloud::LoginMessage(outcome));
    // The client identity becomes "<user_id>,<mac>", using the user_id in config after the login.
    config.client_identity = config.user_id + "," + identity.mac;
    return 0;
}

namespace {

int RunLogin(const CliOptions& options, cloud::SessionIdentity& identity) {
    // A nonzero SignIn result, 2 for usage or 1 for failure, becomes the exit code.
    if (const int rc = SignIn(options, identity, false); rc != 0) return rc;
    Json::Value out;
    out["token"] = identity.token;
    out["defTranIP"] = identity.def_tran_ip;
    out["defTranPortUdp"] = identity.def_tran_port_udp;
    out["defTranPortTcp"] = identity.def_tran_port_tcp;
    out["firstDetectionIP"] = identity.first_detection_ip;
    out["firstDetectionPortTcp"] = identity.first_detection_port_tcp;
    out["firstDetectionPortUdp"] = identity.first_detection_port_udp;
    out["secondDetectionIP"] = identity.second_detection_ip;
    out["secondDetectionPortTcp"] = identity.second_detection_port_tcp;
    out["secondDetectionPortUdp"] = identity.second_detection_port_udp;
    PrintResult(out);
    return 0;
}

Json::Value CameraJson(const devices::Camera& camera) {
    // Record() provides the stored fields. The seen, LAN and port values are atomics, each read
    // separately with load().
    const devices::CameraRecord r = camera.Record();
    Json::Value c;
    c["sid"] = r.sid;
    c["name"] = r.name;
    c["status"] = r.status;
    c["init"] = r.init;
    c["type"] = r.type;
    c["version"] = r.version;
    c["img"] = r.img;
    c["lock"] = r.lock;
    c["lockPsd"] = r.lockPsd;
    c["showLED"] = r.showLED;
    c["ledStatus"] = r.ledStatus;
    c["showSound"] = r.showSound;
    c["soundLeadStatus"] = r.soundLeadStatus;
    c["showAlarm"] = r.showAlarm;
    c["alarmStatus"] = r.alarmStatus;
    c["alarmStartTime"] = r.alarmStartTime;
    c["alarmEndTime"] = r.alarmEndTime;
    c["hideSpeaker"] = r.hideSpeaker;
    c["hideMicrophone"] = r.hideMicrophone;
    c["seen"] = camera.m_Seen.load();
    c["onLan"] = camera.m_OnLan.load();
    c["lanIp"] = camera.LanIp();
    c["lanMac"] = camera.LanMac();
    c["lanPort"] = camera.m_LanPort.load();
    return c;
}

int RunDevices(const CliOptions& options, cloud::SessionIdentity& identity) {
    if (const int rc = SignIn(options, identity, true); rc != 0) return rc;
    platform::ConsoleNotifier notifier;
    devices::CameraTable& table = devices::TheCameraTable();
    // The device list is loaded into the same table that discovery fills.
    if (!devices::LoadDeviceList(table, identity, app::TheAppConfig().user_id, notifier))
        return PrintFailure("Fail to load the device list");
    Json::Value out;
    // Setting an explicit array makes an empty list print as [] rather than null.
    out["cameras"] = Json::Value(Json::arrayValue);
    for (const devices::Camera* camera : table.Cameras())
        out["cameras"].append(CameraJson(*camera));
    PrintResult(out);
    return 0;
}

}  // namespace

void PrintResult(const Json::Value& result) {
    // No newline is added. stdout is flushed so the result is written before the process exits.
    std::fputs(cloud::WriteCompactJson(result).c_str(), stdout);
    std::fflush(stdout);
}

int PrintFailure(const char* message) {
    std::fprintf(stderr, "%s\n", message);
    // Always returns 1, so callers can return the result directly as the exit code.
    return 1;
}

// Each command name maps to one runner, and any other name exits with 2.
int RunCommand(const CliOptions& options, cloud::SessionIdentity& identity) {
    if (options.command == "handshake") return RunHandshake(identity);
    if (options.command == "login") return RunLogin(options, identity);
    if (options.command == "devices") return RunDevices(options, identity);
    if (options.command == "watch") return RunWatch(options, identity);
    if (options.command == "change-password") return RunChangePassword(options, identity);
    if (options.command == "recover") return RunRecover(options, identity);
    if (options.command == "check-version") return RunCheckVersion(options, identity);
    if (options.command == "feedback") return RunFeedback(options, identity);
    std::fprintf(stderr, "ovidra-cli: unknown command %s\n", options.command.c_str());
    return 2;
}

}  // namespace ovidra::cli
