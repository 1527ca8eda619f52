// ovidra-cli login USER PASSWORD: signs in; prints the token and the relay
// and detection servers.
#include <CLI/CLI.hpp>
#include <memory>

#include "cli/cli_commands.h"

namespace ovidra::cli {
namespace {

// Signs in with LAN discovery off. It then prints the token together with the relay address and
// its UDP and TCP ports, plus both detection servers' addresses and ports, all read back from the
// identity that sign-in filled.
int RunLogin(const CliOptions& common, const Credentials& credentials,
             cloud::SessionIdentity& identity) {
    // A nonzero sign-in result is returned unchanged, and nothing is printed here.
    if (const int rc = SignIn(common, credentials, Discovery::Off, identity); rc != 0) return rc;
    Json::Value out;
    out["token"] = identity.token;
    out["defTranIP"] = identity.def_tran_ip;
    out["defTranPortUdp"] = identity.def_tran_port_udp;
    out["defTranPortTcp"] = identity.def_tran_port_tcp;
    out["firstDetectionIP"] = identity.first_detection_ip;
    out["firstDetectionPortTcp"] = identity.first_detection_port_tcp;
    out["firstDetectionPortUdp"] = identity.first_detection_port_udp;
    out["secondDetectionIP"] = identity.second_detection_ip;
    out["secondDetectionPortTcp"] = identity.second_detection_port_tcp;
    out["secondDetectionPortUdp"] = identity.second_detection_port_udp;
    PrintResult(out);
    return 0;
}

}  // namespace

// The credentials sit in a shared_ptr owned by the lambda, so the positional USER and PASSWORD
// values parsed by CLI11 stay valid until RunLogin reads them.
void AddLoginCommand(CLI::App& app, const CliOptions& common, CommandList& commands) {
    CLI::App* sub = AddSubcommand(
        app, "login", "Signs in; prints the token and the relay and detection servers.");
    auto credentials = std::make_shared<Credentials>();
    AddCredentials(*sub, *credentials);
    commands.push_back({sub, [&common, credentials](cloud::SessionIdentity& identity) {
                            return RunLogin(common, *credentials, identity);
                        }});
}

}  // namespace ovidra::cli
