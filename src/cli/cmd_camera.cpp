// ovidra-cli camera commands: rename, delete, led, voice, alarm, alarm-time,
// bound-users, bind, unbind. Each signs in, loads the device list, sends one
// request and prints the status word with the camera's state after it.
#include <CLI/CLI.hpp>
#include <json/value.h>

#include <charconv>
#include <memory>
#include <cstdio>
#include <string>
#include <vector>

#include "app/app_config.h"
#include "cli/cli_commands.h"
#include "cloud/json_util.h"
#include "devices/alarm_commands.h"
#include "devices/bound_users.h"
#include "devices/camera_commands.h"
#include "devices/camera_table.h"
#include "devices/device_list.h"
#include "platform/notifier.h"

namespace ovidra::cli {
namespace {

// The command's name and its positionals: USER PASSWORD SID, then its own.
struct CameraArgs {
    // Points at main's CliOptions, which outlive the command.
    const CliOptions* common = nullptr;
    // The subcommand name. RunSwitch and RunBind use it to tell apart the commands that share
    // them.
    std::string command;
    // USER, PASSWORD and SID at indexes 0 to 2, then the command's own positionals from index 3.
    std::vector<std::string> args;
};

// The status word the outcome stands for, as the service said it.
struct Result {
    // Chooses whether Finish prints to standard output with exit 0 or reports a failure.
    bool ok = false;
    // The word that goes into the output's status field, such as "OK" or "NODEV".
    std::string status;
    std::string message;  // user-facing, when not ok
};

// Snapshot taken through Record() plus the m_Seen atomic, so it shows the camera's state at the
// moment of the call.
Json::Value CameraState(const devices::Camera& camera) {
    const devices::CameraRecord r = camera.Record();
    Json::Value c;
    c["sid"] = r.sid;
    c["name"] = r.name;
    c["status"] = r.status;
    c["init"] = r.init;
    c["lock"] = r.lock;
    c["ledStatus"] = r.ledStatus;
    c["soundLeadStatus"] = r.soundLeadStatus;
    c["alarmStatus"] = r.alarmStatus;
    c["alarmStartTime"] = r.alarmStartTime;
    c["alarmEndTime"] = r.alarmEndTime;
    c["seen"] = camera.m_Seen.load();
    return c;
}

// out is taken by value and gets the status word. On failure the same JSON goes to standard error
// before the message, and the exit code is PrintFailure's 1.
int Finish(const Result& result, Json::Value out) {
    out["status"] = result.status;
    if (result.ok) {
        PrintResult(out);
        return 0;
    }
    std::fprintf(stderr, "%s\n", cloud::WriteCompactJson(out).c_str());
    return PrintFailure(result.message.c_str());
}

bool ParseHour(const std::string& text, int& hour) {
    // Accepts "7" and "23". "7a" fails because end stops short of the string's end; "", " 7" and
    // "+7" fail because from_chars rejects them.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), hour);
    return error == std::errc() && end == text.data() + text.size();
}

const char* StatusWord(devices::SwitchOutcome outcome) {
    return outcome == devices::SwitchOutcome::Ok ? "OK" : "FAILED";
}

// Signs in with USER PASSWORD, loads the list and finds SID; the usage line
// names the command's own arguments.
int PrepareCameraCommand(const CameraArgs& options, cloud::SessionIdentity& identity,
                         std::size_t own_args, const char* usage, devices::Camera*& camera) {
    // The command's own argument count decides the expected size. For example, rename prints
    // "usage: ovidra-cli rename USER PASSWORD SID NAME", and an empty usage adds no trailing
    // space.
    if (options.args.size() != 3 + own_args) {
        std::fprintf(stderr, "usage: ovidra-cli %s USER PASSWORD SID%s%s\n",
                     options.command.c_str(), *usage ? " " : "", usage);
        return 2;
    }
    const Credentials credentials{options.args[0], options.args[1]};
    if (const int rc = SignIn(*options.common, credentials, Discovery::Off, identity); rc != 0)
        return rc;
    platform::ConsoleNotifier notifier;
    devices::CameraTable& table = devices::TheCameraTable();
    // The list has to be loaded before FindBySid can find the SID.
    if (!devices::LoadDeviceList(table, identity, app::TheAppConfig().user_id, notifier))
        return PrintFailure("Fail to load the device list");
    // The pointer refers to an entry held by the shared camera table; later updates go through it.
    camera = table.FindBySid(options.args[2]);
    if (camera == nullptr) return PrintFailure("No such camera");
    return 0;
}

int RunRename(const CameraArgs& options, cloud::SessionIdentity& identity) {
    devices::Camera* camera = nullptr;
    if (int rc = PrepareCameraCommand(options, identity, 1, "NAME", camera); rc != 0) return rc;
    const std::string& name = options.args[3];
    // The length limit is checked in UTF-16 units before any request is sent.
    if (devices::NameTooLong(devices::Utf8ToUtf16(name, devices::kPendingNameUnits + 1)))
        return PrintFailure(devices::kRenameTooLong);
    const devices::CommandContext context{identity, app::TheAppConfig().user_id};
    const devices::RenameOutcome outcome = devices::RequestRename(context, camera->m_Sid, name);
    // The local name changes only on success, so the printed camera state matches what the service
    // accepted.
    if (outcome == devices::RenameOutcome::Ok) camera->SetName(name);
    // Indexed by the enum's value, so these words must follow RenameOutcome's order. A new outcome
    // needs a word here.
    static const char* const kWords[] = {"OK", "NOTSENT", "NOANSWER", "NODEV", "REFUSED"};
    Result result{outcome == devices::RenameOutcome::Ok, kWords[static_cast<int>(outcome)],
                  devices::RenameMessage(outcome)};
    // NotSent gets a message of its own in place of RenameMessage's text.
    if (outcome == devices::RenameOutcome::NotSent) result.message = "The request was not sent";
    Json::Value out;
    out["camera"] = CameraState(*camera);
    return Finish(result, out);
}

int RunDelete(const CameraArgs& options, cloud::SessionIdentity& identity) {
    devices::Camera* camera = nullptr;
    if (int rc = PrepareCameraCommand(options, identity, 0, "", camera); rc != 0) return rc;
    const devices::CommandContext context{identity, app::TheAppConfig().user_id};
    const devices::DeleteOutcome outcome = devices::RequestDeleteCamera(context, camera->m_Sid);
    // Follows DeleteOutcome's order, like the other word tables.
    static const char* const kWords[] = {"OK",       "NOTSENT", "NOANSWER",
                                         "ERRORPSD", "NODEV",   "REFUSED"};
    Result result{outcome == devices::DeleteOutcome::Ok, kWords[static_cast<int>(outcome)],
                  devices::DeleteMessage(outcome)};
    if (outcome == devices::DeleteOutcome::NotSent) result.message = "The request was not sent";
    Json::Value out;
    // The list read again shows whether the account still holds it.
    platform::ConsoleNotifier notifier;
    // The list is refreshed only after a successful delete. "listed" is absent when the delete
    // failed or the refresh failed.
    if (result.ok &&
        devices::RefreshDeviceList(devices::TheCameraTable(), identity, context.user_id, notifier))
        out["listed"] = camera->m_Seen.load() == 1;
    out["camera"] = CameraState(*camera);
    return Finish(result, out);
}

// led on|off, voice on|off, alarm on|off.
int RunSwitch(const CameraArgs& options, cloud::SessionIdentity& identity) {
    devices::Camera* camera = nullptr;
    if (int rc = PrepareCameraCommand(options, identity, 1, "on|off", camera); rc != 0) return rc;
    const std::string& word = options.args[3];
    // Only the exact lowercase words are accepted, and nothing is sent otherwise.
    if (word != "on" && word != "off") return PrintFailure("Say on or off");
    const devices::SwitchDirection direction =
        word == "on" ? devices::SwitchDirection::On : devices::SwitchDirection::Off;
    const devices::CommandContext context{identity, app::TheAppConfig().user_id};
    Result result;
    // led, voice and alarm share this function; the registered command name picks the request.
    if (options.command == "alarm") {
        const devices::AlarmOutcome outcome =
            devices::RequestAlarmSwitch(context, camera->m_Sid, direction);
        result = {outcome == devices::AlarmOutcome::Ok,
                  outcome == devices::AlarmOutcome::Ok ? "OK" : "FAILED",
                  devices::AlarmSwitchMessage(direction, outcome)};
        // The camera's local state is updated only after the service reports success.
        if (result.ok) devices::ApplyAlarmSwitch(*camera, direction);
    } else {
        const devices::CameraSwitch which = options.command == "led"
                                                ? devices::CameraSwitch::Led
                                                : devices::CameraSwitch::VoicePrompt;
        const devices::SwitchOutcome outcome =
            devices::RequestSwitch(context, camera->m_Sid, which, direction);
        result = {outcome == devices::SwitchOutcome::Ok, StatusWord(outcome),
                  devices::SwitchMessage(which, direction, outcome)};
        if (result.ok) devices::ApplySwitch(*camera, which, direction);
    }
    Json::Value out;
    out["camera"] = CameraState(*camera);
    return Finish(result, out);
}

int RunAlarmTime(const CameraArgs& options, cloud::SessionIdentity& identity) {
    devices::Camera* camera = nullptr;
    if (int rc = PrepareCameraCommand(options, identity, 2, "START END", camera); rc != 0)
        return rc;
    int start = 0, end = 0;
    // Both hours must be whole numbers between kAlarmFirstHour and kAlarmLastHour. For example,
    // "22" and "6" pass, while "24" or "6.5" fail.
    if (!ParseHour(options.args[3], start) || !ParseHour(options.args[4], end) ||
        start < devices::kAlarmFirstHour || start > devices::kAlarmLastHour ||
        end < devices::kAlarmFirstHour || end > devices::kAlarmLastHour)
        return PrintFailure("Hours are whole numbers from 0 to 23");
    // The alarm must already be on (status 1), and this is checked before any request.
    if (camera->m_AlarmStatus.load() != 1) return PrintFailure(devices::kAlarmTurnOnFirst);
    const devices::CommandContext context{identity, app::TheAppConfig().user_id};
    const devices::AlarmTimeOutcome outcome =
        devices::RequestAlarmTime(context, camera->m_Sid, start, end);
    // Follows AlarmTimeOutcome's order.
    static const char* const kWords[] = {"OK", "OFFLINE", "FAILED"};
    Result result{outcome == devices::AlarmTimeOutcome::Ok, kWords[static_cast<int>(outcome)],
                  devices::AlarmTimeMessage(outcome)};
    if (result.ok) devices::ApplyAlarmTime(*camera, start, end);
    Json::Value out;
    out["camera"] = CameraState(*camera);
    return Finish(result, out);
}

int RunBoundUsers(const CameraArgs& options, cloud::SessionIdentity& identity) {
    devices::Camera* camera = nullptr;
    if (int rc = PrepareCameraCommand(options, identity, 0, "", camera); rc != 0) return rc;
    const devices::CommandContext context{identity, app::TheAppConfig().user_id};
    std::vector<devices::BoundUser> users;
    const devices::BindListOutcome outcome =
        devices::RequestBoundUsers(context, camera->m_Sid, users);
    // Follows BindListOutcome's order.
    static const char* const kWords[] = {"OK", "FAILED", "NODEV", "NOUSR"};
    Result result{outcome == devices::BindListOutcome::Ok, kWords[static_cast<int>(outcome)],
                  devices::BindListMessage(outcome)};
    Json::Value out;
    // The users array is always present, and it stays empty when the request fails.
    out["users"] = Json::Value(Json::arrayValue);
    for (const devices::BoundUser& user : users) {
        Json::Value u;
        u["uid"] = user.uid;
        // Each user becomes an object whose initialize field marks admin or user. bind and unbind
        // list bare uids instead.
        u["initialize"] = user.is_admin ? devices::kAdminMark : devices::kUserMark;
        out["users"].append(u);
    }
    out["camera"] = CameraState(*camera);
    return Finish(result, out);
}

// bind USER PASSWORD SID NAME and unbind USER PASSWORD SID NAME; the list
// read again after a change.
int RunBind(const CameraArgs& options, cloud::SessionIdentity& identity) {
    devices::Camera* camera = nullptr;
    if (int rc = PrepareCameraCommand(options, identity, 1, "NAME", camera); rc != 0) return rc;
    const std::string& name = options.args[3];
    const devices::CommandContext context{identity, app::TheAppConfig().user_id};
    Result result;
    // bind checks the name's pattern locally first; unbind sends the name without that check.
    if (options.command == "bind") {
        if (!devices::IsValidBindUserName(name))
            return PrintFailure(devices::kUserNamePatternTip);
        const devices::AddUserOutcome outcome =
            devices::RequestAddUser(context, camera->m_Sid, name);
        static const char* const kWords[] = {"OK",     "NOANSWER", "OUTMAX",     "NOUSER",
                                             "REPEAT", "REFUSED",  "INVALIDNAME"};
        result = {outcome == devices::AddUserOutcome::Ok, kWords[static_cast<int>(outcome)],
                  devices::AddUserMessage(outcome)};
    } else {
        const devices::DeleteUserOutcome outcome =
            devices::RequestDeleteBindUser(context, camera->m_Sid, name);
        // Every unbind failure shows the same message, whatever the outcome.
        result = {outcome == devices::DeleteUserOutcome::Ok,
                  outcome == devices::DeleteUserOutcome::Ok ? "OK" : "FAILED",
                  devices::kDeleteUserFailed};
    }
    Json::Value out;
    std::vector<devices::BoundUser> users;
    // The list is read again only after success. "users" is absent when the change failed or the
    // re-read failed.
    if (result.ok &&
        devices::RequestBoundUsers(context, camera->m_Sid, users) == devices::BindListOutcome::Ok) {
        out["users"] = Json::Value(Json::arrayValue);
        for (const devices::BoundUser& user : users) out["users"].append(user.uid);
    }
    out["camera"] = CameraState(*camera);
    return Finish(result, out);
}

}  // namespace

// The commands of this file; -1 when `command` is not one of them.
void AddCameraCommands(CLI::App& app, const CliOptions& common, CommandList& commands) {
    using Runner = int (*)(const CameraArgs&, cloud::SessionIdentity&);
    struct Entry {
        const char* name;
        const char* description;
        std::vector<const char*> own;
        Runner run;
    };
    // led, voice and alarm share RunSwitch, and bind and unbind share RunBind. Each shared runner
    // branches on args->command.
    const Entry entries[] = {
        {"rename", "Renames the camera.", {"NAME"}, RunRename},
        {"delete", "Deletes the camera from the account.", {}, RunDelete},
        {"led", "Switches the camera's LED: on or off.", {"STATE"}, RunSwitch},
        {"voice", "Switches the camera's voice prompt: on or off.", {"STATE"}, RunSwitch},
        {"alarm", "Switches the camera's alarm: on or off.", {"STATE"}, RunSwitch},
        {"alarm-time", "Sets the alarm's hours.", {"START", "END"}, RunAlarmTime},
        {"bound-users", "Lists the camera's bound users.", {}, RunBoundUsers},
        {"bind", "Binds a user to the camera.", {"NAME"}, RunBind},
        {"unbind", "Removes a bound user from the camera.", {"NAME"}, RunBind},
    };
    for (const Entry& entry : entries) {
        CLI::App* sub = AddSubcommand(app, entry.name, entry.description);
        // Shared so the bound strings outlive registration and stay alive in the run lambda.
        auto args = std::make_shared<CameraArgs>();
        args->common = &common;
        args->command = entry.name;
        // Sized before references are bound. For example, alarm-time gets 5 entries, with START at
        // index 3 and END at index 4.
        args->args.resize(3 + entry.own.size());
        sub->add_option("USER", args->args[0], "the account's user name")->required();
        sub->add_option("PASSWORD", args->args[1], "the account's password")->required();
        sub->add_option("SID", args->args[2], "the camera's sid")->required();
        for (std::size_t i = 0; i < entry.own.size(); ++i)
            sub->add_option(entry.own[i], args->args[3 + i])->required();
        // Copied because entries is local to this function.
        const Runner run = entry.run;
        commands.push_back(
            {sub, [args, run](cloud::SessionIdentity& identity) { return run(*args, identity); }});
    }
}

}  // namespace ovidra::cli
