/*
 * Sends a camera's alarm commands and turns their outcomes into text and camera state.
 * RequestAlarmSwitch and RequestAlarmTime build key:value parameters joined by '&', send them
 * through SendPlainRequest, and map the answer's status word to an outcome. The message functions
 * turn outcomes into window text. ApplyAlarmSwitch and ApplyAlarmTime update the Camera after an
 * OK answer.
 */
#include "devices/alarm_commands.h"

#include <cstdio>

#include "cloud/json_util.h"
#include "cloud/plain_request.h"
#include "platform/log.h"

namespace ovidra::devices {
namespace {

// The limit on the decoded answer's size, 256 KiB (262144 bytes).
constexpr std::size_t kAlarmAnswerBytes = 256 * 1024;

bool ValidHour(int hour) {
    return hour >= kAlarmFirstHour && hour <= kAlarmLastHour;
}

}  // namespace

// Example: 7 gives "07" and 23 gives "23"; the 16-byte buffer holds any int.
std::string HourLabel(int hour) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d", hour);
    return text;
}

// Equal start and end hours, such as 8 and 8, mean the alarm covers the whole day.
const char* AlarmNote(int start_hour, int end_hour) {
    return start_hour == end_hour ? kAlarmAllDay : "";
}

AlarmOutcome RequestAlarmSwitch(const CommandContext& c, const std::string& sid,
                                SwitchDirection direction, const std::atomic<bool>* abort) {
    // This operation's umac is the MAC alone.
    const std::string params = "uid:" + c.user_id + "&sid:" + sid + "&mac:" + c.identity.mac +
                               "&token:" + c.identity.token + "&status:" +
                               (direction == SwitchDirection::On ? "on" : "off") +
                               "&umac:" + c.identity.mac;
    const cloud::PlainReply reply =
        cloud::SendPlainRequest(c.identity, "setAlarm.do", params, kAlarmAnswerBytes, abort);
    // Only an answered request whose status is OK counts as Ok. Seal failures, transport failures
    // and any other status word all give Failed.
    return reply.kind == cloud::PlainAnswer::Answered && cloud::StatusIs(reply.status, "OK")
               ? AlarmOutcome::Ok
               : AlarmOutcome::Failed;
}

const char* AlarmSwitchMessage(SwitchDirection direction, AlarmOutcome outcome) {
    const bool on = direction == SwitchDirection::On;
    if (outcome == AlarmOutcome::Ok) return on ? "open success" : "close success";
    return on ? "open failure" : "close failure";
}

AlarmTimeOutcome RequestAlarmTime(const CommandContext& c, const std::string& sid,
                                  int start_hour, int end_hour, const std::atomic<bool>* abort) {
    // Both hours are checked before anything is sent, so 24 or -1 produce Failed without a
    // request.
    if (!ValidHour(start_hour) || !ValidHour(end_hour)) {
        platform::Log(platform::LogArea::Devices)
            .warn("setAlarmTime.do: hours {}-{} refused", start_hour, end_hour);
        return AlarmTimeOutcome::Failed;
    }
    // Unlike setAlarm.do, this umac comes from Umac(c), and the two hours follow as decimal
    // numbers.
    const std::string params = "uid:" + c.user_id + "&sid:" + sid + "&mac:" + c.identity.mac +
                               "&token:" + c.identity.token + "&umac:" + Umac(c) +
                               "&start:" + std::to_string(start_hour) +
                               "&end:" + std::to_string(end_hour);
    const cloud::PlainReply reply =
        cloud::SendPlainRequest(c.identity, "setAlarmTime.do", params, kAlarmAnswerBytes, abort);
    if (reply.kind != cloud::PlainAnswer::Answered) return AlarmTimeOutcome::Failed;
    if (cloud::StatusIs(reply.status, "OK")) return AlarmTimeOutcome::Ok;
    // OFFLINE gets its own outcome; every other word besides OK gives Failed.
    if (cloud::StatusIs(reply.status, "OFFLINE")) return AlarmTimeOutcome::Offline;
    return AlarmTimeOutcome::Failed;
}

const char* AlarmTimeMessage(AlarmTimeOutcome outcome) {
    switch (outcome) {
        case AlarmTimeOutcome::Ok:
            return "setting success";
        case AlarmTimeOutcome::Offline:
            return "The device offline";
        case AlarmTimeOutcome::Failed:
            return "setting failure";
    }
    // Reached only for a value outside the enumeration.
    return "";
}

void ApplyAlarmSwitch(Camera& camera, SwitchDirection direction) {
    camera.m_AlarmStatus = direction == SwitchDirection::On ? 1 : 0;
}

void ApplyAlarmTime(Camera& camera, int start_hour, int end_hour) {
    // Setting a period also marks the alarm as switched on.
    camera.m_AlarmStatus = 1;
    camera.m_AlarmStartTime = start_hour;
    camera.m_AlarmEndTime = end_hour;
}

}  // namespace ovidra::devices
