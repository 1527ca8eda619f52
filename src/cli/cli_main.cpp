// ovidra-cli: the client's core without windows. Each command prints one JSON
// object on standard output and exits 0, or prints the user-facing message on
// standard error and exits non-zero; a malformed command line exits 2.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli/cli_commands.h"
#include "cli/cli_options.h"
#include "cloud/envelope.h"
#include "cloud/session_identity.h"
#include "demo/demo_mode.h"
#include "platform/log.h"

using namespace ovidra;

namespace {

// A new command adds its registration function here.
constexpr cli::AddCommandFunction kCommands[] = {
    cli::AddHandshakeCommand,
    cli::AddLoginCommand,
    cli::AddDevicesCommand,
    cli::AddWatchCommand,
    cli::AddCameraCommands,
    cli::AddAccountCommands,
    cli::AddPlaybackCommands,
    cli::AddMediaCommands,
    cli::AddAudioCommands,
};

}  // namespace

int main(int argc, char** argv) {
    platform::ConfigureLogging(false);
    CLI::App app("The Ovidra client without windows: each command prints one JSON object.",
                 "ovidra-cli");
    app.require_subcommand(1);
    cli::CliOptions options;
    cli::AddCommonOptions(app, options);
    cli::CommandList commands;
    for (cli::AddCommandFunction add : kCommands) add(app, options, commands);

    // CLI11 reports through exceptions; none leaves this function.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& help) {
        return app.exit(help);
    } catch (const CLI::CallForAllHelp& help) {
        return app.exit(help);
    } catch (const CLI::ParseError& error) {
        // An unknown option or a stray argument is the likelier mistake than
        // what it pushed out of place, so it is named first.
        const std::vector<std::string> extras = app.remaining(true);
        std::string message = error.what();
        if (!extras.empty()) {
            message = extras.size() == 1 ? "The following argument was not expected:"
                                         : "The following arguments were not expected:";
            for (const std::string& extra : extras) message += " " + extra;
        }
        std::fprintf(stderr, "ovidra-cli: %s\nRun with --help for more information.\n",
                     message.c_str());
        return cli::kUsageExitCode;
    }
    platform::ConfigureLogging(options.verbose);

    const cli::Command* chosen = nullptr;
    for (const cli::Command& command : commands)
        if (command.subcommand->parsed()) chosen = &command;
    if (chosen == nullptr) return cli::kUsageExitCode;  // require_subcommand rules this out

    if (!cloud::InitTransport()) {
        std::fputs("Curl Init Failed\n", stderr);
        return 1;
    }
    cloud::SessionIdentity& identity = cloud::TheSessionIdentity();
    if (!options.scheme.empty()) identity.scheme = options.scheme;
    if (!options.service_host.empty()) identity.host = options.service_host;
    identity.connect_to = options.connect_to;
    identity.verbose_transport = options.verbose;

    std::unique_ptr<demo::DemoServices> stand_ins;
    if (options.embedded_sim) {
        stand_ins = demo::StartDemoServices(identity);
        if (!stand_ins) {
            std::fputs("ovidra-cli: the embedded stand-in could not start\n", stderr);
            return 1;
        }
    }

    const int rc = chosen->run(identity);
    if (stand_ins) stand_ins->Stop();
    cloud::CleanupTransport();
    return rc;
}
