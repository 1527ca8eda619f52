// The commands of ovidra-cli. Each command lives in a file of its own with a
// registration function that declares its subcommand, options and the code
// that runs it; cli_main.cpp lists the registration functions.
#pragma once

#include <json/value.h>

#include <functional>
#include <string>
#include <vector>

#include "cli/cli_options.h"
#include "cloud/session_identity.h"

namespace CLI {
class App;
}

namespace ovidra::cli {

// Exit code of a malformed command line.
inline constexpr int kUsageExitCode = 2;

// A declared command: its subcommand and what runs when it was chosen.
// Values parsed into the command's own options are bound before `run` runs.
struct Command {
    CLI::App* subcommand = nullptr;
    std::function<int(cloud::SessionIdentity& identity)> run;
};
using CommandList = std::vector<Command>;

// Declares one command on `app` and appends it to `commands`. `common` is
// filled by the parse, before any command runs.
using AddCommandFunction = void (*)(CLI::App& app, const CliOptions& common, CommandList& commands);

void AddHandshakeCommand(CLI::App& app, const CliOptions& common, CommandList& commands);
void AddLoginCommand(CLI::App& app, const CliOptions& common, CommandList& commands);
void AddDevicesCommand(CLI::App& app, const CliOptions& common, CommandList& commands);
void AddWatchCommand(CLI::App& app, const CliOptions& common, CommandList& commands);
// rename, delete, led, voice, alarm, alarm-time, bound-users, bind, unbind.
void AddCameraCommands(CLI::App& app, const CliOptions& common, CommandList& commands);
// record, snapshot.
void AddMediaCommands(CLI::App& app, const CliOptions& common, CommandList& commands);
// listen, talk.
void AddAudioCommands(CLI::App& app, const CliOptions& common, CommandList& commands);
// change-password, recover, check-version, feedback.
void AddAccountCommands(CLI::App& app, const CliOptions& common, CommandList& commands);
// recordings, playback.
void AddPlaybackCommands(CLI::App& app, const CliOptions& common, CommandList& commands);

// Prints `result` as one compact JSON line on standard output.
void PrintResult(const Json::Value& result);
// Prints the user-facing message on standard error; returns the exit code 1.
int PrintFailure(const char* message);

// A new subcommand that takes the common options after its own and refuses
// anything else it does not know.
CLI::App* AddSubcommand(CLI::App& app, const std::string& name, const std::string& description);

// The USER and PASSWORD positionals of the commands that sign in.
struct Credentials {
    std::string user;
    std::string password;
};
void AddCredentials(CLI::App& sub, Credentials& credentials);

// The service's security handshake the way the windowed client runs it.
enum class HandshakeStep { Done, UpdaterStarted, Failed };
HandshakeStep RunHandshake(const CliOptions& common, cloud::SessionIdentity& identity);

enum class Discovery { Off, On };
// Adapter, handshake and login of USER with PASSWORD, the way the windowed
// client does them (with LAN discovery running meanwhile when asked); 0, or
// the exit code of a reported failure.
int SignIn(const CliOptions& common, const Credentials& credentials, Discovery discovery,
           cloud::SessionIdentity& identity);


}  // namespace ovidra::cli
