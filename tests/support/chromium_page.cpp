#include "chromium_page.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "tied_child.h"

extern char** environ;

namespace lumox::test {
namespace {

using namespace std::chrono_literals;

constexpr auto kPageDeadline = 90s;
constexpr auto kPoll = 50ms;
// How Chromium logs a console line: [...:INFO:CONSOLE:N] "TEXT", source: ...
constexpr const char* kMarker = "\"LUMOXTEST ";
constexpr const char* kMarkerEnd = "\", source:";

// The page's report lines, in order, without the marker.
std::vector<std::string> reportLines(const std::string& log) {
    std::vector<std::string> lines;
    for (std::size_t at = log.find(kMarker); at != std::string::npos; at = log.find(kMarker, at + 1)) {
        const std::size_t start = at + std::char_traits<char>::length(kMarker);
        const std::size_t end = log.find(kMarkerEnd, start);
        const std::size_t newline = log.find('\n', start);
        if (end == std::string::npos || end > newline) break;  // a line not written yet
        lines.push_back(log.substr(start, end - start));
    }
    return lines;
}

// Headless Chromium on dir/page.html with its own profile, home and the session's
// bus (inherited), logging to `log`; its process id.
pid_t startChromium(const std::string& dir, const std::string& runtimeDir, const std::string& log) {
    std::vector<std::string> arguments = {
        "chromium",
        "--headless=new",
        "--no-sandbox",  // runs as root in the test's namespaces; the page is ours
        "--user-data-dir=" + dir + "/profile",
        "--enable-features=WebRtcPipeWireCamera",
        "--use-fake-ui-for-media-stream",  // the browser's own prompt: allow
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-breakpad",
        "--disable-sync",
        "--disable-domain-reliability",
        "--disable-client-side-phishing-detection",
        "--no-default-browser-check",
        "--no-first-run",
        "--no-pings",
        "--metrics-recording-only",
        "--disable-gpu",
        "--enable-logging=stderr",
        "--v=0",
        "file://" + dir + "/page.html",
    };
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        if (text.rfind("HOME=", 0) == 0 || text.rfind("XDG_RUNTIME_DIR=", 0) == 0 ||
            text.rfind("DISPLAY=", 0) == 0 || text.rfind("WAYLAND_DISPLAY=", 0) == 0 ||
            text.rfind("XDG_CONFIG_HOME=", 0) == 0 || text.rfind("XDG_CACHE_HOME=", 0) == 0)
            continue;
        environment.push_back(text);
    }
    environment.push_back("HOME=" + dir + "/home");
    environment.push_back("XDG_RUNTIME_DIR=" + runtimeDir);
    std::vector<char*> argv, env;
    for (std::string& arg : arguments) argv.push_back(arg.data());
    argv.push_back(nullptr);
    for (std::string& entry : environment) env.push_back(entry.data());
    env.push_back(nullptr);
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const pid_t pid = spawnTiedChild("chromium", argv.data(), env.data(), -1, out, true, out);
    if (out >= 0) close(out);
    return pid;
}

void endChromium(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status = 0;
    bool ended = false;
    for (int i = 0; i < 500 && !ended; ++i) {
        ended = waitpid(pid, &status, WNOHANG) == pid;
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
}

// Chromium's helpers (zygote, renderer, utility processes) outlive its main
// process for a moment and go on writing into the profile; with this process
// their subreaper they come back to it as orphans, and are ended here, so
// the caller can remove the directory. Only Chromium's own are touched;
// true when one was ended (its own helpers may then have come back).
bool endOrphans() {
    bool ended = false;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // pid (comm) state ppid ...
        const std::size_t close = line.rfind(')');
        const std::size_t open = line.find('(');
        if (close == std::string::npos || open == std::string::npos) continue;
        const std::string command = line.substr(open + 1, close - open - 1);
        int parent = 0;
        char state = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) != 2 || parent != getpid()) continue;
        if (command.rfind("chrom", 0) != 0) continue;
        const pid_t orphan = pid_t(std::stol(name));
        kill(orphan, SIGKILL);
        int status = 0;
        waitpid(orphan, &status, 0);
        ended = true;
    }
    return ended;
}

}  // namespace

std::string readChromiumLog(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::string> runChromiumPage(const std::string& dir, const std::string& runtimeDir,
                                         const std::string& log) {
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    const pid_t browser = startChromium(dir, runtimeDir, log);
    if (browser < 0) return {};
    std::vector<std::string> lines;
    const auto deadline = std::chrono::steady_clock::now() + kPageDeadline;
    int status = 0;
    bool exited = false;
    while ((lines = reportLines(readChromiumLog(log))).empty() || lines.back() != "end") {
        if (std::chrono::steady_clock::now() > deadline || (exited = waitpid(browser, &status, WNOHANG) == browser))
            break;
        std::this_thread::sleep_for(kPoll);
    }
    if (!exited) endChromium(browser);
    while (endOrphans()) {}
    return lines;
}

std::string replaced(std::string text, const std::string& name, const std::string& value) {
    for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size()))
        text.replace(at, name.size(), value);
    return text;
}

}  // namespace lumox::test
