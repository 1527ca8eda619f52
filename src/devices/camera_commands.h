// The camera menu's cloud commands: delete, rename, LED and voice prompt.
// Each request is synchronous; the windows run it on a request worker and
// the headless front end calls it directly.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cloud/session_identity.h"
#include "devices/camera.h"

namespace ovidra::devices {

inline constexpr char kCommandTitle[] = "reminder";
inline constexpr std::size_t kRenameMaxUnits = 30;
inline constexpr std::size_t kPendingNameUnits = 260;
inline constexpr std::size_t kPasswordFieldBytes = 259;

// Texts of the password confirmation.
inline constexpr char kPwdConfLabel[] = "please input the login password";
inline constexpr char kPwdConfEmpty[] = "please input the password";
inline constexpr char kPwdConfWrong[] = "the password is error";
inline constexpr char kRenameTooLong[] = "the device name exceeds the maximum limit length";

// The signed-in user and the identity values every request carries.
struct CommandContext {
    const cloud::SessionIdentity& identity;
    std::string user_id;
};

// "uid,mac", the umac of setLed.do, setVoice.do and setAlarmTime.do.
std::string Umac(const CommandContext& context);

// The password confirmation: true when `password` digests (as login.do
// sends it) to the signed-in account's digest. An empty digest, an empty
// text or one over kPasswordFieldBytes never matches.
bool PasswordMatches(const cloud::SessionIdentity& identity, std::string_view password);

// --- delete ---
enum class DeleteOutcome { Ok, NotSent, NetworkError, PasswordError, NoDevice, Refused };
DeleteOutcome RequestDeleteCamera(const CommandContext& context, const std::string& sid,
                                  const std::atomic<bool>* abort = nullptr);
// The message for an outcome; "" for Ok and NotSent (nothing is shown).
const char* DeleteMessage(DeleteOutcome outcome);

// --- rename ---
// Every UTF-8 byte of the name (cut to 259 bytes on a character boundary)
// as "%" and two upper-case hex digits.
std::string EncodeDeviceName(std::string_view utf8);
// 31 or more UTF-16 units are refused.
bool NameTooLong(std::u16string_view name);

enum class RenameOutcome { Ok, NotSent, NetworkError, NoDevice, Refused };
RenameOutcome RequestRename(const CommandContext& context, const std::string& sid,
                            std::string_view new_name_utf8,
                            const std::atomic<bool>* abort = nullptr);
const char* RenameMessage(RenameOutcome outcome);  // "" for Ok and NotSent

// --- LED and voice prompt ---
enum class CameraSwitch { Led, VoicePrompt };
enum class SwitchDirection { On, Off };
// Off only for state 1; any other value (also one outside 0/1) asks for on,
// as the menu offers "Turn on" for it.
SwitchDirection RequestedDirection(int32_t state);
int32_t SwitchState(const Camera& camera, CameraSwitch which);

enum class SwitchOutcome { Ok, Failed };
SwitchOutcome RequestSwitch(const CommandContext& context, const std::string& sid,
                            CameraSwitch which, SwitchDirection direction,
                            const std::atomic<bool>* abort = nullptr);
const char* SwitchMessage(CameraSwitch which, SwitchDirection direction, SwitchOutcome outcome);
// The field after a successful switch: 1 on, 0 off.
void ApplySwitch(Camera& camera, CameraSwitch which, SwitchDirection direction);

}  // namespace ovidra::devices
