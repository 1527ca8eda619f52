// ovidra-cli account commands: change-password, recover, check-version and
// feedback. Each takes its already-parsed arguments.
#include <CLI/CLI.hpp>
#include <json/value.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/app_config.h"
#include "cloud/password_change.h"
#include "cli/cli_commands.h"
#include "cloud/account_input.h"
#include "cloud/account_operations.h"
#include "cloud/handshake.h"
#include "cloud/password_recovery.h"
#include "platform/adapter_info.h"
#include "platform/home_folder.h"
#include "platform/notifier.h"

namespace ovidra::cli {
namespace {

// The command's positionals (recover keeps "--answers" and its three values
// after USER, as typed).
struct AccountArgs {
    // Points at the CliOptions that main owns; it outlives every command run.
    const CliOptions* common = nullptr;
    // One entry per positional, in order. CLI11 writes into these entries through references that
    // are bound at registration.
    std::vector<std::string> args;
};

constexpr char kNetworkInfoMessage[] =
    "Fail to acquire network information, please check network and firewall setting";

// The adapter and the security handshake, as start-up does them before the
// login window; 0 or the exit code of a reported failure.
int Prepare(const AccountArgs& options, cloud::SessionIdentity& identity) {
    // Filled by ReadAdapterInfo from the adapter named by --adapter or by the environment. Its
    // address fields are copied into identity so the handshake below runs with them set.
    platform::AdapterInfo adapter;
    if (!platform::ReadAdapterInfo(platform::AdapterNameFromEnvironment(options.common->adapter), adapter))
        return PrintFailure(kNetworkInfoMessage);
    identity.mac = adapter.mac;
    identity.local_ip = adapter.ipv4;
    identity.subnet_mask = adapter.mask;
    platform::ConsoleNotifier notifier;
    const cloud::HandshakeResult result = cloud::SecurityHandshake(
        identity, notifier,
        {platform::ExecutableFolder() + "Update", app::TheAppConfig().update_location});
    // A started updater returns 0, so the caller carries on the same way as after a completed
    // handshake.
    if (result == cloud::HandshakeResult::UpdaterStarted) return 0;
    if (result != cloud::HandshakeResult::Ok) return PrintFailure(cloud::kHandshakeFailedMessage);
    return 0;
}

// Returns 2, the same value as kUsageExitCode, which main uses for a malformed command line.
int Usage(const char* usage) {
    std::fprintf(stderr, "usage: ovidra-cli %s\n", usage);
    return 2;
}

// The prompt goes to standard error so standard output carries only the JSON result.
std::string Ask(const char* prompt) {
    std::fprintf(stderr, "%s", prompt);
    std::string line;
    // End of input gives an empty string, which the caller's emptiness checks then reject.
    if (!std::getline(std::cin, line)) return {};
    // Drops a trailing carriage return so that CRLF input compares the same as LF input.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

int RunChangePassword(const AccountArgs& options, cloud::SessionIdentity& identity) {
    if (options.args.size() != 3) return Usage("change-password USER OLD NEW");
    // USER and OLD sign in; OLD is then checked a second time as the old password below.
    const Credentials credentials{options.args[0], options.args[1]};
    if (const int rc = SignIn(*options.common, credentials, Discovery::Off, identity); rc != 0)
        return rc;
    app::AppConfig& config = app::TheAppConfig();
    const std::string& new_password = options.args[2];
    // NEW is passed as both the new password and its confirmation, because the command line gives
    // it only once. The check also reads the saved_password that the config holds after sign-in.
    const cloud::PasswordInputCheck check = cloud::CheckPasswordChangeInput(
        options.args[1], new_password, new_password, config.saved_password);
    if (check != cloud::PasswordInputCheck::Ok)
        return PrintFailure(cloud::PasswordInputMessage(check));
    const cloud::PasswordChangeResult result =
        cloud::ChangeAccountPassword(identity, config.user_id, config.config_path, new_password);
    // Every outcome other than Failed stores the saved form, including outcomes that still end in
    // the failure below. Only Changed prints OK.
    if (result.outcome != cloud::PasswordChangeOutcome::Failed)
        config.saved_password = result.saved_form;
    if (result.outcome != cloud::PasswordChangeOutcome::Changed)
        return PrintFailure(cloud::kChangePasswordFailed);
    Json::Value out;
    out["status"] = "OK";
    out["message"] = cloud::kChangePasswordOk;
    PrintResult(out);
    return 0;
}

// recover USER [--answers ANSWER NEW CONFIRM]: the answer is to the first
// security question; without --answers each is asked on the terminal.
int RunRecover(const AccountArgs& options, cloud::SessionIdentity& identity) {
    const auto& args = options.args;
    // Exactly five entries count as given: {"bob", "--answers", "a", "p1", "p1"}. A lone {"bob"}
    // means ask on the terminal; any other shape is a usage error.
    const bool given = args.size() == 5 && args[1] == "--answers";
    if (args.size() != 1 && !given) return Usage("recover USER [--answers ANSWER NEW CONFIRM]");
    const std::string& user = args[0];
    // The user name pattern is checked before any network step.
    if (!cloud::MatchesRecoveryUserPattern(user)) return PrintFailure(cloud::kRecoverUserFormat);
    if (const int rc = Prepare(options, identity); rc != 0) return rc;

    cloud::RecoveryState state;
    // The first step fills state with the ids of two security questions, which later steps use.
    cloud::RecoveryOutcome outcome = cloud::RecoverStep1(identity, user, state);
    if (outcome != cloud::RecoveryOutcome::Ok)
        return PrintFailure(RecoveryMessage(cloud::RecoveryStep::User, outcome).c_str());
    // Defaults to the first question, which is the one that an --answers ANSWER replies to.
    int question = state.question1;
    std::string answer, password, confirm;
    if (given) {
        answer = args[2];
        password = args[3];
        confirm = args[4];
    } else {
        std::fprintf(stderr, "1. %s\n2. %s\n", cloud::SecurityQuestionText(state.question1),
                     cloud::SecurityQuestionText(state.question2));
        // Only an exact "2" picks the second question; anything else, an empty line included,
        // keeps the first.
        if (Ask("Question (1 or 2): ") == "2") question = state.question2;
        answer = Ask("Answer: ");
    }
    // An empty answer is refused before the answer is sent.
    if (answer.empty()) return PrintFailure(cloud::kRecoverAnswerEmpty);
    outcome = cloud::RecoverStep2(identity, question, answer, state);
    if (outcome != cloud::RecoveryOutcome::Ok)
        return PrintFailure(RecoveryMessage(cloud::RecoveryStep::Question, outcome).c_str());
    // On the terminal, the new password is asked for only after the service has accepted the
    // answer.
    if (!given) {
        password = Ask("New password: ");
        confirm = Ask("Confirm password: ");
    }
    // The checks run in a fixed order: empty password, its pattern, empty confirmation, then
    // mismatch. Only the first failing check is reported.
    if (password.empty()) return PrintFailure(cloud::kRecoverPasswordEmpty);
    if (!cloud::MatchesRecoveryPasswordPattern(password))
        return PrintFailure(cloud::kRecoverPasswordFormat);
    if (confirm.empty()) return PrintFailure(cloud::kRecoverConfirmEmpty);
    if (confirm != password) return PrintFailure(cloud::kRecoverMismatch);
    outcome = cloud::RecoverStep3(identity, state, password);
    // The message is built for success as well as failure; on success it is printed as the
    // result's message.
    const std::string message = RecoveryMessage(cloud::RecoveryStep::Password, outcome);
    if (outcome != cloud::RecoveryOutcome::Ok) return PrintFailure(message.c_str());
    Json::Value out;
    out["status"] = "OK";
    out["message"] = message;
    PrintResult(out);
    return 0;
}

int RunCheckVersion(const AccountArgs& options, cloud::SessionIdentity& identity) {
    // check-version takes no positionals; its parse binds none.
    if (!options.args.empty()) return Usage("check-version");
    if (const int rc = Prepare(options, identity); rc != 0) return rc;
    const cloud::VersionCheckResult result =
        cloud::CheckVersion(identity, OVIDRA_VERSION_MAJOR, OVIDRA_VERSION_MINOR);
    if (result.result == cloud::VersionCheck::Failed)
        return PrintFailure(cloud::kVersionCheckFailedMessage);
    Json::Value out;
    // The enum's numeric value, so a reader has to match it against VersionCheck.
    out["result"] = static_cast<int>(result.result);
    out["version"] = cloud::ClientVersionText(OVIDRA_VERSION_MAJOR, OVIDRA_VERSION_MINOR);
    // A latest client gets a message; any other non-failed result gets the update location
    // instead.
    if (result.result == cloud::VersionCheck::Latest)
        out["message"] = cloud::kLatestVersionMessage;
    else
        out["updateLocation"] = result.update_location;
    PrintResult(out);
    return 0;
}

int RunFeedback(const AccountArgs& options, cloud::SessionIdentity& identity) {
    if (options.args.size() != 3) return Usage("feedback USER PASSWORD TEXT");
    // The text is cut to kFeedbackMaxChars UTF-16 units before the empty check. Empty text
    // therefore fails before any sign-in or network work.
    const std::string text = app::CutToUtf16Units(options.args[2], cloud::kFeedbackMaxChars);
    if (text.empty()) return PrintFailure(cloud::kFeedbackEmpty);
    const Credentials credentials{options.args[0], options.args[1]};
    if (const int rc = SignIn(*options.common, credentials, Discovery::Off, identity); rc != 0)
        return rc;
    if (cloud::SubmitFeedback(identity, app::TheAppConfig().user_id, text) !=
        cloud::FeedbackOutcome::Ok)
        return PrintFailure(cloud::kFeedbackFailed);
    Json::Value out;
    out["status"] = "OK";
    out["message"] = cloud::kFeedbackOk;
    PrintResult(out);
    return 0;
}

}  // namespace

// Registers the fixed-positional commands from a table, then recover separately, because its
// --answers takes a group of three values.
void AddAccountCommands(CLI::App& app, const CliOptions& common, CommandList& commands) {
    using Runner = int (*)(const AccountArgs&, cloud::SessionIdentity&);
    struct Command {
        const char* name;
        const char* description;
        std::vector<const char*> positionals;
        Runner run;
    };
    const Command table[] = {
        {"change-password", "Changes the account's password.", {"USER", "OLD", "NEW"},
         RunChangePassword},
        {"check-version", "Asks the service whether a newer client exists.", {}, RunCheckVersion},
        {"feedback", "Sends feedback text to the service.", {"USER", "PASSWORD", "TEXT"},
         RunFeedback},
    };
    for (const Command& c : table) {
        CLI::App* sub = AddSubcommand(app, c.name, c.description);
        // Shared ownership keeps the bound storage alive after this function returns, since both
        // CLI11's bindings and the run lambda refer to it.
        auto args = std::make_shared<AccountArgs>();
        args->common = &common;
        // Sized before any add_option takes references to its elements. Growing it afterwards
        // could move the elements and leave CLI11 writing to freed storage.
        args->args.resize(c.positionals.size());
        for (std::size_t i = 0; i < c.positionals.size(); ++i)
            sub->add_option(c.positionals[i], args->args[i])->required();
        // Copied out because table is local to this function; the lambda keeps only the pointer.
        const Runner run = c.run;
        commands.push_back(
            {sub, [args, run](cloud::SessionIdentity& identity) { return run(*args, identity); }});
    }

    CLI::App* recover = AddSubcommand(
        app, "recover",
        "Resets a forgotten password through the security questions (asked on the terminal "
        "without --answers).");
    // Held by shared_ptr for the same reason as args above: CLI11 writes into them after
    // registration.
    auto user = std::make_shared<std::string>();
    auto answers = std::make_shared<std::vector<std::string>>();
    recover->add_option("USER", *user, "the account's user name")->required();
    // --answers takes exactly three values; any other count is a parse error.
    recover->add_option("--answers", *answers, "ANSWER (to the first question), NEW, CONFIRM")
        ->expected(3);
    // common is captured by reference; it is main's CliOptions, which outlives the run.
    commands.push_back({recover, [&common, user, answers](cloud::SessionIdentity& identity) {
                            AccountArgs args;
                            args.common = &common;
                            args.args = {*user};
                            // Rebuilds the five-entry shape that RunRecover checks for, e.g.
                            // {"bob", "--answers", "a", "p1", "p1"}.
                            if (!answers->empty()) {
                                args.args.push_back("--answers");
                                args.args.insert(args.args.end(), answers->begin(), answers->end());
                            }
                            return RunRecover(args, identity);
                        }});
}

}  // namespace ovidra::cli
