#pragma once

#include "cli/cli_options.h"
#include "cloud/session_identity.h"

#include <json/value.h>

namespace ovidra::cli {

// Runs options.command; returns the process exit code.
int RunCommand(const CliOptions& options, cloud::SessionIdentity& identity);

// Prints `result` as one compact JSON line on standard output.
void PrintResult(const Json::Value& result);
// Prints the user-facing message on standard error; returns the exit code 1.
int PrintFailure(const char* message);

}  // namespace ovidra::cli
