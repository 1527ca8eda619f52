#pragma once

#include <json/value.h>

#include "cli/cli_options.h"
#include "cloud/session_identity.h"

namespace ovidra::cli {

// Runs options.command; returns the process exit code.
int RunCommand(const CliOptions& options, cloud::SessionIdentity& identity);

// Prints `result` as one compact JSON line on standard output.
void PrintResult(const Json::Value& result);
// Prints the user-facing message on standard error; returns the exit code 1.
int PrintFailure(const char* message);

// Adapter, handshake and login with USER PASSWORD from options.args, the way
// the windowed client does them; 0, or the exit code of a reported failure.
int SignIn(const CliOptions& options, cloud::SessionIdentity& identity, bool discover);

int RunWatch(const CliOptions& options, cloud::SessionIdentity& identity);

// cmd_account.cpp
int RunChangePassword(const CliOptions& options, cloud::SessionIdentity& identity);
int RunRecover(const CliOptions& options, cloud::SessionIdentity& identity);
int RunCheckVersion(const CliOptions& options, cloud::SessionIdentity& identity);
int RunFeedback(const CliOptions& options, cloud::SessionIdentity& identity);

}  // namespace ovidra::cli
