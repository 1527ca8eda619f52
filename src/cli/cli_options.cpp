#include "cli/cli_options.h"

#include <cstdio>
#include <cstring>

namespace ovidra::cli {

bool ParseCliOptions(int argc, char** argv, CliOptions& options) {
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        auto value = [&](std::string& into) {
            if (i + 1 >= argc) return false;
            into = argv[++i];
            return true;
        };
        bool ok = true;
        if (std::strcmp(arg, "--scheme") == 0) {
            ok = value(options.scheme) && (options.scheme == "http" || options.scheme == "https");
        } else if (std::strcmp(arg, "--service-host") == 0) {
            ok = value(options.service_host);
        } else if (std::strcmp(arg, "--connect-to") == 0) {
            std::string entry;
            ok = value(entry);
            if (ok) options.connect_to.push_back(entry);
        } else if (std::strcmp(arg, "--home") == 0) {
            ok = value(options.home);
        } else if (std::strcmp(arg, "--adapter") == 0) {
            ok = value(options.adapter);
        } else if (std::strcmp(arg, "--embedded-sim") == 0) {
            options.embedded_sim = true;
        } else if (std::strcmp(arg, "--verbose") == 0) {
            options.verbose = true;
        } else if (std::strncmp(arg, "--", 2) == 0 && options.command.empty()) {
            ok = false;
        } else if (options.command.empty()) {
            options.command = arg;
        } else {
            options.args.push_back(arg);
        }
        if (!ok) {
            std::fprintf(stderr, "ovidra-cli: bad option %s\n", arg);
            return false;
        }
    }
    if (options.command.empty()) {
        std::fprintf(stderr,
                     "usage: ovidra-cli [--scheme http|https] [--service-host NAME] "
                     "[--connect-to HOST:PORT:ADDR:PORT]... [--home DIR] [--adapter IFNAME] "
                     "[--embedded-sim] COMMAND [ARGS]\n"
                     "commands: handshake, login USER PASSWORD, devices USER PASSWORD,\n"
                     "          watch USER PASSWORD (SID | --all) [--frames N] [--seconds S] "
                     "[--timeout-s S]\n");
        return false;
    }
    return true;
}

}  // namespace ovidra::cli
