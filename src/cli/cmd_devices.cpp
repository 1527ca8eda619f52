// ovidra-cli devices USER PASSWORD: the account's cameras with every field
// and their LAN discovery result.
#include <CLI/CLI.hpp>
#include <memory>

#include "app/app_config.h"
#include "cli/cli_commands.h"
#include "devices/camera.h"
#include "devices/camera_table.h"
#include "devices/device_list.h"
#include "platform/notifier.h"

namespace ovidra::cli {
namespace {

// Builds one camera's JSON object. The record fields come from a single Record() copy. The four
// LAN discovery fields are read from the camera one by one afterwards. Three of them are atomics
// loaded separately, so together they are not read as one snapshot.
Json::Value CameraJson(const devices::Camera& camera) {
    // Record() is taken once into a local copy, so every record field below comes from the same
    // record.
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

// Signs in with LAN discovery on and loads the account's device list into the shared camera table.
// It then prints every camera in that table, each as one object in the "cameras" array.
int RunDevices(const CliOptions& common, const Credentials& credentials,
               cloud::SessionIdentity& identity) {
    // A nonzero sign-in result becomes this command's return value unchanged, and no device list
    // is loaded.
    if (const int rc = SignIn(common, credentials, Discovery::On, identity); rc != 0) return rc;
    platform::ConsoleNotifier notifier;
    devices::CameraTable& table = devices::TheCameraTable();
    if (!devices::LoadDeviceList(table, identity, app::TheAppConfig().user_id, notifier))
        return PrintFailure("Fail to load the device list");
    Json::Value out;
    // The array is created up front, so an account with no cameras prints an empty array instead
    // of null.
    out["cameras"] = Json::Value(Json::arrayValue);
    for (const devices::Camera* camera : table.Cameras())
        out["cameras"].append(CameraJson(*camera));
    PrintResult(out);
    return 0;
}

}  // namespace

// The credentials live in a shared_ptr captured by the command lambda, so the storage CLI11 parses
// into is still alive when the command runs. The common options are captured by reference and must
// outlive the command list.
void AddDevicesCommand(CLI::App& app, const CliOptions& common, CommandList& commands) {
    CLI::App* sub = AddSubcommand(
        app, "devices", "The account's cameras with every field and their LAN discovery result.");
    auto credentials = std::make_shared<Credentials>();
    AddCredentials(*sub, *credentials);
    commands.push_back({sub, [&common, credentials](cloud::SessionIdentity& identity) {
                            return RunDevices(common, *credentials, identity);
                        }});
}

}  // namespace ovidra::cli
