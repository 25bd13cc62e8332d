/*
 * Runs the driver as a child process in a private device directory and talks to it through two
 * pipes. Commands go to the child's stdin from the calling thread, while a reader thread gathers
 * its stdout until the output ends. Starting waits for the ready line; stopping ends the child
 * first, then joins the reader, and only then checks the lines for violations. A separate helper
 * decodes PNG files into packed RGB.
 */
#include "vcam_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <png.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/posix/device_protocol.h"
#include "temp_config.h"
#include "tied_child.h"

extern char** environ;

namespace lumox::test {

PrivateDeviceDir::PrivateDeviceDir() {
    root_ = makeTemporaryDirectory("lumox-vcam");
    devices_ = root_ + "/devices";
    if (const char* previous = std::getenv("LUMOX_DEVICE_DIR")) {
        hadPrevious_ = true;
        // Copied into a string because the setenv below may invalidate the pointer getenv
        // returned.
        previous_ = previous;
    }
    setenv("LUMOX_DEVICE_DIR", devices_.c_str(), 1);
}

PrivateDeviceDir::~PrivateDeviceDir() {
    // Kernel objects of this directory's scope, whoever made them.
    const std::string prefix = "lumox-" + platform::devproto::deviceScope() + "-";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", error)) {
        const std::string name = entry.path().filename().string();
        if (name.compare(0, prefix.size(), prefix) == 0) std::filesystem::remove(entry.path(), error);
    }
    if (hadPrevious_)
        setenv("LUMOX_DEVICE_DIR", previous_.c_str(), 1);
    else
        unsetenv("LUMOX_DEVICE_DIR");
    if (!root_.empty()) std::filesystem::remove_all(root_, error);
}

VcamProcess::VcamProcess(const std::vector<std::string>& arguments) : arguments_(arguments) { spawn(); }

VcamProcess::~VcamProcess() { stop(); }

void VcamProcess::spawn() {
    const std::vector<std::string>& arguments = arguments_;
    ready_ = false;
    int in[2];
    int out[2];
    // Close-on-exec keeps the parent's pipe ends out of other children; a stray copy of a write
    // end would hold back end of file.
    if (pipe2(in, O_CLOEXEC) != 0) return;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return;
    }
    const std::string program = std::string(LUMOX_BIN_DIR) + "/lumox-vcam";
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> args;
    // These pointers refer into the strings of argv, so argv must not change from here until the
    // child is started.
    for (std::string& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    // The child sees the private directory, also as its runtime directory.
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        // Inherited values are left out so that each variable appears once, with the private path;
        // 17 and 16 are the prefix lengths including the equals sign.
        if (std::strncmp(*entry, "LUMOX_DEVICE_DIR=", 17) == 0 || std::strncmp(*entry, "XDG_RUNTIME_DIR=", 16) == 0)
            continue;
        environment.emplace_back(*entry);
    }
    environment.push_back("LUMOX_DEVICE_DIR=" + dir_.devices());
    environment.push_back("XDG_RUNTIME_DIR=" + dir_.root());
    std::vector<char*> env;
    for (std::string& entry : environment) env.push_back(entry.data());
    env.push_back(nullptr);

    pid_ = spawnTiedChild(program.c_str(), args.data(), env.data(), in[0], out[1], false);
    close(in[0]);
    // With the parent's copy of the write end open, the reader would never see end of file and
    // stop() would hang in join.
    close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    if (pid_ < 0) return;
    reader_ = std::thread([this] { readLoop(); });
    ready_ = !waitFor("ready ", 10000).empty();
}

void VcamProcess::stop() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        bool ended = false;
        // Up to 300 polls 10 ms apart give the child about 3 seconds to end before SIGKILL.
        for (int i = 0; i < 300 && !ended; ++i) {
            ended = waitpid(pid_, &status, WNOHANG) == pid_;
            if (!ended) usleep(10'000);
        }
        if (!ended) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
    }
    // Resetting the pid and descriptors lets the destructor call stop() again after an explicit
    // stop.
    pid_ = -1;
    if (stdin_ >= 0) close(stdin_);
    stdin_ = -1;
    // Joined before stdout_ is closed, since the reader still uses that descriptor.
    if (reader_.joinable()) reader_.join();
    if (stdout_ >= 0) close(stdout_);
    stdout_ = -1;
    checkViolations(checkedUpTo_);
}

void VcamProcess::readLoop() {
    std::string pending;
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(stdout_, buffer, sizeof buffer);
        if (got <= 0) break;
        // A read can end mid-line, so the unfinished tail stays in pending for the next chunk.
        pending.append(buffer, std::size_t(got));
        collect(pending);
    }
    markEnded();
}

void VcamProcess::command(const std::string& line) {
    if (stdin_ < 0) return;
    const std::string text = line + "\n";
    [[maybe_unused]] const ssize_t written = write(stdin_, text.data(), text.size());
}

bool readPng(const std::string& path, int& width, int& height, std::vector<unsigned char>& rgb) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    image.format = PNG_FORMAT_RGB;
    // Three bytes per pixel without row padding: 640 by 480 needs 921600 bytes.
    rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) {
        png_image_free(&image);
        return false;
    }
    width = int(image.width);
    height = int(image.height);
    return true;
}

}  // namespace lumox::test
