// Options shared by every ovidra-cli command; accepted before or after it.
#pragma once

#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace ovidra::cli {

struct CliOptions {
    std::string scheme;        // empty: keep the default
    std::string service_host;  // empty: keep the default
    std::vector<std::string> connect_to;
    std::string home;
    std::string adapter;
    bool embedded_sim = false;  // start the stand-in in-process and use it
    bool verbose = false;
};

// Declares the common options on the top-level app; its commands let them
// fall through, so they may also follow the command.
void AddCommonOptions(CLI::App& app, CliOptions& options);

}  // namespace ovidra::cli
