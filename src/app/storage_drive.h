// Where recordings and snapshots go by default: the local filesystem with the
// most free space that does not hold "/", else the user's home folder.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ovidra::app {

// One line of a mount table (/proc/self/mounts, fstab syntax).
struct MountEntry {
    std::string device;
    std::string mount_point;
    std::string fs_type;
};

// Lines with fewer than three fields are skipped; octal escapes ("\040" for a
// space) are decoded.
std::vector<MountEntry> ParseMountTable(std::string_view text);

// What the choice needs to know about a path.
struct MountProbe {
    uint64_t device_id = 0;   // st_dev: same value = same filesystem
    uint64_t free_bytes = 0;  // all free bytes, reserved ones included
    bool is_directory = false;
    bool read_only = false;  // mounted read-only
    bool writable = false;   // this process may create files there
};
using ProbeFunction = std::function<bool(const std::string& path, MountProbe& probe)>;

// The choice rule. A candidate is a mount whose device is a block device
// ("/dev/...", or a zfs dataset), whose type is not an image or overlay type
// (overlay, squashfs, iso9660, udf), whose mount point is not under /proc,
// /sys, /dev, /run, /boot or /media (system, boot and removable-media mounts),
// is a directory, is writable and not read-only, and lies on another
// filesystem than "/" (compared by device id, so bind mounts of the root
// filesystem do not count). The most free space wins, compared in whole MiB;
// the first wins a tie (so a filesystem mounted twice shows at its first
// mount point). Returns the mount point with a trailing "/", else
// `home_folder` (given with a trailing "/"; empty when there is none). When
// "/" cannot be probed, no candidate is taken.
std::string ChooseStorageDrive(const std::vector<MountEntry>& mounts, const ProbeFunction& probe,
                               const std::string& home_folder);

// stat, statvfs and access on the real path.
bool ProbeMount(const std::string& path, MountProbe& probe);

// The rule on /proc/self/mounts, falling back to the user's home folder.
std::string ChooseStorageDrive();

}  // namespace ovidra::app
