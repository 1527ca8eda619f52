// What the process uses right now, for the headless client's reports, the
// benchmarks and the tests that check no thread is left behind.
#pragma once

#include <cstdint>

namespace ovidra::platform {

// Threads of this process (entries of /proc/self/task); 0 when unreadable.
int ThreadCount();
// Open file descriptors of this process (entries of /proc/self/fd, the
// one the count itself opens left out); 0 when unreadable.
int OpenFileCount();
// User plus system CPU time of every thread so far, in milliseconds.
int64_t CpuMillis();
// Resident memory in bytes (/proc/self/statm); 0 when unreadable.
int64_t ResidentBytes();

}  // namespace ovidra::platform
