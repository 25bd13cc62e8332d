#include "platform/process.h"

#include <windows.h>

namespace lumox::platform {
namespace {

// Quotes one argument so that the child's command-line parser gives it back
// unchanged: a hostile serial cannot add arguments of its own.
std::string quoteArgument(const std::string& arg) {
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') quoted.append(backslashes * 2 + 1, '\\');
        else quoted.append(backslashes, '\\');
        backslashes = 0;
        quoted.push_back(c);
    }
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
};

std::unique_ptr<PipedProcess> PipedProcess::start(const std::vector<std::string>& argv, StartResult& result,
                                                  long& systemError) {
    systemError = 0;
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE readPipe = nullptr, writePipe = nullptr;
    if (!CreatePipe(&readPipe, &writePipe, &inheritable, 0)) {
        result = StartResult::kPipeFailed;
        return nullptr;
    }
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
    const DWORD error = GetLastError();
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
    result = StartResult::kStarted;
    return std::unique_ptr<PipedProcess>(new PipedProcess(std::move(impl)));
}

PipedProcess::PipedProcess(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

PipedProcess::~PipedProcess() {
    if (impl_->process) CloseHandle(impl_->process);
    if (impl_->thread) CloseHandle(impl_->thread);
    if (impl_->readPipe) CloseHandle(impl_->readPipe);
}

long PipedProcess::availableOutput() {
    DWORD available = 0;
    if (!PeekNamedPipe(impl_->readPipe, nullptr, 0, nullptr, &available, nullptr)) return -1;
    return long(available);
}

std::size_t PipedProcess::read(char* buffer, std::size_t size) {
    DWORD got = 0;
    if (!ReadFile(impl_->readPipe, buffer, DWORD(size), &got, nullptr)) return 0;
    return got;
}

bool PipedProcess::waitForExit(unsigned milliseconds) {
    return WaitForSingleObject(impl_->process, milliseconds) == WAIT_OBJECT_0;
}

}  // namespace lumox::platform
