// Where recordings and snapshots go: a folder per signed-in user and per day
// under a storage folder, and the files' names by local time and camera.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace ovidra::media {

// `storage` + `uid` + "/YYYY-MM-DD/" for the local date in `when`. Empty when
// it would not name a folder inside `storage`: an empty storage text, or a
// user id that is empty, "." or "..", or holds "/" or a NUL.
std::string DayFolder(std::string_view storage, std::string_view uid, const std::tm& when);

// "YYYY-MM-DD-hh-mm-ss-" + sid + extension (".mp4", ".bmp"). Empty when the
// sid is empty or holds "/" or a NUL.
std::string MediaFileName(const std::tm& when, std::string_view sid, std::string_view extension);

// Creates every missing folder along `folder` ("/"-separated, ending with
// "/"), from the start. False when one cannot be created or the last one is
// not a folder.
bool CreateDayFolder(const std::string& folder);

// The local time of `t`; false when it cannot be read.
bool LocalTime(std::time_t t, std::tm& out);

}  // namespace ovidra::media
