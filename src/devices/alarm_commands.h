// setAlarm.do and setAlarmTime.do: the camera's alarm switch and its daily
// period in whole hours.
#pragma once

#include <atomic>
#include <string>

#include "devices/camera.h"
#include "devices/camera_commands.h"

namespace ovidra::devices {

inline constexpr int kAlarmFirstHour = 0;
inline constexpr int kAlarmLastHour = 23;
inline constexpr char kAlarmAllDay[] = "alarm all day";
inline constexpr char kAlarmTurnOnFirst[] = "please turn on alarm";

// "%02d" of an hour.
std::string HourLabel(int hour);
// The note line for two hours: "alarm all day" when equal, else "".
const char* AlarmNote(int start_hour, int end_hour);

enum class AlarmOutcome { Ok, Failed };
// Sends "on" or "off" as `direction` says.
AlarmOutcome RequestAlarmSwitch(const CommandContext& context, const std::string& sid,
                                SwitchDirection direction,
                                const std::atomic<bool>* abort = nullptr);
// "open success", "open failure", "close success", "close failure".
const char* AlarmSwitchMessage(SwitchDirection direction, AlarmOutcome outcome);

enum class AlarmTimeOutcome { Ok, Offline, Failed };
// Hours outside 0..23 are refused unsent (Failed).
AlarmTimeOutcome RequestAlarmTime(const CommandContext& context, const std::string& sid,
                                  int start_hour, int end_hour,
                                  const std::atomic<bool>* abort = nullptr);
const char* AlarmTimeMessage(AlarmTimeOutcome outcome);

// The camera after an OK answer.
void ApplyAlarmSwitch(Camera& camera, SwitchDirection direction);
void ApplyAlarmTime(Camera& camera, int start_hour, int end_hour);

}  // namespace ovidra::devices
