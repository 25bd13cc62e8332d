// The command lines and commands of lumox-host, lumox-vcam and lumox-phone as a person
// meets them: --help on stdout with exit 0, one error line that names the bad
// value and the expected form, exit 2 for a bad command line; lumox-host's
// codes printed with their meaning and a passcode that was not saved said so.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "network_namespace.h"
#include "phone_network.h"
#include "phone_process.h"
#include "temp_config.h"
#include "vcam_process.h"

namespace {

// Runs the built command-line tools as child processes through the shell and checks their exit
// code, stdout and stderr. The ToolRunner fixture gives each test its own directory; run() writes
// the tool's input there, waits for the tool to end and reads its output back into a ToolResult. A
// parameterized table covers option parsing for the three tools, while the TEST_F cases feed
// command scripts to lumox-host and search its output for expected lines. The constant itself is
// never read: its initializer is there for the call, which happens before the tests run.
[[maybe_unused]] const bool privateNetwork = lumox::test::usePrivateNetwork();

struct ToolResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// A file that cannot be opened gives an empty string, the same as an empty file, so a caller that
// must tell them apart has to check that the file exists first.
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Inside single quotes the shell treats every character literally except the quote itself, so each
// one closes the string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
std::string shellQuoted(const std::string& text) {
    std::string result = "'";
    for (char c : text) result += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return result + "'";
}

// Runs a tool of the build with arguments and the given standard input.
class ToolRunner : public ::testing::Test {
protected:
    // The directory is made by the member initializer, before SetUp. With an empty name run()
    // would write to /stdin and /stdout, so a fatal failure here keeps the test body from running.
    void SetUp() override { ASSERT_FALSE(dir_.empty()); }
    // The error_code overload reports a failed removal instead of throwing, so cleanup cannot turn
    // a passing test into a failing one.
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    // Blocks until the tool exits, with no timeout, so the input must lead it to an end. The
    // stream that writes the input is a temporary, closed at the end of its statement, so the file
    // is complete before the shell opens it. Each call overwrites the files of the one before;
    // earlier output survives only in its ToolResult.
    ToolResult run(const std::string& tool, const std::vector<std::string>& arguments,
                   const std::string& input = "") {
        { std::ofstream(dir_ + "/stdin") << input; }
        // The engine's adb watcher meets the tests' stand-in adb, not a real one.
        std::string command = "PATH=" + shellQuoted(std::string(LUMOX_SOURCE_DIR) + "/tests/support/fake_adb:") +
                              "\"$PATH\" LUMOX_FAKE_ADB_DIR=" + shellQuoted(dir_) + " " + LUMOX_BIN_DIR + "/" + tool;
        if (tool == "lumox-host") command += " --engine " + shellQuoted(LUMOX_ENGINE_LIBRARY);
        for (const std::string& argument : arguments) command += " " + shellQuoted(argument);
        // Input from a file means the tool meets end of file after the last command, which ends
        // the host in the tests that send no quit. Separate output files let a test tell stdout
        // from stderr.
        command += " <" + dir_ + "/stdin >" + dir_ + "/stdout 2>" + dir_ + "/stderr";
        ToolResult result;
        const int status = std::system(command.c_str());
        // std::system returns a wait status, not an exit code. A signal is mapped to 128 plus its
        // number, as shells do, so signal 11 reads as 139 whether it ended the shell or the tool
        // beneath it.
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        result.out = readFile(dir_ + "/stdout");
        result.err = readFile(dir_ + "/stderr");
        return result;
    }

    std::string dir_ = lumox::test::makeTemporaryDirectory("lumox-tool-errors");
};

// One row of the table below. Every string in inStderr must occur in stderr, in whatever order; an
// empty list checks nothing there.
struct CommandLineCase {
    const char* tool;
    std::vector<std::string> arguments;
    int exitCode;
    const char* inStdout;  // "" for nothing expected
    std::vector<std::string> inStderr;
};

// GoogleTest uses this to print the parameter, so a failing row shows as its command line, such as
// "lumox-vcam --open 12x".
std::ostream& operator<<(std::ostream& out, const CommandLineCase& c) {
    out << c.tool;
    for (const auto& argument : c.arguments) out << " " << argument;
    return out;
}

class CommandLine : public ToolRunner, public ::testing::WithParamInterface<CommandLineCase> {};

TEST_P(CommandLine, HelpGoesToStdoutAndABadLineIsOneErrorNamingIt) {
    const CommandLineCase& c = GetParam();
    const ToolResult result = run(c.tool, c.arguments);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.out << result.err;
    // An empty inStdout is found at position 0 and so matches any output; for the failing rows the
    // real check on stdout is the comparison with "" further down.
    EXPECT_NE(result.out.find(c.inStdout), std::string::npos) << result.out;
    for (const std::string& part : c.inStderr) EXPECT_NE(result.err.find(part), std::string::npos) << result.err;
    // Exactly one newline means that the message is a single line and is terminated. The help rows
    // skip this block, since their usage text belongs on stdout.
    if (c.exitCode != 0) {
        // One line, not the whole usage.
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        EXPECT_EQ(result.out, "");
    }
}

// Most failing rows look for both the rejected value and the accepted form, e.g. '70000' together
// with "0 to 65535". The /nonexistent row is a passcode file whose directory is missing: that is
// refused at startup with exit 2, unlike a write that fails later in the session, after which the
// host still exits with 0.
INSTANTIATE_TEST_SUITE_P(
    Tools, CommandLine,
    ::testing::Values(CommandLineCase{"lumox-host", {"--help"}, 0, "preview-save FILE", {}},
                      CommandLineCase{"lumox-host", {"--bogus"}, 2, "", {"unknown option '--bogus'"}},
                      CommandLineCase{"lumox-host", {"--passcodes"}, 2, "", {"--passcodes needs a value"}},
                      CommandLineCase{"lumox-host", {"--passcodes", "/nonexistent/p.txt"}, 2, "", {"/nonexistent"}},
                      CommandLineCase{"lumox-vcam", {"--help"}, 0, "--raw-format", {}},
                      CommandLineCase{"lumox-vcam", {"--open", "12x"}, 2, "", {"'12x'", "WxH"}},
                      CommandLineCase{"lumox-vcam", {"--format", "99"}, 2, "", {"'99'", "0 to 3"}},
                      CommandLineCase{"lumox-vcam", {"--fps", "fast"}, 2, "", {"--fps", "'fast'"}},
                      CommandLineCase{"lumox-vcam", {"--instances"}, 2, "", {"--instances needs a value"}},
                      CommandLineCase{"lumox-vcam", {"--bogus"}, 2, "", {"unknown option '--bogus'"}},
                      CommandLineCase{"lumox-phone", {"--help"}, 0, "--formats", {}},
                      CommandLineCase{"lumox-phone", {"--tone", "loud"}, 2, "", {"--tone", "'loud'", "20 to 20000"}},
                      CommandLineCase{"lumox-phone", {"--formats", "720p"}, 2, "", {"'720p'", "WxH@FPS"}},
                      CommandLineCase{"lumox-phone", {"--id", "12"}, 2, "", {"'12'", "32 hex digits"}},
                      CommandLineCase{"lumox-phone", {"--control-port", "70000"}, 2, "", {"'70000'", "0 to 65535"}},
                      CommandLineCase{"lumox-phone", {"--video-codec", "vp9"}, 2, "", {"'vp9'", "h264 or hevc"}},
                      CommandLineCase{"lumox-phone", {"--seed"}, 2, "", {"--seed needs a value"}},
                      CommandLineCase{"lumox-phone", {"--bogus"}, 2, "", {"unknown option '--bogus'", "--help"}}));

// Commands on lumox-host's stdin that are wrong: each gives one error line
// naming the value and the form, and the host goes on.
TEST_F(ToolRunner, HostNamesEachBadCommandAndGoesOn) {
    const struct {
        const char* command;
        const char* error;
    } cases[] = {
        {"sleep abc", "error sleep: MS must be a whole number from 0 to 3600000, not 'abc' (usage: sleep MS)"},
        {"format x", "error format: I must be a whole number from 0 to 3, not 'x' (usage: format I N)"},
        {"format 0 x", "error format: N must be a whole number"},
        {"select x y", "error select: I must be a whole number from 0 to 3, not 'x'"},
        {"select 0", "error select: missing ID (usage: select I ID)"},
        {"blank 2", "error blank: the value must be a whole number from 0 to 1, not '2'"},
        {"focus 0 0.5 nan 1", "error focus: Y must be a number"},
        {"init 9", "error init: N must be a whole number from 1 to 4, not '9'"},
        {"uninit 0 0", "error uninit: unexpected '0'"},
        {"passcode 1234 secret", "error passcode: HEXID must be 32 hex digits, not '1234'"},
        {"preview-run 0 100", "error preview-run: FPS must be a whole number from 1 to 1000, not '0'"},
        {"preview-size 640", "error preview-size: missing H (usage: preview-size W H)"},
        {"frobnicate", "error frobnicate: unknown command"},
    };
    std::string input;
    // All commands go to one host process, so a bad line that ended it would also lose the errors
    // of the lines after it.
    for (const auto& c : cases) input += std::string(c.command) + "\n";
    const ToolResult result = run("lumox-host", {}, input + "quit\n");
    EXPECT_EQ(result.exitCode, 0) << result.err;
    for (const auto& c : cases)
        EXPECT_NE(result.out.find(c.error), std::string::npos) << c.command << "\n" << result.out;
    // The reply to quit, as a line of its own, shows that the host was still reading commands
    // after the last bad one.
    EXPECT_NE(result.out.find("\nbye\n"), std::string::npos) << result.out;
}

TEST_F(ToolRunner, HostSaysWhenAPasscodeCouldNotBeSaved) {
    const std::string store = dir_ + "/passcodes.txt";
    // The store is replaced through store.tmp; a directory there makes the write fail.
    ASSERT_EQ(::mkdir((store + ".tmp").c_str(), 0700), 0);
    const ToolResult result =
        run("lumox-host", {"--passcodes", store}, "passcode 00112233445566778899aabbccddeeff secret\nquit\n");
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out.find("passcode stored"), std::string::npos) << result.out;
    EXPECT_NE(
        result.out.find("error passcode: not saved, kept for this session only: cannot write " + store + ".tmp"),
        std::string::npos)
        << result.out;

    // Removes the empty directory that blocked the write, so the same command can now succeed on
    // the same path.
    std::filesystem::remove(store + ".tmp");
    const ToolResult saved =
        run("lumox-host", {"--passcodes", store}, "passcode 00112233445566778899aabbccddeeff secret\n");
    EXPECT_NE(saved.out.find("passcode stored 00112233445566778899aabbccddeeff"), std::string::npos) << saved.out;
    struct stat st {};
    // Must be fatal: for a missing store readFile() would return an empty string, and the search
    // for the secret below would pass without proving anything.
    ASSERT_EQ(::stat(store.c_str(), &st), 0);
    // The mask drops the file type bits from st_mode and leaves the permissions: read and write
    // for the owner, nothing for anyone else.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The passcode must not appear in the store as plain text.
    EXPECT_EQ(readFile(store).find("secret"), std::string::npos);
}

// The failure record as the host prints it, with what it means.
TEST_F(ToolRunner, HostPrintsTheFailureRecordWithItsMeaning) {
    // Each file has a type line and then the value. The last row has dword where the others have
    // sz, and is expected to be reported as unreadable rather than as an unknown record.
    const struct {
        const char* file;  // nullptr: no record
        const char* line;
    } cases[] = {
        {nullptr, "record none"},
        {"sz\nwe:qc:75", "record we:qc:75 arming the notification of address changes failed (instance 0)"},
        {"sz\nwe:s.C0E2D0:249", "record we:s.C0E2D0:249 opening the virtual microphone failed"},
        {"sz\nwe:so.3.17:239", "record we:so.3.17:239 a message header too short to frame a message"},
        {"sz\nwe:s:801", "record we:s:801 no font for the placeholder's text"},
        {"sz\nwe:zz:1", "record we:zz:1 unknown failure record"},
        {"dword\n5", "record unreadable: "},
    };
    for (const auto& c : cases) {
        // Made anew for each row, so that a record written for one row is not there for the next,
        // nor for the row that expects none.
        lumox::test::TempConfigHome home;
        if (c.file) {
            std::filesystem::create_directories(home.path() + "/Lumox/webcam");
            std::ofstream(home.failureRecordFile()) << c.file;
        }
        const ToolResult result = run("lumox-host", {}, "record\n");
        // The leading newline ties the match to the start of a line; the end is left open, so
        // "record unreadable: " accepts any reason after it.
        EXPECT_NE(result.out.find(std::string("\n") + c.line), std::string::npos) << result.out;
    }
}

// Opening with no virtual devices fails; the host says what the code means,
// and what the failure record the engine wrote means.
TEST_F(ToolRunner, HostPrintsTheOpenResultWithItsMeaning) {
    LUMOX_REQUIRE_PRIVATE_NETWORK();
    lumox::test::TempConfigHome home;
    lumox::test::PrivateDeviceDir devices;  // empty: no camera, no microphone
    const ToolResult result = run("lumox-host", {}, "init 1\nopen\nrecord\nquit\n");
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find("status 0 -1 open failed: the virtual microphone cannot be opened\n"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("opened 0\n"), std::string::npos) << result.out;
    // No device directory at all: listing the devices fails first.
    EXPECT_NE(result.out.find("record we:s:81 listing the capture devices failed\n"), std::string::npos)
        << result.out;

    // Started only now, because the first run needs the device directory empty. It is declared
    // after devices and is therefore destroyed before it.
    lumox::test::VcamProcess vcam;
    ASSERT_TRUE(vcam.ready());
    // The sleep keeps the host running for 1.5 seconds after open, so that discovery has time to
    // start before quit.
    const ToolResult opened = run("lumox-host", {}, "init 1\nopen\nsleep 1500\nquit\n");
    EXPECT_NE(opened.out.find("status 0 0 opened\n"), std::string::npos) << opened.out;
    // Discovery has started: the DNS-SD library is loaded and used, quietly.
    EXPECT_EQ(opened.err.find("WARNING"), std::string::npos) << opened.err;
}

// The engine lists its phones again with every beacon, about once a second;
// the host prints an entry only when it changes.
TEST_F(ToolRunner, HostPrintsThePhoneListOnlyWhenItChanges) {
    LUMOX_REQUIRE_PRIVATE_NETWORK();
    std::string why;
    // Declared before the phone, which runs inside this network's namespace, so the phone is
    // destroyed first.
    auto network = lumox::test::PhoneNetwork::create(why);
    ASSERT_TRUE(network) << why;
    lumox::test::TempConfigHome home;
    lumox::test::VcamProcess vcam({"--open", "640x360", "--format", "0", "--no-frame-lines", "--no-audio-lines"});
    ASSERT_TRUE(vcam.ready());
    lumox::test::PhoneProcess phone({"--beacon", "--beacon-interface", lumox::test::PhoneNetwork::kPhoneInterface,
                                     "--name", "Listed", "--no-audio", "--formats", "640x360@30"},
                                    {"nsenter", "--net=" + network->phoneNamespace(), "--"});
    ASSERT_TRUE(phone.waitListening());
    // At about one beacon a second, 6 seconds cover several listings of the same phone; a host
    // that printed each of them would repeat the line.
    const ToolResult result = run("lumox-host", {}, "init 1\nopen\nsleep 6000\nquit\n");
    // Reaching streaming proves that the phone was found and connected, so the list was really in
    // use during the run.
    ASSERT_NE(result.out.find("status 0 3 streaming\n"), std::string::npos) << result.out;
    std::map<std::string, int> phoneLines;
    std::istringstream lines(result.out);
    // Counts identical lines that begin with "phone ". A changed entry has different text and gets
    // its own count.
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("phone ", 0) == 0) ++phoneLines[line];
    // With no phone lines at all the loop below would check nothing and pass.
    ASSERT_FALSE(phoneLines.empty()) << result.out;
    for (const auto& [line, count] : phoneLines) EXPECT_EQ(count, 1) << line << "\n" << result.out;
}

}  // namespace
