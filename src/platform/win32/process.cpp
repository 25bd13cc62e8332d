/*
 * Runs a child process with its standard output and standard error joined in one anonymous pipe.
 * start builds the command line, creates the pipe and the process, and moves the handles into an
 * Impl, which the object keeps until its destructor closes them. The owner then polls for output
 * with read or availableOutput, and ends the child with stop, which the destructor also calls.
 */
#include "platform/process.h"

#include <windows.h>

#include <algorithm>

namespace lumox::platform {
namespace {

// Longest pause between two checks of the pipe in read.
constexpr DWORD kReadCheckMs = 10;
constexpr UINT kTerminatedExitCode = 1;
// TerminateProcess only starts the end; the process is gone once it is signalled.
constexpr DWORD kTerminateWaitMs = 5000;

// Quotes one argument so that the child's command-line parser gives it back
// unchanged: a hostile serial cannot add arguments of its own.
std::string quoteArgument(const std::string& arg) {
    // An argument without white space or quotes goes through as it is. An empty one must still be
    // quoted, or it would vanish from the command line.
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are special to the parser only in front of a quote, so they are counted and
        // written once the next character is known. Before a quote they are doubled and one more
        // escapes the quote: one backslash and a quote become three backslashes and a quote.
        // Before other characters they stay as they are.
        if (c == '"')
            quoted.append(backslashes * 2 + 1, '\\');
        else
            quoted.append(backslashes, '\\');
        backslashes = 0;
        quoted.push_back(c);
    }
    // Trailing backslashes stand before the closing quote and are doubled, so that the last one
    // does not escape it.
    quoted.append(backslashes * 2, '\\');
    quoted.push_back('"');
    return quoted;
}

}  // namespace

class PipedProcess::Impl {
public:
    HANDLE readPipe = nullptr;
    HANDLE process = nullptr;
    HANDLE thread = nullptr;
    DWORD processId = 0;
    // Set by the first stop, so that the destructor does not try to end the child a second time.
    bool stopped = false;
};

// Returns null on failure, with the reason in `result`; `systemError` is nonzero only when
// creating the process failed.
std::unique_ptr<PipedProcess> PipedProcess::start(const std::vector<std::string>& argv, StartResult& result,
                                                  long& systemError) {
    systemError = 0;
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE readPipe = nullptr, writePipe = nullptr;
    if (!CreatePipe(&readPipe, &writePipe, &inheritable, 0)) {
        result = StartResult::kPipeFailed;
        return nullptr;
    }
    // Both ends were created inheritable, but the child needs only the write end. Were it to
    // inherit the read end too, its writes would not fail after this side had closed the pipe.
    SetHandleInformation(readPipe, HANDLE_FLAG_INHERIT, 0);

    std::string commandLine;
    for (std::size_t i = 0; i < argv.size(); ++i) {
        if (i) commandLine.push_back(' ');
        commandLine += i == 0 ? argv[0] + ".exe" : quoteArgument(argv[i]);
    }
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = writePipe;
    startup.hStdError = writePipe;
    PROCESS_INFORMATION info{};
    const BOOL created = CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                                        nullptr, nullptr, &startup, &info);
    // Read before CloseHandle, which may overwrite the last error.
    const DWORD error = GetLastError();
    // The child has its own copy of the write end. If this one stayed open, the pipe would never
    // report its end after the child exits.
    CloseHandle(writePipe);
    if (!created) {
        CloseHandle(readPipe);
        result = StartResult::kSpawnFailed;
        systemError = long(error);
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    impl->readPipe = readPipe;
    impl->process = info.hProcess;
    impl->thread = info.hThread;
    impl->processId = info.dwProcessId;
    result = StartResult::kStarted;
    return std::unique_ptr<PipedProcess>(new PipedProcess(std::move(impl)));
}

PipedProcess::PipedProcess(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

PipedProcess::~PipedProcess() {
    // Comes first because it still needs the process handle closed on the next line.
    stop();
    if (impl_->process) CloseHandle(impl_->process);
    if (impl_->thread) CloseHandle(impl_->thread);
    if (impl_->readPipe) CloseHandle(impl_->readPipe);
}

// Counts the bytes waiting without removing them. Zero means nothing at the moment; -1 means that
// the pipe can no longer be read, as after its last writer has gone and it is empty.
long PipedProcess::availableOutput() {
    DWORD available = 0;
    if (!PeekNamedPipe(impl_->readPipe, nullptr, 0, nullptr, &available, nullptr)) return -1;
    return long(available);
}

// Returns as soon as some bytes are there, without trying to fill the buffer: with 100 bytes
// waiting and room for 4096, it delivers 100. A wait of 0 makes one check, and a wait of 25 ms
// checks about every 10 ms, with a shorter last pause.
PipedProcess::ReadResult PipedProcess::read(char* buffer, std::size_t size, unsigned milliseconds,
                                            std::size_t& got) {
    got = 0;
    if (size == 0) return ReadResult::kData;
    // An anonymous pipe has no overlapped reads: the wait is a bounded series
    // of checks, and ReadFile is asked only for bytes already there, so it
    // never blocks on a child that keeps the pipe open without writing.
    const ULONGLONG deadline = GetTickCount64() + milliseconds;
    for (;;) {
        DWORD available = 0;
        if (!PeekNamedPipe(impl_->readPipe, nullptr, 0, nullptr, &available, nullptr)) return ReadResult::kEnd;
        if (available > 0) {
            DWORD read = 0;
            const DWORD wanted = DWORD(std::min<std::size_t>(size, available));
            if (!ReadFile(impl_->readPipe, buffer, wanted, &read, nullptr) || read == 0) return ReadResult::kEnd;
            got = read;
            return ReadResult::kData;
        }
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline) return ReadResult::kTimedOut;
        Sleep(DWORD(std::min<ULONGLONG>(deadline - now, kReadCheckMs)));
    }
}

bool PipedProcess::waitForExit(unsigned milliseconds) {
    return WaitForSingleObject(impl_->process, milliseconds) == WAIT_OBJECT_0;
}

void PipedProcess::stop() {
    if (!impl_->process || impl_->stopped) return;
    impl_->stopped = true;
    // A child that has already exited needs no termination.
    if (waitForExit(0)) return;
    // Only the child itself: a server it started is a process of its own.
    if (TerminateProcess(impl_->process, kTerminatedExitCode)) WaitForSingleObject(impl_->process, kTerminateWaitMs);
}

long PipedProcess::id() const { return long(impl_->processId); }

}  // namespace lumox::platform
