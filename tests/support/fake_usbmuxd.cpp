/*
 * Starts a Python usbmuxd double in a temporary directory and drives it over a second Unix socket,
 * whose path is the service socket's plus ".control". The constructor spawns the child, redirects
 * USBMUXD_SOCKET_ADDRESS and then polls command() until an answer comes; the destructor ends the
 * child before it removes the directory. attach(), detach() and connects() only build or parse the
 * text that command() exchanges, one line each way on a fresh connection. The environment variable
 * is process-wide, so two live objects would redirect each other's clients.
 */
#include "fake_usbmuxd.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "temp_config.h"

extern char** environ;

namespace lumox::test {
namespace {

constexpr std::size_t kMaxAnswer = 1 << 20;

int connectUnix(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must fit with its terminating zero: the 108 bytes of sun_path on Linux hold at most
    // 107 characters.
    if (path.size() >= sizeof address.sun_path) return -1;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool reaped(pid_t pid, bool block) {
    int status = 0;
    return ::waitpid(pid, &status, block ? 0 : WNOHANG) == pid;
}

}  // namespace

FakeUsbmuxd::FakeUsbmuxd() {
    ::signal(SIGPIPE, SIG_IGN);
    directory_ = makeTemporaryDirectory("lumox-usbmuxd");
    if (directory_.empty()) return;
    socketPath_ = directory_ + "/usbmuxd";

    int in[2];
    // Close-on-exec keeps the write end out of the child, which would otherwise hold its own stdin
    // open and see no end of file when the parent closes it.
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    const std::string script = std::string(LUMOX_SOURCE_DIR) + "/tests/support/fake_usbmuxd/fake_usbmuxd.py";
    std::vector<std::string> args{"python3", script, socketPath_};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    pid_t pid = -1;
    // Returns the error number itself rather than setting errno, so the message below uses rc.
    const int rc = posix_spawnp(&pid, "python3", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    if (rc != 0) {
        std::fprintf(stderr, "FakeUsbmuxd: cannot start python3: %s\n", std::strerror(rc));
        ::close(in[1]);
        return;
    }
    pid_ = pid;
    stdinFd_ = in[1];

    if (const char* previous = std::getenv("USBMUXD_SOCKET_ADDRESS")) {
        hadAddress_ = true;
        previousAddress_ = previous;
    }
    ::setenv("USBMUXD_SOCKET_ADDRESS", ("UNIX:" + socketPath_).c_str(), 1);

    // Ready once the control socket answers; the service socket is bound first.
    for (int i = 0; i < 100 && !ready_; ++i) {
        // A child that has exited cannot answer. Its pid is spent once reaped, so the destructor
        // must not signal or wait for it.
        if (reaped(pid_, false)) {
            pid_ = -1;
            break;
        }
        // An empty list still counts as ready, since command() turns an empty line into a space.
        // 100 tries 50 ms apart allow about 5 seconds.
        ready_ = !command("connects").empty();
        if (!ready_) ::usleep(50'000);
    }
    if (!ready_) std::fprintf(stderr, "FakeUsbmuxd: the double did not start\n");
}

FakeUsbmuxd::~FakeUsbmuxd() {
    if (stdinFd_ >= 0) ::close(stdinFd_);
    if (pid_ > 0) {
        bool done = false;
        // 50 checks 20 ms apart give the child about a second to exit after its stdin closes; then
        // it is killed.
        for (int i = 0; i < 50 && !done; ++i) {
            done = reaped(pid_, false);
            if (!done) ::usleep(20'000);
        }
        if (!done) {
            ::kill(pid_, SIGKILL);
            reaped(pid_, true);
        }
    }
    if (hadAddress_)
        ::setenv("USBMUXD_SOCKET_ADDRESS", previousAddress_.c_str(), 1);
    else
        ::unsetenv("USBMUXD_SOCKET_ADDRESS");
    if (!directory_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(directory_, ignored);
    }
}

std::string FakeUsbmuxd::command(const std::string& line) {
    const int fd = connectUnix(socketPath_ + ".control");
    if (fd < 0) return "";
    const std::string request = line + "\n";
    std::string answer;
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size())) {
        char buffer[4096];
        while (answer.find('\n') == std::string::npos && answer.size() < kMaxAnswer) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            answer.append(buffer, std::size_t(n));
        }
    }
    ::close(fd);
    const std::size_t end = answer.find('\n');
    // A line cut short by a closed connection or the size cap counts as failure.
    if (end == std::string::npos) return "";
    answer.resize(end);
    // An empty answer line is still an answer; mark it so callers can tell.
    return answer.empty() ? std::string(" ") : answer;
}

bool FakeUsbmuxd::attach(std::uint32_t handle, Connection connection,
                         const std::map<std::uint16_t, std::uint16_t>& ports) {
    // Builds for example "attach 7 USB 4697=50001 4699=50002", with device ports ascending because
    // the map is sorted.
    std::ostringstream line;
    line << "attach " << handle << (connection == Connection::kUsb ? " USB" : " Network");
    for (const auto& [devicePort, target] : ports) line << ' ' << devicePort << '=' << target;
    return command(line.str()) == "ok";
}

bool FakeUsbmuxd::detach(std::uint32_t handle) { return command("detach " + std::to_string(handle)) == "ok"; }

std::vector<std::string> FakeUsbmuxd::connects() {
    // Splitting at whitespace turns the lone space of an empty answer into an empty list; a failed
    // command gives the same.
    std::istringstream in(command("connects"));
    std::vector<std::string> entries;
    for (std::string entry; in >> entry;) entries.push_back(entry);
    return entries;
}

}  // namespace lumox::test
