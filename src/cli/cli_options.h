// Options shared by every ovidra-cli command; accepted before or after it.
#pragma once

#include <string>
#include <vector>

namespace ovidra::cli {

struct CliOptions {
    std::string scheme;        // empty: keep the default
    std::string service_host;  // empty: keep the default
    std::vector<std::string> connect_to;
    std::string home;
    std::string adapter;
    bool embedded_sim = false;  // start the stand-in in-process and use it
    bool verbose = false;
    std::string command;
    std::vector<std::string> args;  // the command's own arguments, in order
};

// Returns false and writes a usage line on a malformed command line.
bool ParseCliOptions(int argc, char** argv, CliOptions& options);

}  // namespace ovidra::cli
