/*
 * Maps account user names to the per-account file names and back. ConfigFileName encodes a name
 * with URL-safe Base64, or as '~' plus the SHA-256 hex of the name when that encoding and the
 * suffix would exceed kFileNameMaxBytes, and it returns an existing standard-Base64 file in place
 * of the URL-safe one when only the standard file exists. UserNameFromConfigFile accepts only
 * texts that re-encode to exactly themselves. AccountOfConfigFile adds the digest form by reading
 * User/@ID from the file and checking that the ID hashes back to the same name.
 * MigrateOldConfigNames first collects the renames for the whole folder, then makes each one
 * without replacing an existing file.
 */
#include "app/config_names.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <pugixml.hpp>
#include <string_view>
#include <vector>

#include "app/app_config.h"
#include "app/config_file.h"
#include "platform/base64.h"

namespace ovidra::app {
namespace {

namespace fs = std::filesystem;

constexpr char kDigestMark = '~';
// sizeof a char array counts the terminating NUL, so subtracting one gives the 14 bytes of
// "_zltconfig.xml".
constexpr std::size_t kSuffixBytes = sizeof kConfigFileSuffix - 1;

bool EndsWith(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// Returns lowercase hex with two characters per digest byte, which is 64 characters for SHA-256,
// or an empty string when EVP_Digest fails.
std::string Sha256Hex(std::string_view bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1)
        return {};
    std::string hex;
    char two[3];
    for (unsigned int i = 0; i < size; ++i) {
        // The three-byte buffer holds two hex digits and the NUL that snprintf writes.
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

// The name form of a user name, without folder and suffix.
std::string NameForm(const std::string& user_name) {
    std::string form = platform::Base64UrlEncode(user_name);
    // With the 14-byte suffix, a form of at most 241 bytes is kept. For example, a 180-byte name
    // encodes to 240 characters and stays as is, while a 181-byte name needs more than 241 and
    // switches to the digest form.
    if (form.size() + kSuffixBytes <= kFileNameMaxBytes) return form;
    // The digest form is 65 bytes and cannot be decoded, so the user name is recovered from the
    // file's contents instead.
    return kDigestMark + Sha256Hex(user_name);
}

bool IsUsableUserName(const std::string& name) {
    // The same test is applied to names decoded from file names and to IDs read from files.
    return !name.empty() && name.find('\0') == std::string::npos && IsValidUtf8(name);
}

bool Exists(const std::string& path) {
    std::error_code ec;
    // symlink_status does not follow links, so a dangling symlink still counts as existing. An
    // error gives a status that exists() reports as false.
    return fs::exists(fs::symlink_status(path, ec));
}

// renameat2 without replacing; a filesystem without it falls back to link.
bool MoveWithoutReplacing(const std::string& source, const std::string& target) {
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    // Only EINVAL or ENOSYS, meaning the flag or the call is unsupported, lead to the fallback.
    // EEXIST and every other error report failure.
    if (errno != EINVAL && errno != ENOSYS) return false;
    // link fails with EEXIST when the target exists, which keeps the no-replace rule on the
    // fallback path.
    if (::link(source.c_str(), target.c_str()) != 0) return false;
    ::unlink(source.c_str());
    return true;
}

}  // namespace

std::string ConfigFileName(const std::string& config_dir, const std::string& user_name) {
    const std::string form = NameForm(user_name);
    const std::string path = config_dir + form + kConfigFileSuffix;
    // For names whose Base64 has no '+' or '/', both alphabets give the same text, and the branch
    // below is skipped.
    const std::string standard = platform::Base64Encode(user_name);
    // A file stored under the standard form before names became file-name-safe.
    if (standard != form && standard.find('/') == std::string::npos &&
        standard.size() + kSuffixBytes <= kFileNameMaxBytes && !Exists(path)) {
        const std::string stored = config_dir + standard + kConfigFileSuffix;
        if (Exists(stored)) return stored;
    }
    // This is the new-form path, returned whether or not it exists.
    return path;
}

bool UserNameFromConfigFile(const std::string& file_name, std::string& user_name) {
    if (file_name.find('/') != std::string::npos || !EndsWith(file_name, kConfigFileSuffix))
        return false;
    const std::string_view encoded =
        std::string_view(file_name).substr(0, file_name.size() - kSuffixBytes);
    // The alphabet is chosen by whether '-' or '_' appears. URL-safe encoding never yields '+' and
    // standard encoding never yields '-', '_' or '~', so mixed alphabets and digest names fail the
    // re-encoding check below.
    const bool url_safe = encoded.find_first_of("-_") != std::string_view::npos;
    std::string decoded;
    // Only the exact names ConfigFileName gives: another spelling of the same
    // name (no padding, line breaks) would list one account twice.
    if (url_safe) {
        if (!platform::Base64UrlDecode(encoded, decoded) ||
            platform::Base64UrlEncode(decoded) != encoded)
            return false;
    } else if (!platform::Base64Decode(encoded, decoded) ||
               platform::Base64Encode(decoded) != encoded) {
        return false;
    }
    if (!IsUsableUserName(decoded)) return false;
    user_name = std::move(decoded);
    return true;
}

bool AccountOfConfigFile(const std::string& config_dir, const std::string& file_name,
                         std::string& user_name) {
    // Only names that fail as Base64 and start with '~' are looked up in the file itself.
    if (UserNameFromConfigFile(file_name, user_name)) return true;
    if (file_name.empty() || file_name[0] != kDigestMark || !EndsWith(file_name, kConfigFileSuffix) ||
        file_name.find('/') != std::string::npos)
        return false;
    pugi::xml_document doc;
    if (!LoadConfigDocument(config_dir + file_name, doc)) return false;
    const std::string id =
        doc.child("config").child("config1").child("User").attribute("ID").as_string();
    // The ID must produce this very file name. A digest file copied to another name is rejected,
    // and so is an ID whose Base64 form is short enough that NameForm would not use a digest.
    if (!IsUsableUserName(id) || NameForm(id) + kConfigFileSuffix != file_name) return false;
    user_name = id;
    return true;
}

void MigrateOldConfigNames(const std::string& config_dir) {
    std::error_code ec;
    struct Move {
        std::string source, user;
        bool old_suffix;
    };
    std::vector<Move> moves;
    // If the folder cannot be opened, ec is set and the loop does not run. increment(ec) ends the
    // loop on a read error.
    fs::directory_iterator it(config_dir, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code status_ec;
        // is_regular_file follows links, so is_symlink is needed to exclude links to regular
        // files.
        if (!it->is_regular_file(status_ec) || it->is_symlink(status_ec)) continue;
        // A bare "_config.xml" has no user part and is skipped. "_zltconfig.xml" does not end with
        // "_config.xml", so current files never match here. The text before the suffix is taken as
        // the user name without decoding.
        if (name.size() > sizeof kOldConfigFileSuffix - 1 && EndsWith(name, kOldConfigFileSuffix)) {
            moves.push_back(
                {name, name.substr(0, name.size() - (sizeof kOldConfigFileSuffix - 1)), true});
            continue;
        }
        std::string user;
        // Only standard-alphabet names can contain '+', so only those need a new name.
        if (name.find('+') != std::string::npos && UserNameFromConfigFile(name, user))
            moves.push_back({name, std::move(user), false});
    }
    // The moves are made after the scan so that the folder is not changed while it is being
    // iterated.
    for (const Move& move : moves) {
        // An old name goes where the account's file is looked for, a standard
        // form to its file-name-safe form.
        const std::string target = move.old_suffix
                                       ? ConfigFileName(config_dir, move.user)
                                       : config_dir + NameForm(move.user) + kConfigFileSuffix;
        // Never over an existing file: that account's current settings win.
        MoveWithoutReplacing(config_dir + move.source, target);
    }
}

}  // namespace ovidra::app
