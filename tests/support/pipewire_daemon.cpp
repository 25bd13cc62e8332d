/*
 * Brings up a PipeWire daemon and WirePlumber inside a temporary directory tree and takes them
 * down again. The constructor goes step by step: check the programs, write the configuration,
 * start the daemon, wait for its socket, start the session manager. The first step that fails sets
 * problem_ and returns, and the destructor cleans up whatever exists by then. start() gives each
 * child the same redirected environment. PIPEWIRE_RUNTIME_DIR is set for the whole process, so two
 * live objects would overwrite each other's value.
 */
#include "pipewire_daemon.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "daemon_helpers.h"
#include "temp_config.h"
#include "tied_child.h"

extern char** environ;

namespace lumox::test {
namespace {

constexpr const char* kPrograms[] = {"pipewire", "wireplumber", "gst-launch-1.0", "pw-record"};
constexpr auto kSocketWait = std::chrono::seconds(5);
constexpr auto kPoll = std::chrono::milliseconds(20);

}  // namespace

bool PipeWireDaemon::inPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string rest = path ? path : "";
    std::size_t start = 0;
    // `<=` lets a PATH that ends in a colon take one last, empty turn. Empty entries are skipped
    // rather than read as the current directory: "/usr/bin::/bin" tries /usr/bin and then /bin.
    while (start <= rest.size()) {
        const std::size_t colon = rest.find(':', start);
        const std::string dir = rest.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return true;
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    return false;
}

std::string PipeWireDaemon::missingProgram() {
    for (const char* program : kPrograms)
        if (!inPath(program)) return program;
    return {};
}

PipeWireDaemon::PipeWireDaemon(const std::string& sessionBus) : sessionBus_(sessionBus) {
    if (const std::string missing = missingProgram(); !missing.empty()) {
        problem_ = missing + " is not installed (scripts/packages.txt lists the PipeWire packages)";
        return;
    }
    root_ = makeTemporaryDirectory("lumox-pipewire");
    if (root_.empty()) {
        problem_ = "no temporary directory";
        return;
    }
    runtime_ = root_ + "/runtime";
    const std::string config = root_ + "/home/.config/wireplumber";
    std::error_code error;
    // This also creates root_/home, which start() hands to the children as HOME.
    std::filesystem::create_directories(config + "/main.lua.d", error);
    std::filesystem::create_directories(config + "/bluetooth.lua.d", error);
    // Loaded before the stock 90-enable-all.lua, which applies the settings:
    // no device reservation, no portal without a session bus (both need
    // one), no bluetooth.
    const std::string portal =
        sessionBus_.empty() ? "default_access.properties[\"enable-flatpak-portal\"] = false\n" : "";
    // The runtime directory must exist before the daemon starts, because the daemon creates its
    // socket there. Mode 0700 keeps it to the owner, as XDG_RUNTIME_DIR requires.
    if (mkdir(runtime_.c_str(), 0700) != 0 ||
        !writeFile(config + "/main.lua.d/60-lumox-test.lua",
                   "alsa_monitor.properties[\"alsa.reserve\"] = false\n" + portal) ||
        !writeFile(config + "/bluetooth.lua.d/60-lumox-test.lua", "bluez_monitor.enabled = false\n")) {
        problem_ = "cannot write the daemon's directories";
        return;
    }
    daemon_ = start("pipewire", root_ + "/pipewire.log");
    const auto deadline = std::chrono::steady_clock::now() + kSocketWait;
    struct stat info {};
    while (stat((runtime_ + "/pipewire-0").c_str(), &info) != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(kPoll);
    // The socket is looked at once more after the loop, so one that appears just as the deadline
    // passes still counts.
    if (daemon_ < 0 || stat((runtime_ + "/pipewire-0").c_str(), &info) != 0) {
        problem_ = "pipewire did not open its socket (see " + root_ + "/pipewire.log)";
        return;
    }
    // The session manager is a client of the daemon, so it starts only once the socket exists.
    // Only the spawn is checked: an empty problem_ does not mean that WirePlumber has finished
    // setting up its nodes.
    manager_ = start("wireplumber", root_ + "/wireplumber.log");
    if (manager_ < 0) {
        problem_ = "wireplumber did not start";
        return;
    }
    setenv("PIPEWIRE_RUNTIME_DIR", runtime_.c_str(), 1);
}

PipeWireDaemon::~PipeWireDaemon() {
    unsetenv("PIPEWIRE_RUNTIME_DIR");
    // The reverse of the starting order, so the daemon outlives its clients. The directory goes
    // last because the children keep their sockets and logs in it.
    endChild(pulse_);
    endChild(manager_);
    endChild(daemon_);
    std::error_code error;
    if (!root_.empty()) std::filesystem::remove_all(root_, error);
}

bool PipeWireDaemon::startPulseServer() {
    // pipewire-pulse is not in kPrograms, so its absence fails only this call and not the whole
    // daemon.
    if (!problem_.empty() || !inPath("pipewire-pulse")) return false;
    pulse_ = start("pipewire-pulse", root_ + "/pipewire-pulse.log");
    const std::string socket = runtime_ + "/pulse/native";
    const auto deadline = std::chrono::steady_clock::now() + kSocketWait;
    struct stat info {};
    while (stat(socket.c_str(), &info) != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(kPoll);
    return pulse_ > 0 && stat(socket.c_str(), &info) == 0;
}

pid_t PipeWireDaemon::start(const char* program, const std::string& log) {
    std::vector<std::string> environment;
    // The inherited values are dropped rather than followed by new ones, because a lookup in an
    // environment with duplicate names usually finds the first. The compared lengths include the
    // "=", so "HOME=" does not match a longer name such as HOMEDRIVE. Without a session bus the
    // bus variable stays out altogether, which keeps the children off the caller's bus.
    for (char** entry = environ; *entry; ++entry) {
        const char* text = *entry;
        if (std::strncmp(text, "XDG_RUNTIME_DIR=", 16) == 0 || std::strncmp(text, "HOME=", 5) == 0 ||
            std::strncmp(text, "XDG_CONFIG_HOME=", 16) == 0 ||
            std::strncmp(text, "DBUS_SESSION_BUS_ADDRESS=", 25) == 0)
            continue;
        environment.emplace_back(text);
    }
    environment.push_back("XDG_RUNTIME_DIR=" + runtime_);
    environment.push_back("HOME=" + root_ + "/home");
    environment.push_back("XDG_CONFIG_HOME=" + root_ + "/home/.config");
    if (!sessionBus_.empty()) environment.push_back("DBUS_SESSION_BUS_ADDRESS=" + sessionBus_);
    // The pointers are collected only after the last push_back: growing `environment` can move its
    // strings and leave earlier pointers dangling.
    std::vector<char*> env;
    for (std::string& entry : environment) env.push_back(entry.data());
    env.push_back(nullptr);
    std::string name = program;
    char* argv[] = {name.data(), nullptr};
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const pid_t pid = spawnTiedChild(program, argv, env.data(), -1, out, true, out);
    if (out >= 0) close(out);
    return pid;
}

}  // namespace lumox::test
