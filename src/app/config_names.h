// The names of the per-account files: "<name form>_zltconfig.xml" in the
// configuration folder, and the user name back from such a name.
//
// New files are named with the URL-safe Base64 of the user name's bytes
// (UTF-8), so no name can contain "/"; for most names this is the same text
// as standard Base64, and a stored file in the standard form is still found
// and listed. A name whose Base64 form would make a file name longer than
// the system allows gets the digest form "~<SHA-256 hex>", whose user name is
// read back from the file's User/@ID.
#pragma once

#include <cstddef>
#include <string>

namespace ovidra::app {

inline constexpr char kConfigFileSuffix[] = "_zltconfig.xml";
inline constexpr char kOldConfigFileSuffix[] = "_config.xml";
inline constexpr std::size_t kFileNameMaxBytes = 255;

// `config_dir` ends with "/". Prefers an existing file in the standard
// Base64 form when the URL-safe file does not exist.
std::string ConfigFileName(const std::string& config_dir, const std::string& user_name);

// The user name back from a bare file name "<Base64>_zltconfig.xml" in
// either alphabet. Fails for another suffix, a bad or non-canonical Base64
// text (one that ConfigFileName would not write, such as missing padding or
// the two alphabets mixed), the digest form, and a name that is empty,
// contains NUL or is not valid UTF-8.
bool UserNameFromConfigFile(const std::string& file_name, std::string& user_name);

// As UserNameFromConfigFile, also for the digest form: its file's User/@ID,
// when that name's file is this file.
bool AccountOfConfigFile(const std::string& config_dir, const std::string& file_name,
                         std::string& user_name);

// Moves every regular file "<user>_config.xml" of `config_dir` to the current
// name of that user, and every standard-Base64 file whose name has "+" to
// its URL-safe name. A move that fails, or whose target already exists,
// leaves the old file where it is.
void MigrateOldConfigNames(const std::string& config_dir);

}  // namespace ovidra::app
