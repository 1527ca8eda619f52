// The default storage root: the choice rule on mount tables, and the mount
// table parser.
#include "app/storage_drive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

namespace ovidra::app {
namespace {

// One MiB in bytes. The choice compares free space in whole MiB, so the tie cases are built from
// this unit.
constexpr uint64_t kMiB = 1u << 20;
// The device id of the root filesystem's probe. Any other mount probed with this id counts as a
// bind of the root filesystem.
constexpr uint64_t kRootDevice = 1;

// One row of the fake mount table, together with what probing its mount point reports. The
// defaults describe a writable directory that is not read-only.
struct FakeMount {
    std::string device;
    std::string mount_point;
    std::string fs_type;
    uint64_t device_id;
    uint64_t free_bytes;
    bool is_directory = true;
    bool read_only = false;
    bool writable = true;
};

// A disk mount that passes every check but the ones a case changes.
FakeMount Disk(std::string point, uint64_t device_id, uint64_t free_bytes) {
    // The device name is built from the id only so that each disk differs. The filesystem type is
    // ext4, and the three probe flags keep their defaults.
    return {"/dev/sd" + std::to_string(device_id), std::move(point), "ext4", device_id, free_bytes};
}

// expected is the chosen folder with a trailing "/", or "" when nothing fits. home defaults to
// "/home/u/", which is the fallback when no mount qualifies.
struct ChoiceCase {
    const char* name;
    std::vector<FakeMount> mounts;
    std::string expected;
    std::string home = "/home/u/";
};

// Builds a table that always starts with the root filesystem, and a probe map keyed by mount
// point. With root_probes false, "/" cannot be probed.
std::string Choose(const ChoiceCase& c, bool root_probes = true) {
    std::vector<MountEntry> table{{"/dev/sda1", "/", "ext4"}};
    std::map<std::string, MountProbe> probes;
    // This uses the same field order as the copy from FakeMount below, so the root is a writable
    // directory with 500 MiB free. It is still never chosen itself.
    if (root_probes) probes["/"] = {kRootDevice, 500 * kMiB, true, false, true};
    for (const FakeMount& m : c.mounts) {
        table.push_back({m.device, m.mount_point, m.fs_type});
        // A device id of 0 stands for a mount that cannot be probed.
        if (m.device_id != 0)
            probes[m.mount_point] = {m.device_id, m.free_bytes, m.is_directory, m.read_only,
                                     m.writable};
    }
    // Any path missing from the map reports failure, which is how an unprobeable mount looks to
    // ChooseStorageDrive.
    const auto probe = [&](const std::string& path, MountProbe& out) {
        const auto it = probes.find(path);
        if (it == probes.end()) return false;
        out = it->second;
        return true;
    };
    return ChooseStorageDrive(table, probe, c.home);
}

TEST(ConfigStorageDrive, ChoiceRule) {
    FakeMount read_only = Disk("/srv/ro", 2, 900 * kMiB);
    read_only.read_only = true;
    FakeMount not_ours = Disk("/srv/other", 3, 900 * kMiB);
    not_ours.writable = false;
    FakeMount file_mount = Disk("/srv/file", 4, 900 * kMiB);
    file_mount.is_directory = false;
    FakeMount unprobed = Disk("/srv/gone", 0, 0);

    // In the tie cases, 100 MiB and 100 MiB + 1 MiB − 1 byte both floor to 100 whole MiB, so the
    // earlier table entry wins in either order. 101 MiB beats 100 MiB + 1 MiB − 1 by one whole
    // MiB. Filesystem type, mount folder, probe flags and a root device id each disqualify a
    // mount, and then the home folder is used.
    const ChoiceCase cases[] = {
        {"most free space wins",
         {Disk("/srv/a", 2, 100 * kMiB), Disk("/srv/b", 3, 200 * kMiB)},
         "/srv/b/"},
        {"tie in whole MiB: first wins",
         {Disk("/data1", 2, 100 * kMiB), Disk("/data2", 3, 100 * kMiB + kMiB - 1)},
         "/data1/"},
        {"tie in whole MiB, other order",
         {Disk("/data2", 3, 100 * kMiB + kMiB - 1), Disk("/data1", 2, 100 * kMiB)},
         "/data2/"},
        {"one MiB more is more",
         {Disk("/data1", 2, 100 * kMiB + kMiB - 1), Disk("/data2", 3, 101 * kMiB)},
         "/data2/"},
        {"only the root filesystem", {}, "/home/u/"},
        {"bind mount of the root filesystem", {Disk("/srv", kRootDevice, 900 * kMiB)}, "/home/u/"},
        {"none writable", {read_only, not_ours, file_mount, unprobed}, "/home/u/"},
        {"an unusable one does not hide a usable one",
         {read_only, unprobed, Disk("/srv/ok", 5, 1 * kMiB)},
         "/srv/ok/"},
        {"pseudo, network and image filesystems",
         {{"tmpfs", "/tmp", "tmpfs", 6, 900 * kMiB},
          {"proc", "/proc", "proc", 7, 900 * kMiB},
          {"server:/export", "/mnt/nfs", "nfs4", 8, 900 * kMiB},
          {"//server/share", "/mnt/smb", "cifs", 9, 900 * kMiB},
          {"overlay", "/var/lib/x", "overlay", 10, 900 * kMiB},
          {"/dev/loop0", "/snap/core", "squashfs", 11, 900 * kMiB},
          {"/dev/sr0", "/mnt/cd", "iso9660", 12, 900 * kMiB}},
         "/home/u/"},
        {"boot, runtime and removable-media folders",
         {{"/dev/sda2", "/boot", "ext4", 13, 900 * kMiB},
          {"/dev/sda3", "/boot/efi", "vfat", 14, 900 * kMiB},
          {"/dev/sdb1", "/media/u/STICK", "vfat", 15, 900 * kMiB},
          {"/dev/sdc1", "/run/media/u/DISK", "exfat", 16, 900 * kMiB}},
         "/home/u/"},
        {"a folder that only starts like a system folder",
         {{"/dev/sdd1", "/bootleg", "xfs", 17, 10 * kMiB}},
         "/bootleg/"},
        {"zfs dataset", {{"tank/data", "/tank/data", "zfs", 18, 10 * kMiB}}, "/tank/data/"},
        {"mount point with a space", {Disk("/mnt/my disk", 19, 10 * kMiB)}, "/mnt/my disk/"},
        {"no home folder either", {}, "", ""},
    };
    for (const ChoiceCase& c : cases) EXPECT_EQ(Choose(c), c.expected) << c.name;
}

TEST(ConfigStorageDrive, UnprobedRootTakesNoCandidate) {
    // With "/" unprobeable, a mount that probes fine is still not chosen, and the home folder is
    // returned.
    const ChoiceCase c{"root cannot be probed", {Disk("/srv/a", 2, 100 * kMiB)}, "/home/u/"};
    EXPECT_EQ(Choose(c, false), "/home/u/");
}

// The text mixes a normal line, a pseudo filesystem, a "\040" escape, a blank line, a short line,
// a comment and tab separators. Only the four full entries remain, and the escape is read back as
// a space.
TEST(ConfigStorageDrive, ParsesMountTable) {
    const std::string text =
        "/dev/sda1 / ext4 rw,relatime 0 0\n"
        "proc /proc proc rw,nosuid 0 0\n"
        "/dev/sdb1 /mnt/my\\040disk ext4 rw 0 0\n"
        "\n"
        "broken-line\n"
        "# comment /x y\n"
        "/dev/sdc1\t/data\txfs rw 0 0";
    const std::vector<MountEntry> mounts = ParseMountTable(text);
    ASSERT_EQ(mounts.size(), 4u);
    EXPECT_EQ(mounts[0].mount_point, "/");
    EXPECT_EQ(mounts[1].fs_type, "proc");
    EXPECT_EQ(mounts[2].device, "/dev/sdb1");
    EXPECT_EQ(mounts[2].mount_point, "/mnt/my disk");
    EXPECT_EQ(mounts[3].mount_point, "/data");
    EXPECT_EQ(mounts[3].fs_type, "xfs");
}

// On this machine: a folder that exists, ends with "/", and is not on the
// root filesystem unless it is the home folder.
TEST(ConfigStorageDrive, ChoiceOnThisMachineIsAUsableFolder) {
    // This runs against the real machine. An empty result means there is neither a second
    // filesystem nor a home folder, so the test is skipped.
    const std::string root = ChooseStorageDrive();
    if (root.empty()) GTEST_SKIP() << "neither a second filesystem nor a home folder";
    EXPECT_EQ(root.back(), '/');
    MountProbe chosen, system;
    ASSERT_TRUE(ProbeMount(root, chosen));
    ASSERT_TRUE(ProbeMount("/", system));
    EXPECT_TRUE(chosen.is_directory);
    // A choice on the root's device is allowed only as the home folder. rfind(home, 0) checks that
    // the chosen path starts with $HOME.
    if (chosen.device_id == system.device_id) {
        const char* home = std::getenv("HOME");
        ASSERT_NE(home, nullptr);
        EXPECT_EQ(root.rfind(home, 0), 0u) << root;
    }
}

}  // namespace
}  // namespace ovidra::app
