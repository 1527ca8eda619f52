// ovidra-cli handshake: the start-up security handshake on its own.
#include <CLI/CLI.hpp>

#include "cli/cli_commands.h"
#include "cloud/handshake.h"

namespace ovidra::cli {

// Registers "handshake". This runs only the start-up handshake, with no sign-in, and prints the
// key material the handshake stored in the session identity.
void AddHandshakeCommand(CLI::App& app, const CliOptions& common, CommandList& commands) {
    CLI::App* sub = AddSubcommand(
        app, "handshake", "The start-up security handshake; prints keyValue, tm and the RSA keys.");
    // The common options are captured by reference, so they must outlive the command list. This
    // command has no arguments of its own to keep alive.
    commands.push_back({sub, [&common](cloud::SessionIdentity& identity) {
                            // Each handshake outcome has its own output. Done prints the six
                            // identity values. UpdaterStarted prints a status object and still
                            // exits with 0. Failed breaks out to the shared failure message below.
                            switch (RunHandshake(common, identity)) {
                                case HandshakeStep::Done: {
                                    Json::Value out;
                                    out["keyValue"] = identity.key_value;
                                    out["tm"] = identity.tm;
                                    out["serviceExponent"] = identity.service_exponent;
                                    out["serviceModulus"] = identity.service_modulus;
                                    out["clientExponent"] = identity.client_exponent;
                                    out["clientModulus"] = identity.client_modulus;
                                    PrintResult(out);
                                    return 0;
                                }
                                // An updater start counts as success with exit code 0, but none of
                                // the keys are printed.
                                case HandshakeStep::UpdaterStarted: {
                                    Json::Value out;
                                    out["status"] = "UPATE";
                                    out["updaterStarted"] = true;
                                    PrintResult(out);
                                    return 0;
                                }
                                case HandshakeStep::Failed:
                                    break;
                            }
                            // Reached by Failed, and also by any HandshakeStep value the switch
                            // does not list. Such a value is reported as a handshake failure.
                            return PrintFailure(cloud::kHandshakeFailedMessage);
                        }});
}

}  // namespace ovidra::cli
