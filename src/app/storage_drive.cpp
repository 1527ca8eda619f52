/*
 * Picks a default storage folder from the mount table. ParseMountTable splits the mount text into
 * device, mount point and type, with octal escapes decoded. ChooseStorageDrive filters the entries
 * by device, type and mount point, probes each one through the given function, drops those on the
 * root's device or not writable, and keeps the one with the most free MiB. The overload with no
 * arguments connects this to /proc/self/mounts, ProbeMount and the user's home folder.
 */
#include "app/storage_drive.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/home_folder.h"

namespace ovidra::app {

namespace {

std::string DecodeOctalEscapes(std::string_view field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        // An escape needs three octal digits. Any other backslash is copied as it stands.
        if (field[i] == '\\' && i + 3 < field.size()) {
            const auto octal = [](char c) { return c >= '0' && c <= '7'; };
            if (octal(field[i + 1]) && octal(field[i + 2]) && octal(field[i + 3])) {
                const int value =
                    (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
                if (value < 256) {
                    out.push_back(static_cast<char>(value));
                    i += 3;
                    continue;
                }
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

bool IsUnder(std::string_view path, std::string_view folder) {
    // "/run" matches "/run" and "/run/user", but not "/running".
    return path == folder ||
           (path.size() > folder.size() && path.substr(0, folder.size()) == folder &&
            path[folder.size()] == '/');
}

bool IsCandidateMount(const MountEntry& mount) {
    static constexpr std::array<std::string_view, 4> kImageTypes = {"overlay", "squashfs",
                                                                    "iso9660", "udf"};
    static constexpr std::array<std::string_view, 6> kSystemFolders = {"/proc", "/sys",  "/dev",
                                                                       "/run",  "/boot", "/media"};
    // Entries whose device is a name such as "tmpfs" or "proc" are excluded here, while zfs
    // datasets are let through by type.
    const bool block_device = mount.device.rfind("/dev/", 0) == 0 || mount.fs_type == "zfs";
    if (!block_device || mount.mount_point.empty() || mount.mount_point[0] != '/') return false;
    if (std::find(kImageTypes.begin(), kImageTypes.end(), mount.fs_type) != kImageTypes.end())
        return false;
    for (std::string_view folder : kSystemFolders)
        if (IsUnder(mount.mount_point, folder)) return false;
    return true;
}

}  // namespace

std::vector<MountEntry> ParseMountTable(std::string_view text) {
    std::vector<MountEntry> mounts;
    std::istringstream lines{std::string(text)};
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string device, mount_point, fs_type;
        // Fields are split on whitespace before the escapes are decoded, so an escaped space stays
        // inside its field.
        if (!(fields >> device >> mount_point >> fs_type)) continue;
        // Lines whose first field starts with '#' are comments.
        if (!device.empty() && device[0] == '#') continue;
        mounts.push_back({DecodeOctalEscapes(device), DecodeOctalEscapes(mount_point),
                          DecodeOctalEscapes(fs_type)});
    }
    return mounts;
}

std::string ChooseStorageDrive(const std::vector<MountEntry>& mounts, const ProbeFunction& probe,
                               const std::string& home_folder) {
    MountProbe root;
    // Without the root's device id no candidate could be compared against it, so the home folder
    // is returned.
    if (!probe("/", root)) return home_folder;
    const MountEntry* best = nullptr;
    uint64_t best_free_mib = 0;
    for (const MountEntry& mount : mounts) {
        if (!IsCandidateMount(mount)) continue;
        MountProbe info;
        if (!probe(mount.mount_point, info)) continue;
        // Bind mounts of the root filesystem and "/" itself share the root's device id and are
        // dropped.
        if (info.device_id == root.device_id || !info.is_directory || info.read_only ||
            !info.writable)
            continue;
        // A filesystem mounted twice ties with itself, so its first mount stays.
        const uint64_t free_mib = info.free_bytes >> 20;
        // The strict comparison keeps the earlier mount on a tie.
        if (!best || free_mib > best_free_mib) {
            best = &mount;
            best_free_mib = free_mib;
        }
    }
    if (!best) return home_folder;
    return best->mount_point.back() == '/' ? best->mount_point : best->mount_point + "/";
}

bool ProbeMount(const std::string& path, MountProbe& probe) {
    struct stat info {};
    struct statvfs space {};
    if (::stat(path.c_str(), &info) != 0 || ::statvfs(path.c_str(), &space) != 0) return false;
    probe.device_id = static_cast<uint64_t>(info.st_dev);
    // f_bfree counts reserved blocks too, unlike f_bavail, and is multiplied by the fragment size
    // to give bytes.
    probe.free_bytes = static_cast<uint64_t>(space.f_bfree) * space.f_frsize;
    probe.is_directory = S_ISDIR(info.st_mode);
    probe.read_only = (space.f_flag & ST_RDONLY) != 0;
    // access checks with the process's real user and group ids.
    probe.writable = ::access(path.c_str(), W_OK) == 0;
    return true;
}

std::string ChooseStorageDrive() {
    // If the table cannot be read, the text is empty and the home folder is returned, provided "/"
    // can be probed.
    std::ifstream file("/proc/self/mounts");
    const std::string text((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    std::string home = platform::UserHomeFolder();
    // An empty home stays empty, which becomes the result when no mount qualifies.
    if (!home.empty() && home.back() != '/') home += '/';
    return ChooseStorageDrive(ParseMountTable(text), ProbeMount, home);
}

}  // namespace ovidra::app
