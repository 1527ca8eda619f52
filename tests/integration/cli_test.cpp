// The headless client against a separately started stand-in process, as a
// script would use them: ovidra-sim prints its addresses, ovidra-cli talks to
// them through --connect-to over HTTPS and HTTP.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cloud/json_util.h"
#include "support/pulse_server.h"
#include "support/stand_in.h"

namespace ovidra {
namespace {

// ovidra-sim in a child process, stopped with SIGTERM at the end.
class SimProcess {
public:
    bool Start(std::vector<std::string> args = {}) {
        int out[2];
        if (pipe(out) != 0) return false;
        // args is taken by copy, so putting the program path first as argv[0] and taking pointers
        // into its strings stays valid through execv.
        args.insert(args.begin(), OVIDRA_SIM_PATH);
        // The argument array is built before fork, so the child only has to call dup2, close,
        // execv and _exit.
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        m_Pid = fork();
        // In the child, standard output becomes the pipe's write end. Both original descriptors
        // are then closed, so only standard output holds the pipe.
        if (m_Pid == 0) {
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            close(out[1]);
            execv(OVIDRA_SIM_PATH, argv.data());
            // Reached only when execv fails; 127 is the code a shell gives for a command it could
            // not run, and _exit skips atexit handlers and the stdio buffers copied by fork.
            _exit(127);
        }
        // The parent closes its copy of the write end; while it stays open, fgets would never see
        // end-of-file after the child exits.
        close(out[1]);
        m_Out = fdopen(out[0], "r");
        std::array<char, 512> line{};
        // "cloud https://127.0.0.1:PORT" and "cloud http://127.0.0.1:PORT".
        auto port_after = [](const char* text, const char* prefix) {
            const char* at = std::strstr(text, prefix);
            // atoi stops at the first non-digit, so the trailing newline is ignored. A missing
            // prefix gives 0, which leaves that port unset.
            return at ? std::atoi(at + std::strlen(prefix)) : 0;
        };
        while (m_Out && fgets(line.data(), line.size(), m_Out)) {
            if (int p = port_after(line.data(), "cloud https://127.0.0.1:")) https_port = p;
            if (int p = port_after(line.data(), "cloud http://127.0.0.1:")) http_port = p;
            // Both ports are needed, so a line carrying only one of them keeps the loop reading.
            if (https_port && http_port) return true;
        }
        return false;
    }
    // Sends SIGTERM, then waitpid reaps the child before the pipe's read end is closed. When Start
    // was never called, m_Pid is -1 and no signal is sent.
    ~SimProcess() {
        if (m_Pid > 0) {
            kill(m_Pid, SIGTERM);
            int status = 0;
            waitpid(m_Pid, &status, 0);
        }
        if (m_Out) fclose(m_Out);
    }
    // The next line of its standard output ("" once it has ended).
    std::string ReadLine() {
        std::array<char, 4096> line{};
        // fgets keeps at most 4095 characters, so a longer line comes back in pieces over several
        // calls.
        if (!m_Out || !fgets(line.data(), line.size(), m_Out)) return "";
        return line.data();
    }
    // Set by Start from the sim's address lines, and 0 until found.
    int https_port = 0, http_port = 0;

private:
    pid_t m_Pid = -1;
    FILE* m_Out = nullptr;
};

// Outcome of one shell command. exit_code stays -1 when the shell could not be started or the
// command did not exit normally.
struct CliRun {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// Runs `command` through the shell: its standard output and exit code.
CliRun RunShell(const std::string& command) {
    CliRun run;
    // popen runs the command through the shell. Only standard output comes through the pipe;
    // standard error goes wherever the command line sends it.
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return run;
    std::array<char, 4096> chunk{};
    std::size_t got;
    // fread repeats until it returns 0, so the whole output is collected before pclose waits for
    // the shell.
    while ((got = fread(chunk.data(), 1, chunk.size(), pipe)) > 0)
        run.out.append(chunk.data(), got);
    const int status = pclose(pipe);
    // pclose gives a waitpid status, and a command ended by a signal reports -1 rather than a
    // code.
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// `env` is put before the command, as a shell takes "NAME=value command".
CliRun RunCli(const std::string& args, const std::string& env = "") {
    // Standard error goes to a file in a fresh temporary folder and is read back after the command
    // ends, keeping the two streams apart in CliRun.
    test::TempFolder folder;
    const std::string err_path = folder.Dir() + "stderr";
    // With an empty env the command starts with a space, which the shell ignores. For example, env
    // "OVIDRA_LOG=debug" gives "OVIDRA_LOG=debug <cli path> ARGS 2><folder>stderr".
    CliRun run = RunShell(env + " " + std::string(OVIDRA_CLI_PATH) + " " + args + " 2>" + err_path);
    std::ifstream err(err_path);
    run.err.assign(std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>());
    return run;
}

// Each test gets its own ovidra-sim process, started in SetUp, and one home folder shared by every
// CLI run in that test. State the sim keeps therefore carries from one command to the next within
// a test.
class CliAgainstSim : public ::testing::Test {
protected:
    // The ASSERT in SetUp stops the test before its body if the sim did not print both addresses.
    void SetUp() override { ASSERT_TRUE(m_Sim.Start()); }
    // The CLI names cloud.test as its service host, and --connect-to sends cloud.test's port 443
    // to the sim's HTTPS port on loopback.
    std::string Https() const {
        return "--home " + m_Home.Dir() +
               " --service-host cloud.test --connect-to cloud.test:443:127.0.0.1:" +
               std::to_string(m_Sim.https_port);
    }
    // Like Https(), but with --scheme http and port 80 mapped to the sim's HTTP listener.
    std::string Http() const {
        return "--home " + m_Home.Dir() +
               " --scheme http --service-host cloud.test --connect-to cloud.test:80:127.0.0.1:" +
               std::to_string(m_Sim.http_port);
    }
    // Uses EXPECT rather than ASSERT, so a bad answer is reported with its text and the caller
    // goes on with a null value whose members read as empty.
    static Json::Value Parse(const CliRun& run) {
        Json::Value v;
        EXPECT_TRUE(cloud::ParseJson(run.out, v)) << run.out;
        return v;
    }
    SimProcess m_Sim;
    test::TempFolder m_Home;
};

TEST_F(CliAgainstSim, HandshakeOverHttpsAndHttp) {
    // The same handshake runs once per scheme, and SCOPED_TRACE names the options in any failure.
    for (const std::string& options : {Https(), Http()}) {
        SCOPED_TRACE(options);
        const CliRun run = RunCli(options + " handshake");
        ASSERT_EQ(run.exit_code, 0);
        const Json::Value out = Parse(run);
        // keyValue has four characters. The service modulus must be 256 hex digits, which is 1024
        // bits, and 010001 is the exponent 65537 in hex.
        EXPECT_EQ(cloud::StringMember(out, "keyValue").size(), 4u);
        EXPECT_FALSE(cloud::StringMember(out, "tm").empty());
        EXPECT_EQ(cloud::StringMember(out, "serviceExponent"), "010001");
        EXPECT_EQ(cloud::StringMember(out, "serviceModulus").size(), 256u);
    }
}

TEST_F(CliAgainstSim, LoginDevicesAndWatch) {
    CliRun run = RunCli(Https() + " login demo demo1234");
    ASSERT_EQ(run.exit_code, 0);
    EXPECT_FALSE(cloud::StringMember(Parse(run), "token").empty());
    // A wrong password only has to give a nonzero exit, not any particular code.
    EXPECT_NE(RunCli(Https() + " login demo wrong-password").exit_code, 0);

    // The common options may follow the command as well.
    run = RunCli("devices demo demo1234 " + Https());
    ASSERT_EQ(run.exit_code, 0);
    const Json::Value cameras = Parse(run)["cameras"];
    ASSERT_TRUE(cameras.isArray());
    // The default sim lists at least two cameras, and --all below opens a session to each one.
    ASSERT_GE(cameras.size(), 2u);

    // --frames 20 asks each session for at least 20 frames, and --timeout 60 bounds the wait.
    // Every session must reach 20 frames and close with a closedStatus of 0.
    run = RunCli(Https() + " watch demo demo1234 --all --frames 20 --timeout 60");
    ASSERT_EQ(run.exit_code, 0) << run.out;
    const Json::Value sessions = Parse(run)["sessions"];
    ASSERT_TRUE(sessions.isArray());
    std::set<int> routes;
    for (const Json::Value& s : sessions) {
        EXPECT_GE(s["frames"].asInt(), 20);
        EXPECT_EQ(s["closedStatus"].asInt(), 0);
        routes.insert(s["route"].asInt());
    }
    // At least two distinct route numbers show the sessions did not all go the same way.
    EXPECT_GE(routes.size(), 2u);
}

// Headless recording and snapshots land in the day folders below --folder,
// and the files printed are the files on disk.
TEST_F(CliAgainstSim, RecordAndSnapshotPrintTheFilesWritten) {
    // A separate temporary folder for the output, so written files land apart from the CLI home.
    test::TempFolder folder;
    // The leading space lets this be appended straight after the command name. The same arguments
    // serve both record and snapshot.
    const std::string camera = " demo demo1234 3f9a2c71d04e8b15 --folder " + folder.Dir();
    CliRun run = RunCli(Https() + " record" + camera + " --seconds 2");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    Json::Value out = Parse(run);
    EXPECT_EQ(out["sid"].asString(), "3f9a2c71d04e8b15");
    ASSERT_EQ(out["files"].size(), 1u) << run.out;
    const Json::Value recording = out["files"][0];
    const std::string mp4 = recording["path"].asString();
    // rfind at position 0 is a starts-with test: the file must lie under the "demo" folder inside
    // --folder.
    EXPECT_EQ(mp4.rfind(folder.Dir() + "demo/", 0), 0u) << mp4;
    // 21 is the length of "-" plus the 16-character sid plus ".mp4", so the name must end with the
    // sid and the extension.
    EXPECT_EQ(mp4.substr(mp4.size() - 21), "-3f9a2c71d04e8b15.mp4");
    // The size reported in the JSON must match the file on disk.
    EXPECT_EQ(recording["bytes"].asUInt64(), std::filesystem::file_size(mp4));
    // How many frames two seconds give depends on the machine's load; each
    // frame lasts one timeGap (40 ms) of the file's time line.
    const int64_t frames = recording["frames"].asInt64();
    EXPECT_GT(frames, 0);
    // For example, 50 frames at 40 ms give a durationMs of 2000, so any value from 1999 to 2001
    // passes.
    EXPECT_NEAR(recording["durationMs"].asInt64(), frames * 40, 1) << run.out;

    run = RunCli(Https() + " snapshot" + camera);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    out = Parse(run);
    ASSERT_EQ(out["files"].size(), 1u) << run.out;
    const Json::Value snapshot = out["files"][0];
    const std::string bmp = snapshot["path"].asString();
    EXPECT_EQ(bmp.substr(bmp.size() - 21), "-3f9a2c71d04e8b15.bmp");
    const uint64_t width = snapshot["width"].asUInt64(), height = snapshot["height"].asUInt64();
    EXPECT_GT(width, 0u);
    // A 24-bit bitmap takes three bytes per pixel plus the 54-byte file and info headers. For 640
    // by 480 that is 921654 bytes, both as reported and on disk.
    EXPECT_EQ(snapshot["bytes"].asUInt64(), width * height * 3 + 54);
    EXPECT_EQ(std::filesystem::file_size(bmp), width * height * 3 + 54);
    // The success line is on standard error, read from the file that RunCli collects.
    EXPECT_NE(run.err.find("Video capture saved successfully"), std::string::npos) << run.err;

    // A folder that cannot be made: the failure, not a success.
    std::ofstream(folder.Dir() + "plain-file") << "x";
    run = RunCli(Https() + " snapshot demo demo1234 3f9a2c71d04e8b15 --folder " + folder.Dir() +
                 "plain-file");
    // Exit 1 marks a failure while running, as opposed to the exit 2 that command-line mistakes
    // get below.
    EXPECT_EQ(run.exit_code, 1);
    // Nothing appears on standard output, so a script reading the JSON sees no files for a failed
    // save.
    EXPECT_TRUE(run.out.empty()) << run.out;
    EXPECT_EQ(run.err.find("saved successfully"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("Failed to save video capture"), std::string::npos) << run.err;
}

// Device audio to the default sink and talk-back from a generated tone,
// through a PulseAudio server of the test's own.
TEST_F(CliAgainstSim, ListenAndTalkMoveSoundThroughPulseAudio) {
    test::PulseServer pulse;
    // The test is skipped, not failed, when the machine cannot start a PulseAudio server; Reason
    // says why.
    if (!pulse.Start()) GTEST_SKIP() << "no PulseAudio server: " << pulse.Reason();
    const std::string camera = " demo demo1234 3f9a2c71d04e8b15";
    CliRun run = RunCli(Https() + " listen" + camera + " --seconds 3");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    Json::Value out = Parse(run);
    EXPECT_EQ(out["sid"].asString(), "3f9a2c71d04e8b15");
    EXPECT_EQ(out["codec"].asString(), "speex");
    EXPECT_EQ(out["sampleRate"].asInt(), 8000);
    // Sound starts after 8 payloads; the device takes them at its own pace.
    EXPECT_GE(out["framesDecoded"].asInt(), 8);
    EXPECT_GE(out["bytesPlayed"].asInt(), 3200);
    // bytesPlayed must be a whole multiple of 3200: 6400 passes and 4800 fails.
    EXPECT_EQ(out["bytesPlayed"].asInt() % 3200, 0);

    run = RunCli(Https() + " talk" + camera + " --seconds 2 --tone 1000");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    out = Parse(run);
    EXPECT_EQ(out["codec"].asString(), "speex");
    // --seconds 2 with --tone 1000 must send at least 8 packets, and toneHz reports the tone that
    // was asked for.
    EXPECT_GE(out["packetsSent"].asInt(), 8);
    EXPECT_EQ(out["toneHz"].asDouble(), 1000.0);
}

// The client's console lines are debug lines: shown when asked for, with the
// camera's sid on a session's lines, and otherwise only warnings and errors.
TEST_F(CliAgainstSim, DebugLinesShowOnlyWhenAsked) {
    // env goes before the command and option after it; debug says whether the debug lines must
    // appear.
    struct Case {
        const char* env;
        const char* option;
        bool debug;
    };
    // The default run and OVIDRA_LOG=error show no debug lines, while OVIDRA_LOG=debug or
    // --verbose show them.
    const Case cases[] = {
        {"", "", false},
        {"OVIDRA_LOG=debug", "", true},
        {"", " --verbose", true},
        {"OVIDRA_LOG=error", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.env) + c.option);
        // --frames 5 keeps each run short while still opening sessions that print the lines
        // checked below.
        const CliRun run =
            RunCli(Https() + " watch demo demo1234 --all --frames 5 --timeout 60" + c.option, c.env);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        // Both marker lines are debug output, so each must appear exactly when c.debug is set and
        // be absent otherwise.
        const bool keep_alive_line = run.err.find("] go to the Ctrl_TCP().") != std::string::npos;
        EXPECT_EQ(keep_alive_line, c.debug) << run.err;
        EXPECT_EQ(run.err.find("m_FrameList IIIII!") != std::string::npos, c.debug) << run.err;
    }
}

// Malformed command lines are refused before anything is sent: nothing
// listens on the mapped port, so a command that ran would fail with 1.
TEST(CliCommandLine, MistakesAreRefusedWithAMessageAndExitTwo) {
    test::TempFolder home;
    const std::string common = "--home " + home.Dir() +
                               " --service-host cloud.test --connect-to cloud.test:443:127.0.0.1:1";
    // message is matched as a substring of standard error.
    struct Case {
        const char* args;
        const char* message;  // part of the line on standard error
    };
    // Unknown options are caught before the command, after it and after its positional arguments.
    // --timeout-s 0 must still be reported as --timeout, and 20240301-24 fails the YYYYMMDD-HH
    // check with an hour of 24.
    const Case cases[] = {
        {"watch --bogus 1", "--bogus"},
        {"watch demo demo1234 00000000000000a1 --bogus 1", "not expected: --bogus 1"},
        {"--bogus handshake", "--bogus"},
        {"login demo demo1234 stray", "not expected: stray"},
        {"handshake stray", "not expected: stray"},
        {"devices demo", "PASSWORD is required"},
        {"bogus-command", "bogus-command"},
        {"", "A subcommand is required"},
        {"watch demo demo1234", "SID or --all is required"},
        {"watch demo demo1234 00000000000000a1 --all", "excludes"},
        {"watch demo demo1234 --all --frames many", "--frames"},
        {"watch demo demo1234 --all --frames -1", "--frames"},
        {"watch demo demo1234 --all --timeout 0", "--timeout"},
        {"watch demo demo1234 --all --timeout-s 0", "--timeout"},
        {"watch demo demo1234 --all --seconds", "--seconds"},
        {"watch demo demo1234 --all --shown -1", "--shown"},
        {"watch demo demo1234 --all --shown some", "--shown"},
        {"record demo demo1234 3f9a2c71d04e8b15", "--seconds is required"},
        {"record demo demo1234 3f9a2c71d04e8b15 --seconds 0", "--seconds"},
        {"snapshot demo demo1234", "SID is required"},
        {"snapshot demo demo1234 3f9a2c71d04e8b15 --seconds 5", "--seconds"},
        {"--scheme ftp handshake", "--scheme"},
        {"playback demo demo1234 3f9a2c71d04e8b15", "--date is required"},
        {"playback demo demo1234 3f9a2c71d04e8b15 --date 2024-03-01", "YYYYMMDD-HH"},
        {"playback demo demo1234 3f9a2c71d04e8b15 --date 20240301-24", "YYYYMMDD-HH"},
        {"playback demo demo1234 3f9a2c71d04e8b15 --date 20240301-08 --jump -1", "--jump"},
        {"playback demo demo1234 3f9a2c71d04e8b15 --date 20240301-08 --frames 0", "--frames"},
        {"recordings demo demo1234", "SID is required"},
        {"handshake --scheme", "--scheme"},
    };
    // Every malformed line must exit 2, print nothing on standard output, name the problem and
    // point at --help.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const CliRun run = RunCli(common + " " + c.args);
        EXPECT_EQ(run.exit_code, 2);
        EXPECT_TRUE(run.out.empty()) << run.out;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("--help"), std::string::npos) << run.err;
    }
}

// Help goes to standard output with exit 0, and every listed word must appear in it.
TEST(CliCommandLine, HelpForTheToolAndEachCommand) {
    struct Case {
        const char* args;
        std::vector<const char*> mentions;
    };
    const Case cases[] = {
        {"--help",
         {"Usage: ovidra-cli", "handshake", "login", "devices", "watch", "--connect-to",
          "--embedded-sim", "--verbose"}},
        {"handshake --help", {"Usage: ovidra-cli handshake"}},
        {"login --help", {"Usage: ovidra-cli login", "USER", "PASSWORD"}},
        {"devices -h", {"Usage: ovidra-cli devices", "USER", "PASSWORD"}},
        {"watch --help",
         {"Usage: ovidra-cli watch", "SID", "--all", "--frames", "--seconds", "--timeout",
          "--shown"}},
        {"playback --help",
         {"Usage: ovidra-cli playback", "SID", "--date", "YYYYMMDD-HH", "--jump", "--frames"}},
        {"recordings --help", {"Usage: ovidra-cli recordings", "SID"}},
        {"record --help", {"Usage: ovidra-cli record", "SID", "--seconds", "--folder"}},
        {"snapshot --help", {"Usage: ovidra-cli snapshot", "SID", "--folder"}},
        {"listen --help", {"Usage: ovidra-cli listen", "SID", "--seconds"}},
        {"talk --help", {"Usage: ovidra-cli talk", "SID", "--seconds", "--tone"}},
        // Help wins over a missing argument.
        {"watch demo --help", {"Usage: ovidra-cli watch"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        // No --home or service options are passed, so help must work without them.
        const CliRun run = RunCli(c.args);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        for (const char* mention : c.mentions)
            EXPECT_NE(run.out.find(mention), std::string::npos) << mention << "\n" << run.out;
    }
}

// Each camera command changes the stand-in process's fixture, so the next
// command (a new process) sees the change.
TEST_F(CliAgainstSim, CameraCommandsChangeTheService) {
    // door and living hold the account, password and sid with a leading space, ready for the
    // camera commands.
    const std::string door = " demo demo1234 a70e5b2d9c18f364";
    const std::string living = " demo demo1234 3f9a2c71d04e8b15";
    // The C++ text holds a backslash before the space, so the shell passes "Porch 门廊" as a single
    // argument.
    CliRun run = RunCli(Https() + " rename" + door + " Porch\\ 门廊");
    ASSERT_EQ(run.exit_code, 0) << run.out;
    EXPECT_EQ(cloud::StringMember(Parse(run), "status"), "OK");
    run = RunCli(Https() + " led" + living + " off");
    ASSERT_EQ(run.exit_code, 0) << run.out;
    // The led command answers with the camera's record, so its ledStatus can be checked right
    // away.
    EXPECT_EQ(Parse(run)["camera"]["ledStatus"].asInt(), 0);
    run = RunCli(Https() + " voice" + living + " on");
    ASSERT_EQ(run.exit_code, 0);
    run = RunCli(Https() + " alarm" + door + " on");
    ASSERT_EQ(run.exit_code, 0);
    run = RunCli(Https() + " alarm-time" + door + " 0 8");
    ASSERT_EQ(run.exit_code, 0) << run.out;
    EXPECT_EQ(Parse(run)["camera"]["alarmStartTime"].asInt(), 0);
    // A new CLI process reads the list back, so the changes must have been kept by the sim, not by
    // the earlier CLI runs.
    run = RunCli(Https() + " devices demo demo1234");
    ASSERT_EQ(run.exit_code, 0);
    for (const Json::Value& camera : Parse(run)["cameras"]) {
        if (camera["sid"].asString() == "a70e5b2d9c18f364") {
            EXPECT_EQ(camera["name"].asString(), "Porch 门廊");
            EXPECT_EQ(camera["alarmStatus"].asInt(), 1);
            EXPECT_EQ(camera["alarmEndTime"].asInt(), 8);
        }
        if (camera["sid"].asString() == "3f9a2c71d04e8b15") {
            EXPECT_EQ(camera["ledStatus"].asInt(), 0);
        }
    }

    run = RunCli(Https() + " bind" + door + " family");
    ASSERT_EQ(run.exit_code, 0) << run.out;
    EXPECT_EQ(Parse(run)["users"].size(), 2u);
    // Binding the same user a second time fails, and so does binding the name "ab".
    EXPECT_NE(RunCli(Https() + " bind" + door + " family").exit_code, 0);  // REPEAT
    EXPECT_NE(RunCli(Https() + " bind" + door + " ab").exit_code, 0);     // pattern
    run = RunCli(Https() + " bound-users" + door);
    ASSERT_EQ(run.exit_code, 0);
    // The first bound user must show initialize "Yes".
    EXPECT_EQ(Parse(run)["users"][0]["initialize"].asString(), "Yes");
    ASSERT_EQ(RunCli(Https() + " unbind" + door + " family").exit_code, 0);
    // A 31-character name is refused.
    EXPECT_NE(RunCli(Https() + " rename" + door + " " + std::string(31, 'x')).exit_code, 0);

    run = RunCli(Https() + " delete" + door);
    ASSERT_EQ(run.exit_code, 0) << run.out;
    // delete answers with listed false, and a second delete fails because the camera is gone from
    // the list.
    EXPECT_FALSE(Parse(run)["listed"].asBool());
    EXPECT_NE(RunCli(Https() + " delete" + door).exit_code, 0);  // no longer listed
}

// The common options that reach `sim` over HTTPS.
std::string ServiceOptions(const test::TempFolder& home, const SimProcess& sim) {
    // The same options as CliAgainstSim::Https, for tests that start their own sim with other
    // arguments.
    return "--home " + home.Dir() +
           " --service-host cloud.test --connect-to cloud.test:443:127.0.0.1:" +
           std::to_string(sim.https_port);
}

// ovidra-sim --cameras N: the demo account lists N online cameras, each with
// a name of its own, over more than one route, and they play.
TEST(CliWall, SimGivesTheDemoAccountAWallThatPlays) {
    SimProcess sim;
    // --cameras 12 asks the sim for twelve cameras on the demo account.
    ASSERT_TRUE(sim.Start({"--cameras", "12"}));
    test::TempFolder home;
    const std::string service = ServiceOptions(home, sim);
    CliRun run = RunCli(service + " devices demo demo1234");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    Json::Value out;
    ASSERT_TRUE(cloud::ParseJson(run.out, out)) << run.out;
    const Json::Value& cameras = out["cameras"];
    ASSERT_EQ(cameras.size(), 12u) << run.out;
    std::set<std::string> names;
    for (const Json::Value& camera : cameras) {
        // Every camera must have status 1, and the set of names must reach twelve, so no two
        // cameras share a name.
        EXPECT_EQ(camera["status"].asInt(), 1) << camera.toStyledString();
        names.insert(camera["name"].asString());
    }
    EXPECT_EQ(names.size(), 12u);

    // Each of the twelve sessions must reach ten frames within 120 s, and the sessions must use at
    // least three routes.
    run = RunCli(service + " watch demo demo1234 --all --frames 10 --timeout 120");
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    ASSERT_TRUE(cloud::ParseJson(run.out, out)) << run.out;
    ASSERT_EQ(out["sessions"].size(), 12u);
    std::set<int> routes;
    for (const Json::Value& s : out["sessions"]) {
        EXPECT_GE(s["frames"].asInt(), 10) << s.toStyledString();
        routes.insert(s["route"].asInt());
    }
    EXPECT_GE(routes.size(), 3u);
}

// Sessions past --shown receive but decode nothing; the run reports its peak
// threads and CPU time.
TEST(CliWall, HiddenSessionsDecodeNothing) {
    SimProcess sim;
    // Six cameras with --shown 2: sessions 0 and 1 are shown, while sessions 2 to 5 are hidden.
    ASSERT_TRUE(sim.Start({"--cameras", "6"}));
    test::TempFolder home;
    const std::string service = ServiceOptions(home, sim);
    const CliRun run =
        RunCli(service + " watch demo demo1234 --all --shown 2 --frames 30 --timeout 120");
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    Json::Value out;
    ASSERT_TRUE(cloud::ParseJson(run.out, out)) << run.out;
    ASSERT_EQ(out["sessions"].size(), 6u);
    for (Json::ArrayIndex i = 0; i < out["sessions"].size(); ++i) {
        const Json::Value& s = out["sessions"][i];
        SCOPED_TRACE(s.toStyledString());
        // Session order matters here: shown is true exactly for the first two indices.
        EXPECT_EQ(s["shown"].asBool(), i < 2);
        if (i < 2) {
            EXPECT_GE(s["frames"].asInt(), 30);
            EXPECT_GE(s["decoded"].asInt(), 30);
        } else {
            EXPECT_EQ(s["frames"].asInt(), 0);
            EXPECT_EQ(s["decoded"].asInt(), 0);
            EXPECT_NE(s["status"].asInt(), 3);
        }
    }
    // The process's own threads at least: main, sessions, timers.
    EXPECT_GT(out["threads"].asInt(), 6);
    // cpu_ms must be positive, so the run does report its own CPU time.
    EXPECT_GT(out["cpu_ms"].asInt64(), 0);
}

// With --faults the stand-in prints, with its time, each fault it puts on a
// camera, a relay or the service, and each lift.
TEST(CliWall, SimPrintsEachFaultItAppliesAndLifts) {
    SimProcess sim;
    // --fault-period 1, --faults-after 0 and --faults-for 1 give one round of faults that starts
    // at once. The sim's output pipe stays open for ReadLine.
    ASSERT_TRUE(sim.Start({"--cameras", "6", "--faults", "--fault-period", "1", "--faults-after",
                           "0", "--faults-for", "1"}));
    // These are the eight fault kinds, and the loop below ends once every one of them has been
    // lifted.
    const std::set<std::string> kinds = {"drop-mid-frame",   "close-message", "reorder-pieces",
                                         "oversized-length", "stall",         "relay-cut",
                                         "cloud-status-500", "cloud-slow"};
    std::set<std::string> applied, lifted;
    // One round, then the schedule is over; the lines come within the period.
    while (lifted.size() < kinds.size()) {
        // ReadLine blocks until the sim prints. An empty string means its output ended before all
        // kinds were lifted.
        const std::string line = sim.ReadLine();
        ASSERT_FALSE(line.empty()) << "the stand-in ended; lifted " << lifted.size();
        const std::size_t at = line.find(" fault ");
        // Lines without " fault " are other sim output and are skipped.
        if (at == std::string::npos) continue;
        // "2026-12-13T13:40:01.123Z +0.0s fault applied stall round 0 cameras ..."
        EXPECT_EQ(line[4], '-') << line;
        EXPECT_EQ(line.substr(at - 1, 1), "s") << line;
        // 7 is the length of " fault ", so rest begins with "applied " or "lifted ".
        std::string rest = line.substr(at + 7);
        const bool on = rest.rfind("applied ", 0) == 0;
        ASSERT_TRUE(on || rest.rfind("lifted ", 0) == 0) << line;
        // Dropping the first word leaves the kind first. For example, "applied stall round 0
        // cameras ..." becomes "stall round 0 cameras ...", whose kind is "stall".
        rest = rest.substr(rest.find(' ') + 1);
        const std::string kind = rest.substr(0, rest.find(' '));
        EXPECT_TRUE(kinds.count(kind)) << line;
        EXPECT_NE(rest.find("round 0"), std::string::npos) << line;
        // The two cloud-* kinds act on the service and name no cameras; every other kind must list
        // them.
        const bool on_cameras = kind != "cloud-status-500" && kind != "cloud-slow";
        EXPECT_EQ(rest.find(" cameras ") != std::string::npos, on_cameras) << line;
        if (on) {
            applied.insert(kind);
        } else {
            // A lift must follow an apply of the same kind.
            EXPECT_TRUE(applied.count(kind)) << "lifted before applied: " << line;
            lifted.insert(kind);
        }
    }
    // Every kind was both applied and lifted in this one round.
    EXPECT_EQ(applied, kinds);
}

// --report-every: one line of figures per interval on standard error and one
// for the end; the result tells each session's state for a soak to judge.
TEST(CliWall, WatchReportsEveryInterval) {
    SimProcess sim;
    ASSERT_TRUE(sim.Start({"--cameras", "4"}));
    test::TempFolder home;
    // --shown 0 leaves every session hidden and --seconds 4 bounds the run, while --report-every 1
    // asks for a report each second.
    const CliRun run = RunCli(ServiceOptions(home, sim) +
                              " watch demo demo1234 --all --shown 0 --frames 0 --seconds 4"
                              " --report-every 1 --watchdog-s 5 --reopen-relay-after 5");
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    int lines = 0;
    double last_t = 0.0;
    std::istringstream err(run.err);
    for (std::string line; std::getline(err, line);) {
        // One line per report: the writer's own line feed is not doubled.
        EXPECT_FALSE(line.empty()) << run.err;
        Json::Value parsed;
        // Other standard-error lines are skipped; only lines that start with {"interval": and
        // parse as JSON are counted.
        if (line.rfind("{\"interval\":", 0) != 0 || !cloud::ParseJson(line, parsed)) continue;
        ++lines;
        const Json::Value& interval = parsed["interval"];
        SCOPED_TRACE(line);
        EXPECT_GT(interval["rssKiB"].asInt64(), 0);
        EXPECT_GT(interval["threads"].asInt(), 1);
        EXPECT_GT(interval["fds"].asInt(), 2);
        // In every report, streaming, connecting and failed together cover all four sessions.
        EXPECT_EQ(interval["streaming"].asInt() + interval["connecting"].asInt() +
                      interval["failed"].asInt(),
                  4);
        // In this run no session is shown playing, nothing is retried and no relay is reopened.
        EXPECT_EQ(interval["shownPlaying"].asInt(), 0);
        EXPECT_EQ(interval["retries"].asInt(), 0);
        EXPECT_EQ(interval["reopened"].asInt(), 0);
        // t never goes backwards from one report to the next.
        EXPECT_GE(interval["t"].asDouble(), last_t);
        last_t = interval["t"].asDouble();
    }
    // At least one interval and the end, which comes after the 4 s. How
    // many intervals a loaded machine lets through is not this test's point.
    EXPECT_GE(lines, 2) << run.err;
    EXPECT_GE(last_t, 4.0);
    Json::Value out;
    ASSERT_TRUE(cloud::ParseJson(run.out, out)) << run.out;
    ASSERT_EQ(out["sessions"].size(), 4u);
    for (const Json::Value& s : out["sessions"]) {
        // Each session reports a streaming member and a quietMs that is not negative, for a soak
        // run to judge.
        EXPECT_TRUE(s.isMember("streaming")) << s.toStyledString();
        EXPECT_GE(s["quietMs"].asInt64(), 0);
        EXPECT_EQ(s["retries"].asInt(), 0);
    }
    EXPECT_TRUE(out.isMember("reopened"));
}

TEST(CliWall, SimRefusesAWallOutOfRange) {
    // Each value is outside 1 to 64 or not a whole number, and "" tests an empty argument.
    for (const char* count : {"0", "65", "-3", "many", "12x", ""}) {
        SCOPED_TRACE(count);
        // Standard error only.
        const CliRun run = RunShell(std::string(OVIDRA_SIM_PATH) + " --cameras '" + count +
                                    "' 2>&1 >/dev/null");
        const std::string& err = run.out;
        EXPECT_EQ(run.exit_code, 2);
        EXPECT_NE(err.find("--cameras takes a number of cameras from 1 to 64"), std::string::npos)
            << err;
    }
}

TEST(CliFailures, UnreachableServiceGivesTheMessageAndNonZeroExit) {
    test::TempFolder home;
    // The same redirection order applies, so only standard error reaches the pipe.
    const std::string command = std::string(OVIDRA_CLI_PATH) + " --home " + home.Dir() +
                                " --service-host cloud.test --connect-to cloud.test:443:127.0.0.1:1"
                                " handshake 2>&1 >/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string err;
    std::array<char, 1024> chunk{};
    std::size_t got;
    while ((got = fread(chunk.data(), 1, chunk.size(), pipe)) > 0) err.append(chunk.data(), got);
    const int status = pclose(pipe);
    EXPECT_NE(WEXITSTATUS(status), 0);
    // The message must match byte for byte, including its full-width comma.
    EXPECT_NE(err.find("Fail to request，please try again later"), std::string::npos) << err;
}

}  // namespace
}  // namespace ovidra

namespace ovidra {
namespace {

class CliAccountCommands : public CliAgainstSim {
protected:
    // Form B names port 80 whatever the scheme; it reaches the HTTPS listener.
    std::string Service() const {
        // Ports 443 and 80 of cloud.test both go to the sim's HTTPS listener, so a request built
        // with either port reaches it.
        return Https() + " --connect-to cloud.test:80:127.0.0.1:" +
               std::to_string(m_Sim.https_port);
    }
};

TEST_F(CliAccountCommands, ChangeRecoverCheckVersionAndFeedback) {
    CliRun run = RunCli(Service() + " check-version");
    ASSERT_EQ(run.exit_code, 0) << run.out;
    EXPECT_EQ(Parse(run)["version"].asString(), "pc3.6");
    // Parse runs again on the same output, so both members come from one answer.
    EXPECT_EQ(Parse(run)["result"].asInt(), 1);  // the stand-in knows 3.7

    // The single quotes deliver the feedback text to the CLI as one argument.
    run = RunCli(Service() + " feedback demo demo1234 'hello there'");
    EXPECT_EQ(run.exit_code, 0) << run.out;

    // "bad-pass" is refused as a new password, while new.pass1 is accepted. After the change only
    // the new password logs in.
    EXPECT_NE(RunCli(Service() + " change-password demo demo1234 bad-pass").exit_code, 0);
    run = RunCli(Service() + " change-password demo demo1234 new.pass1");
    ASSERT_EQ(run.exit_code, 0) << run.out;
    EXPECT_NE(RunCli(Service() + " login demo demo1234").exit_code, 0);
    EXPECT_EQ(RunCli(Service() + " login demo new.pass1").exit_code, 0);

    // recover fails with the wrong first answer. With the right one the password becomes
    // fresh_pw1, which the following login proves.
    EXPECT_NE(RunCli(Service() + " recover demo --answers Bob fresh_pw1 fresh_pw1").exit_code, 0);
    run = RunCli(Service() + " recover demo --answers Alice fresh_pw1 fresh_pw1");
    ASSERT_EQ(run.exit_code, 0) << run.out;
    EXPECT_EQ(RunCli(Service() + " login demo fresh_pw1").exit_code, 0);
}

}  // namespace
}  // namespace ovidra

namespace ovidra {
namespace {

// Account, password and sid with a leading space, ready to append after a command name.
constexpr char kLivingRoom[] = " demo demo1234 3f9a2c71d04e8b15";

// One recorded hour, with a jump: the times the camera named, positions from
// the jump on, and pictures after it.
void ExpectPlayedHour(const CliRun& run, int route) {
    // An ASSERT in a void helper returns from the helper only; the calling test goes on, with the
    // failure recorded.
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    Json::Value out;
    ASSERT_TRUE(cloud::ParseJson(run.out, out)) << run.out;
    EXPECT_EQ(out["route"].asInt(), route);
    EXPECT_EQ(out["date"].asString(), "20240301-08");
    EXPECT_EQ(out["startTime"].asString(), "08:00:00");
    EXPECT_EQ(out["endTime"].asString(), "09:00:00");
    EXPECT_EQ(out["playbackGap"].asInt(), 3600);
    // The jump is 600 s into an hour of 3600 s. So the position must reach 600, and playTime must
    // fall between 08:10:00 and 08:19:59, hence the prefix "08:1".
    EXPECT_EQ(out["jump"].asInt(), 600);
    EXPECT_GE(out["picturesAfterJump"].asInt(), 10);
    EXPECT_GE(out["position"].asInt(), 600);
    const Json::Value& positions = out["positions"];
    ASSERT_TRUE(positions.isArray());
    ASSERT_FALSE(positions.empty());
    // The last position reported must be at or past the jump.
    EXPECT_GE(positions[positions.size() - 1].asInt(), 600);
    EXPECT_EQ(out["playTime"].asString().substr(0, 4), "08:1");
    EXPECT_EQ(out["audioSampleRate"].asInt(), 8000);
}

TEST_F(CliAgainstSim, RecordingsAndPlaybackOverTcp) {
    CliRun run = RunCli(Https() + " recordings" + kLivingRoom);
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    const Json::Value days = Parse(run)["days"];
    // Four days are listed. The first is 2024-03-01 with three hours, the last of them 13, and the
    // fourth is 2025-01-02.
    ASSERT_EQ(days.size(), 4u);
    EXPECT_EQ(days[0]["date"].asString(), "2024-03-01");
    EXPECT_EQ(days[0]["hours"].size(), 3u);
    EXPECT_EQ(days[0]["hours"][2].asString(), "13");
    EXPECT_EQ(days[3]["date"].asString(), "2025-01-02");

    run = RunCli(Https() + " recordings demo demo1234 a70e5b2d9c18f364");
    // Each of these two sids fails with its own reason on standard error.
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find("No playback list in camera"), std::string::npos) << run.err;
    run = RunCli(Https() + " recordings demo demo1234 c4d81f0a6e2b9735");
    EXPECT_NE(run.err.find("No Micro-SD card in camera"), std::string::npos) << run.err;

    ExpectPlayedHour(RunCli(Https() + " playback" + kLivingRoom +
                            " --date 20240301-08 --jump 600 --frames 10 --timeout 120"),
                     2);
}

// The fixture's SetUp replaces the base one so the sim starts with --route 4.
class CliAgainstUdtSim : public CliAgainstSim {
protected:
    // The base SetUp is not called, so this Start is the only one that runs.
    void SetUp() override { ASSERT_TRUE(m_Sim.Start({"--route", "4"})); }
};

// The same hour and jump as over TCP, now reported on route 4.
TEST_F(CliAgainstUdtSim, PlaybackOverUdt) {
    ExpectPlayedHour(RunCli(Https() + " playback" + kLivingRoom +
                            " --date 20240301-08 --jump 600 --frames 10 --timeout 120"),
                     4);
}

TEST(CliPlaybackStatus, TheServicesWordIsTheMessage) {
    SimProcess sim;
    // --playback-status OFFLINE makes the sim answer the playback list with that status word.
    ASSERT_TRUE(sim.Start({"--playback-status", "OFFLINE"}));
    test::TempFolder home;
    const CliRun run = RunCli("--home " + home.Dir() +
                              " --service-host cloud.test --connect-to cloud.test:443:127.0.0.1:" +
                              std::to_string(sim.https_port) + " recordings" + kLivingRoom);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(run.out.empty()) << run.out;
    // The CLI turns that word into "Camera offline" on standard error, exits 1 and prints nothing
    // on standard output.
    EXPECT_NE(run.err.find("Camera offline"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace ovidra
