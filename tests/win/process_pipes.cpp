// PipedProcess on Windows (CreateProcessA with one pipe for standard output and
// standard error): the child is this test executable started again in child
// mode, which echoes its arguments.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/process.h"

namespace lumox {
namespace {

using platform::PipedProcess;

// This executable without its ".exe", as PipedProcess adds it.
std::string selfProgram() {
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string text(path, length < MAX_PATH ? length : 0);
    if (text.size() > 4 && _stricmp(text.c_str() + text.size() - 4, ".exe") == 0) text.resize(text.size() - 4);
    return text;
}

constexpr unsigned kReadWaitMs = 10000;

std::string readAll(PipedProcess& process) {
    std::string output;
    char buffer[256];
    std::size_t got = 0;
    while (process.read(buffer, sizeof buffer, kReadWaitMs, got) == PipedProcess::ReadResult::kData)
        output.append(buffer, got);
    return output;
}

// Whether the process with this id has ended (or is gone altogether).
bool processEnded(long id) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, DWORD(id));
    if (!process) return true;
    const bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
}

TEST(ProcessPipes, OutputAndErrorShareThePipeWithCrlfLineEnds) {
    const std::string program = selfProgram();
    ASSERT_EQ(program.find(' '), std::string::npos) << "the test needs a path without spaces";
    PipedProcess::StartResult result;
    long error = -1;
    auto process = PipedProcess::start({program, "--child", "streams"}, result, error);
    ASSERT_EQ(result, PipedProcess::StartResult::kStarted) << error;
    ASSERT_TRUE(process);
    const std::string output = readAll(*process);
    EXPECT_EQ(output, "out one\r\nerr two\r\nout three\r\n");
    EXPECT_TRUE(process->waitForExit(10000));
}

TEST(ProcessPipes, ArgumentsArriveUnchanged) {
    // Quotes, spaces, backslashes before quotes and at the end: each argument
    // must come back as one argument, exactly.
    const std::vector<std::string> arguments = {
        "plain", "two words", "", "quote\"inside", "trailing\\", "back\\\\slash \"x\"", "a\\\"b", "-s", "& del *"};
    std::vector<std::string> argv = {selfProgram(), "--child", "echo"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    PipedProcess::StartResult result;
    long error = -1;
    auto process = PipedProcess::start(argv, result, error);
    ASSERT_TRUE(process) << error;
    std::string expected;
    for (const std::string& a : arguments) expected += "[" + a + "]\r\n";
    EXPECT_EQ(readAll(*process), expected);
    EXPECT_TRUE(process->waitForExit(10000));
}

// A child that keeps its output open without ending: a read gives up after
// its wait instead of blocking, and stop ends the child.
TEST(ProcessPipes, AStalledChildTimesOutAndStopEndsIt) {
    PipedProcess::StartResult result;
    long error = -1;
    auto process = PipedProcess::start({selfProgram(), "--child", "stall"}, result, error);
    ASSERT_TRUE(process) << error;
    std::string output;
    char buffer[256];
    std::size_t got = 0;
    while (output.find('\n') == std::string::npos &&
           process->read(buffer, sizeof buffer, kReadWaitMs, got) == PipedProcess::ReadResult::kData)
        output.append(buffer, got);
    EXPECT_EQ(output, "stalled\r\n");
    EXPECT_EQ(process->read(buffer, sizeof buffer, 200, got), PipedProcess::ReadResult::kTimedOut);
    EXPECT_EQ(got, 0u);
    EXPECT_FALSE(process->waitForExit(0));
    const long id = process->id();
    process->stop();
    EXPECT_TRUE(processEnded(id));
    EXPECT_TRUE(process->waitForExit(0));
}

TEST(ProcessPipes, MissingProgramFailsWithTheSystemError) {
    PipedProcess::StartResult result;
    long error = 0;
    auto process = PipedProcess::start({"lumox-no-such-program"}, result, error);
    EXPECT_EQ(process, nullptr);
    EXPECT_EQ(result, PipedProcess::StartResult::kSpawnFailed);
    EXPECT_EQ(error, long(ERROR_FILE_NOT_FOUND));
}

// The child's side.
int runChild(int argc, char** argv) {
    const std::string mode = argv[2];
    if (mode == "streams") {
        // Text mode: "\n" is written as "\r\n".
        std::fputs("out one\n", stdout);
        std::fflush(stdout);
        std::fputs("err two\n", stderr);
        std::fflush(stderr);
        std::fputs("out three\n", stdout);
        return 0;
    }
    if (mode == "stall") {
        std::fputs("stalled\n", stdout);
        std::fflush(stdout);
        Sleep(INFINITE);
        return 0;
    }
    if (mode == "echo") {
        for (int i = 3; i < argc; ++i) std::printf("[%s]\n", argv[i]);
        return 0;
    }
    return 1;
}

}  // namespace
}  // namespace lumox

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--child") == 0) return lumox::runChild(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
