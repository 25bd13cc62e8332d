// lumox-vcam: the virtual camera and microphone driver on Linux, and on
// Windows the server behind the test-only relay driver of the Wine tests (the
// device server is the only part that differs). See options.cpp for the
// command line and the commands read from stdin.
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "console.h"
#include "instance.h"
#include "options.h"
#include "contract/device_contract.h"
#include "platform/kernel.h"
#ifdef _WIN32
#include <windows.h>

#include "pipe_device_server.h"
#else
#include <unistd.h>

#include "device_server.h"
#include "platform/posix/device_protocol.h"
#endif
#ifdef LUMOX_HAVE_PIPEWIRE
#include "pipewire_camera.h"
#include "pipewire_microphone.h"
#endif

namespace {

// The stop flag shared by the signal or console handler, the quit command, the command reader, the
// stats thread and the server's run(). Nothing here sets it back to false, so a stop is final.
// Being atomic, it needs no lock.
std::atomic<bool> stopRequested{false};

#ifdef _WIN32
// The relay driver's pipe.
constexpr const char* kRelayPipe = "\\\\.\\pipe\\lumox-vcam";
using Server = lumox::vcam::PipeDeviceServer;

// Windows calls this on a thread of its own. Returning TRUE marks the event as handled, so for
// Ctrl+C the default handler does not end the process and main can go through its orderly
// shutdown.
BOOL WINAPI onConsoleEvent(DWORD) {
    stopRequested.store(true);
    return TRUE;
}
#else
using Server = lumox::vcam::DeviceServer;

// Does nothing but an atomic store, because little else is allowed inside a signal handler; the
// actual shutdown happens in main.
void onSignal(int) { stopRequested.store(true); }

// Creates each level of an absolute path in turn: /run/user/dev tries /run, then /run/user, then
// /run/user/dev. A level that exists (EEXIST) counts as success even if it is not a directory, so
// the caller must check the final type. On failure errno still tells the reason.
bool makeDirectory(const std::string& path) {
    std::string partial;
    std::stringstream parts(path);
    std::string part;
    if (!path.empty() && path[0] == '/') partial = "";
    while (std::getline(parts, part, '/')) {
        if (part.empty()) continue;
        partial += "/" + part;
        if (mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return true;
}

// The device directory, made with mode 0700. One that is there already must
// be this user's; it is made private when it is open to others.
bool makeDeviceDirectory(const std::string& path, std::string& problem) {
    struct stat info {};
    // lstat does not follow a symbolic link at the end of the path, so a link there fails the
    // directory test below instead of being judged by its target. The || stops at the first
    // failure, which leaves errno describing that one.
    if (!makeDirectory(path) || lstat(path.c_str(), &info) != 0) {
        problem = std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(info.st_mode)) {
        problem = "not a directory";
        return false;
    }
    if (info.st_uid != geteuid()) {
        problem = "owned by uid " + std::to_string(info.st_uid);
        return false;
    }
    // Only group and other bits matter here: 0755 has 0055 set and is reduced to 0700, while 0700
    // is left alone. The ownership test comes first, so a directory of another user is refused
    // rather than changed.
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0 && chmod(path.c_str(), S_IRWXU) != 0) {
        problem = std::strerror(errno);
        return false;
    }
    return true;
}
#endif

using lumox::vcam::Instance;
using lumox::vcam::PipeWireMode;
using lumox::vcam::say;

#ifdef LUMOX_HAVE_PIPEWIRE
// Every instance's PipeWire nodes; cleared before the instances go.
struct Nodes {
    std::vector<std::unique_ptr<lumox::vcam::PipeWireCamera>> cameras;
    std::vector<std::unique_ptr<lumox::vcam::PipeWireMicrophone>> microphones;
    void clear() {
        cameras.clear();
        microphones.clear();
    }
};

// Publishes every instance's camera and microphone; false when --pipewire on
// and that fails. In auto mode a failure leaves none published.
bool publishNodes(const lumox::vcam::Options& options, std::vector<std::unique_ptr<Instance>>& instances,
                  Nodes& nodes) {
    // Nothing to publish counts as success, so main carries on.
    if (options.pipewire == PipeWireMode::kOff || (!options.camera && !options.microphone)) return true;
    for (std::size_t i = 0; i < instances.size(); ++i) {
        std::string error;
        bool published = true;
        if (options.camera) {
            auto camera = lumox::vcam::PipeWireCamera::start(*instances[i], int(i), error);
            published = bool(camera);
            if (camera) nodes.cameras.push_back(std::move(camera));
        }
        // The microphone is tried only after its instance's camera succeeded, so error holds the
        // message of the start that failed.
        if (published && options.microphone) {
            auto microphone = lumox::vcam::PipeWireMicrophone::start(instances[i]->microphoneRing(), int(i), error);
            published = bool(microphone);
            if (microphone) nodes.microphones.push_back(std::move(microphone));
        }
        if (published) continue;
        // Drops the nodes of earlier instances too: if index 2 fails, those of 0 and 1 go as well.
        // Both modes then leave the loop, so later instances are not tried.
        nodes.clear();
        if (options.pipewire == PipeWireMode::kOn) {
            say("error pipewire index=%zu %s", i, error.c_str());
            return false;
        }
        say("pipewire-unavailable reason=%s: frames and sound go to files only", error.c_str());
        return true;
    }
    return true;
}
#else
// Gives main the same clear() to call in a build without PipeWire.
struct Nodes {
    void clear() {}
};

// Keeps the same contract as the PipeWire build: false only when the mode is on and a device was
// asked for. In auto mode the driver goes on without nodes, and on Windows it does so without a
// message.
bool publishNodes(const lumox::vcam::Options& options, std::vector<std::unique_ptr<Instance>>&, Nodes&) {
    if (options.pipewire == PipeWireMode::kOff || (!options.camera && !options.microphone)) return true;
    if (options.pipewire == PipeWireMode::kOn) {
        say("error pipewire built-without-pipewire");
        return false;
    }
#ifndef _WIN32
    say("pipewire-unavailable reason=built-without-pipewire: frames and sound go to files only");
#endif
    return true;
}
#endif

// Runs on its own thread, one command a line, and blocks in getline between them. The end of stdin
// ends only this loop, not the driver, because stopRequested is left as it is. Blank lines are
// skipped without an answer.
void readCommands(std::vector<std::unique_ptr<Instance>>& instances) {
    std::string line;
    while (!stopRequested.load() && std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command;
        if (!(words >> command)) continue;
        // Reads the optional trailing instance index, so it must be called after the command's own
        // arguments have been taken from the line. A missing or unreadable index means 0. With two
        // instances, "close" acts on 0, "close 1" on 1, and "close 2" gives nullptr, which ends as
        // bad-command.
        auto instanceAt = [&](std::istringstream& rest) -> Instance* {
            int index = 0;
            if (!(rest >> index)) index = 0;
            if (index < 0 || std::size_t(index) >= instances.size()) return nullptr;
            return instances[std::size_t(index)].get();
        };
        bool ok = true;
        if (command == "open") {
            lumox::vcam::Application app;
            // Wider than the 32-bit fields they end up in, so an oversized number can be rejected
            // by the range check before it is narrowed.
            long long width = 0, height = 0, format = 0;
            double fps = 0;
            ok = bool(words >> width >> height >> format >> fps) && width > 0 && width <= 16384 && height != 0 &&
                 height >= -16384 && height <= 16384 && format >= 0 && format <= 0xffffffffll;
            Instance* instance = ok ? instanceAt(words) : nullptr;
            if (ok && instance) {
                app.width = std::int32_t(width);
                app.height = std::int32_t(height);
                // Goes through uint32 to keep the bit pattern of codes above the signed range:
                // 4294967295 is stored as -1.
                app.format = std::int32_t(std::uint32_t(format));
                app.fps = float(fps);
                instance->setApplication(app);
            }
            ok = ok && instance;
        } else if (command == "close") {
            Instance* instance = instanceAt(words);
            // The single = is meant: ok becomes whether the instance was found, and the call is
            // made only then. The default Application stands for no open camera.
            if ((ok = instance)) instance->setApplication({});
        } else if (command == "value" || command == "flag") {
            unsigned long long value = 0;
            // A typed -1 is read as 2^64 - 1 by the unsigned extraction and so fails the upper
            // limit.
            ok = bool(words >> value) && value <= 0xffffffffull;
            Instance* instance = ok ? instanceAt(words) : nullptr;
            if ((ok = ok && instance)) {
                if (command == "value")
                    instance->setControlValue(std::uint32_t(value));
                else
                    instance->setControlFlag(std::uint32_t(value));
            }
        } else if (command == "hold" || command == "consume") {
            Instance* instance = instanceAt(words);
            if ((ok = instance)) instance->setHold(command == "hold");
        } else if (command == "lock") {
            // "lock MS" holds the mutex for MS milliseconds, "lock until-unlock"
            // until "unlock": a test that must see the engine wait uses the
            // latter, so no timing decides what it sees.
            std::string duration;
            int ms = 0;
            ok = bool(words >> duration);
            if (ok && duration == "until-unlock") {
                ms = Instance::kUntilUnlock;
            } else if (ok) {
                std::istringstream number(duration);
                // eof() demands that the whole word was a number: "500" passes, "500x" does not.
                // The lower limit of 0 also keeps a typed -1 from being taken for kUntilUnlock.
                ok = bool(number >> ms) && number.eof() && ms >= 0 && ms <= 60000;
            }
            Instance* instance = ok ? instanceAt(words) : nullptr;
            if ((ok = ok && instance)) instance->holdMutex(ms);
        } else if (command == "unlock") {
            Instance* instance = instanceAt(words);
            if ((ok = instance)) instance->releaseMutex();
        } else if (command == "slots") {
            Instance* instance = instanceAt(words);
            if ((ok = instance)) instance->printSlots();
        } else if (command == "formats") {
            Instance* instance = instanceAt(words);
            if ((ok = instance)) instance->printFormats();
        } else if (command == "snapshot") {
            std::string path;
            // The path is a single word, so it cannot contain spaces; a second word would be read
            // as the instance index.
            ok = bool(words >> path);
            Instance* instance = ok ? instanceAt(words) : nullptr;
            if ((ok = ok && instance)) instance->snapshot(path);
        } else if (command == "stats") {
            for (auto& instance : instances) instance->printStats(true);
        } else if (command == "quit") {
            // The loop condition sees the flag only on the next turn, so "ok quit" is still
            // printed.
            stopRequested.store(true);
        } else {
            ok = false;
        }
        // These four commands get no ok line when accepted, but a malformed one still gets the
        // error line below.
        if (ok && command != "snapshot" && command != "slots" && command != "formats" && command != "stats")
            say("ok %s", command.c_str());
        if (!ok) say("error bad-command %s", command.c_str());
    }
}

}  // namespace

// Returns 2 for a bad command line and 1 when setup fails. A normal run ends in _Exit at the
// bottom and does not return.
int main(int argc, char** argv) {
    lumox::vcam::Options options;
    if (!lumox::vcam::parseOptions(argc, argv, options)) return 2;

#ifdef _WIN32
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
    const std::string directory = kRelayPipe;
#else
    // Zero-initialized, so SA_RESTART is not set and a blocking call interrupted by the signal can
    // return with EINTR instead of resuming.
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // Writing to a socket whose peer has gone then fails with EPIPE instead of killing the
    // process.
    signal(SIGPIPE, SIG_IGN);

    const std::string directory = lumox::platform::devproto::deviceDirectory();
    std::string problem;
    if (!makeDeviceDirectory(directory, problem)) {
        say("error directory %s: %s", directory.c_str(), problem.c_str());
        return 1;
    }
#endif
    // Objects of drivers and engines that died are removed before ours are made.
    lumox::platform::removeAbandonedKernelObjects();
    // The order of these declarations matters for the early returns below: locals are destroyed in
    // reverse, so nodes go first, then the server, then the instances that both were given
    // references to.
    std::vector<std::unique_ptr<Instance>> instances;
    auto server = std::make_unique<Server>(directory);
    for (int i = 0; i < options.instances; ++i) {
        instances.push_back(std::make_unique<Instance>(i, options));
        std::string error;
        // The kernel objects are created before the devices are added, and the || chain stops at
        // the first failure with its reason in error. The index into the id tables stays below 4
        // because parseOptions limits the instance count.
        if (!instances.back()->create(error) ||
            (options.microphone &&
             !server->addDevice(lumox::vdev::kMicrophoneIds[std::size_t(i)], *instances.back(), false, error)) ||
            (options.camera &&
             !server->addDevice(lumox::vdev::kCameraIds[std::size_t(i)], *instances.back(), true, error))) {
            say("error setup index=%d %s", i, error.c_str());
            return 1;
        }
    }
    Nodes nodes;
    if (!publishNodes(options, instances, nodes)) return 1;
    // Printed only once every device and node is set up, so a script can wait for this line before
    // it starts an engine.
    say("ready dir=%s instances=%d mode=%s protocol=%u", directory.c_str(), options.instances,
        options.sectionMode ? "section" : "device", options.protocol);

    std::thread commands([&] { readCommands(instances); });
    commands.detach();  // blocked in a read of stdin; ends with the process
    std::thread stats([&] {
        auto next = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (!stopRequested.load()) {
            // Short sleeps let the thread notice a stop within about 100 ms instead of up to two
            // seconds.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (std::chrono::steady_clock::now() < next) continue;
            // Advances from the planned time, not from now, so delays do not add up: a line due at
            // 2.0 s but printed at 2.1 s is still followed by one due at 4.0 s.
            next += std::chrono::seconds(2);
            for (auto& instance : instances) instance->printStats(false);
        }
    });
    server->run(stopRequested);
    // The thread's only exit is the stop flag. It is joined before the shutdown below because it
    // walks the instances.
    stats.join();
    if (!options.png.empty() && !instances.empty()) instances[0]->snapshot(options.png);
    // Nodes and server go before destroy() because both hold on to the instances. destroy() is
    // called explicitly since _Exit below skips the destructors.
    nodes.clear();
    server.reset();
    for (auto& instance : instances) instance->destroy();
    say("exit");
    // _Exit need not write out buffered stdio, so the last lines could be lost without this.
    std::fflush(stdout);
    std::_Exit(0);  // the command reader may still be blocked in stdin
}
