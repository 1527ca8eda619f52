/*
 * Reads this process's thread count and open descriptor count from /proc, CPU time from getrusage,
 * and resident memory from /proc/self/statm. Each returns 0 when its source cannot be read.
 */
#include "platform/process_usage.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

namespace ovidra::platform {

namespace {

// Entries of a /proc folder, "." and ".." left out; 0 when unreadable.
int CountEntries(const char* folder) {
    DIR* dir = opendir(folder);
    if (dir == nullptr) return 0;
    int count = 0;
    while (const dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.') ++count;
    closedir(dir);
    return count;
}

}  // namespace

int ThreadCount() {
    return CountEntries("/proc/self/task");
}

int OpenFileCount() {
    // The listing's own descriptor is among the entries.
    const int count = CountEntries("/proc/self/fd");
    return count > 0 ? count - 1 : 0;
}

int64_t CpuMillis() {
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) != 0) return 0;
    // Example: 2 s and 345678 µs give 2000 + 345 = 2345 ms; leftover microseconds are truncated.
    auto ms = [](const timeval& t) { return int64_t{t.tv_sec} * 1000 + t.tv_usec / 1000; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

int64_t ResidentBytes() {
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr) return 0;
    long long size = 0, resident = 0;
    const bool read = std::fscanf(statm, "%lld %lld", &size, &resident) == 2;
    std::fclose(statm);
    // The second statm field counts pages, so with 4096-byte pages, 1000 resident pages give
    // 4096000 bytes.
    return read ? resident * sysconf(_SC_PAGESIZE) : 0;
}

}  // namespace ovidra::platform
