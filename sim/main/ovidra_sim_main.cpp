// ovidra-sim: runs the stand-in services on loopback until SIGINT or SIGTERM.
#include <signal.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "sim/cloud_service.h"
#include "sim/demo_operations.h"

namespace {

struct Options {
    uint16_t https_port = 0;
    uint16_t http_port = 0;
    std::string forced_status;
    int delay_ms = 0;
};

void PrintUsage() {
    std::fprintf(stderr,
                 "usage: ovidra-sim [--https-port N] [--http-port N] [--force-status WORD] "
                 "[--delay-ms N]\n");
}

template <typename T>
bool ParseNumber(const char* text, T max, T& out) {
    std::string_view view(text);
    T value{};
    auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), value);
    if (error != std::errc() || end != view.data() + view.size() || value < 0 || value > max) {
        return false;
    }
    out = value;
    return true;
}

bool ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        std::string_view name(argv[i]);
        if (i + 1 >= argc) return false;
        const char* value = argv[++i];
        int port = 0;
        if (name == "--https-port" && ParseNumber(value, 65535, port)) {
            options.https_port = static_cast<uint16_t>(port);
        } else if (name == "--http-port" && ParseNumber(value, 65535, port)) {
            options.http_port = static_cast<uint16_t>(port);
        } else if (name == "--force-status" && *value != '\0') {
            options.forced_status = value;
        } else if (name == "--delay-ms" && ParseNumber(value, 600000, options.delay_ms)) {
        } else {
            return false;
        }
    }
    return true;
}

// The account fixture's operations (login.do, devList.do, ...) are registered
// here as they are built; security.do is built into the service.
void RegisterDemoOperations(ovidra::sim::CloudService& cloud) { ovidra::sim::AddDemoOperations(cloud); }

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        PrintUsage();
        return 2;
    }
    // Blocked before any thread starts, so every thread inherits the mask
    // and only sigwait below receives these signals.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    ovidra::sim::CloudService cloud;
    cloud.Knobs().SetForcedStatus(options.forced_status);
    cloud.Knobs().delay_ms.store(options.delay_ms);
    RegisterDemoOperations(cloud);
    if (!cloud.Start(options.https_port, options.http_port)) {
        std::fprintf(stderr, "ovidra-sim: cannot start the cloud service\n");
        return 1;
    }
    std::printf("cloud https://127.0.0.1:%u\n", static_cast<unsigned>(cloud.HttpsPort()));
    std::printf("cloud http://127.0.0.1:%u\n", static_cast<unsigned>(cloud.HttpPort()));
    std::fflush(stdout);

    int received = 0;
    while (sigwait(&stop_signals, &received) != 0) {
    }
    cloud.Stop();
    return 0;
}
