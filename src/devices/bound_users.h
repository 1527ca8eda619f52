// The accounts bound to one camera: bindUserList.do, addUser.do and
// deleteBindUser.do, and the checks on a user name before it is sent.
#pragma once

#include <json/value.h>

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "devices/camera_commands.h"

namespace ovidra::devices {

inline constexpr std::size_t kBoundUserUnits = 260;
inline constexpr std::size_t kUserNameFieldBytes = 259;
inline constexpr char kAdminMark[] = "Yes";
inline constexpr char kUserMark[] = "-";

inline constexpr char kEnterUserNameTip[] = "Please input the username";
inline constexpr int kEnterUserNameTipMs = 1000;
inline constexpr char kUserNamePatternTip[] =
    "only letters,numbers and underlines are valid for password,the length of it should be "
    "4-40 characters";
inline constexpr int kUserNamePatternTipMs = 2000;
inline constexpr char kSelectDeleteTip[] = "Please select the delete username";
inline constexpr int kSelectDeleteTipMs = 1000;
inline constexpr char kConfirmTitleButton[] = "Confirm";

struct BoundUser {
    std::string uid;  // UTF-8, capped at 260 UTF-16 units
    bool is_admin = false;
};

// "^([a-zA-Z0-9]|[_@.]){4,40}$".
bool IsValidBindUserName(std::string_view name);

// "Confirm to delete username %s binding？".
std::string DeleteBindingQuestion(std::string_view user);

enum class BindListOutcome { Ok, Failed, NoDevice, NoUser };
// `users` is filled only on Ok; entries that are not objects or lack a
// string `uid` are skipped.
BindListOutcome RequestBoundUsers(const CommandContext& context, const std::string& sid,
                                  std::vector<BoundUser>& users,
                                  const std::atomic<bool>* abort = nullptr);
// The opened business object of an OK bindUserList.do answer; `users`
// changes only when it reads.
bool ReadBoundUsers(const Json::Value& business, std::vector<BoundUser>& users);
const char* BindListMessage(BindListOutcome outcome);  // "" for Ok

enum class AddUserOutcome { Ok, NetworkError, OutMax, NoUser, Repeat, Refused, InvalidName };
// A name that fails IsValidBindUserName is refused unsent.
AddUserOutcome RequestAddUser(const CommandContext& context, const std::string& sid,
                              std::string_view name, const std::atomic<bool>* abort = nullptr);
const char* AddUserMessage(AddUserOutcome outcome);  // "" for Ok

enum class DeleteUserOutcome { Ok, Failed };
// A name that would change the parameter text ("&", control bytes, over 259
// bytes, empty) is refused unsent.
DeleteUserOutcome RequestDeleteBindUser(const CommandContext& context, const std::string& sid,
                                        std::string_view name,
                                        const std::atomic<bool>* abort = nullptr);
inline constexpr char kDeleteUserFailed[] = "Fail to delete username, please retry";

}  // namespace ovidra::devices
