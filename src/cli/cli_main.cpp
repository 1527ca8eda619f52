// ovidra-cli: the client's core without windows. Each command prints one JSON
// object on standard output and exits 0, or prints the user-facing message on
// standard error and exits non-zero.
#include <json/value.h>

#include <cstdio>
#include <memory>

#include "cli/cli_commands.h"
#include "cli/cli_options.h"
#include "cloud/envelope.h"
#include "cloud/session_identity.h"
#include "demo/demo_mode.h"

using namespace ovidra;

int main(int argc, char** argv) {
    cli::CliOptions options;
    if (!ParseCliOptions(argc, argv, options)) return 2;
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

    const int rc = cli::RunCommand(options, identity);
    if (stand_ins) stand_ins->Stop();
    cloud::CleanupTransport();
    return rc;
}
