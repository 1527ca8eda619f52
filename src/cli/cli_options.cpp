/*
 * Declares the options that every command shares on the top-level app and binds each one to a
 * field of the caller's CliOptions, so the parse fills them before any command runs. A value that
 * fails a check is a parse error, and main exits 2 on it.
 */
#include "cli/cli_options.h"

#include <CLI/CLI.hpp>

namespace ovidra::cli {

void AddCommonOptions(CLI::App& app, CliOptions& options) {
    // Only the exact words http and https pass.
    app.add_option("--scheme", options.scheme, "http or https")
        ->check(CLI::IsMember({"http", "https"}))
        ->type_name("SCHEME");
    app.add_option("--service-host", options.service_host, "the cloud service's host name")
        ->type_name("NAME");
    // Extra arguments are refused, so each occurrence takes one mapping. Repeating the option
    // appends another entry to the vector.
    app.add_option("--connect-to", options.connect_to,
                   "HOST:PORT:ADDR:PORT, as curl's; may be repeated")
        ->type_name("MAPPING")
        ->allow_extra_args(false);
    app.add_option("--home", options.home, "the home folder (config/ lives there)")
        ->type_name("DIR");
    app.add_option("--adapter", options.adapter, "the network interface to use")
        ->type_name("IFNAME");
    app.add_flag("--embedded-sim", options.embedded_sim,
                 "start the stand-in service and cameras in-process and use them");
    app.add_flag("--verbose", options.verbose, "show every log line on standard error");
}

}  // namespace ovidra::cli
