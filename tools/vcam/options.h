#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lumox::vcam {

// What "an application" does with one camera: nothing (width 0), or it has
// opened the camera at width x height (negative: bottom-up rows), format, fps.
struct Application {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t format = 1;
    float fps = 30.0f;
};

// Whether cameras and microphones are published as PipeWire nodes: kAuto when a daemon
// answers (files only otherwise), kOn or fail, kOff never.
enum class PipeWireMode { kAuto, kOn, kOff };

struct Options {
    int instances = 1;
    bool sectionMode = true;
    std::uint32_t protocol = 100;      // camera protocol in device-call mode
    std::int64_t sectionVersion = -1;  // -1: 6 in section mode, no section in device mode
    std::uint32_t capability = 2;
    std::uint32_t micStatus = 1;
    bool microphone = true;
    bool camera = true;
    bool failMicQuery = false;
    bool failCameraQuery = false;
    std::vector<std::int64_t> micBacklog;  // empty: the driver drains in real time
    std::uint32_t controlValue = 0;
    std::uint32_t controlFlag = 0;
    Application application;
    std::string png;  // last frame of instance 0, written at exit
    std::string wav;  // what microphone 0 receives
    bool frameLines = true;
    bool audioLines = true;
    PipeWireMode pipewire = PipeWireMode::kAuto;
};

// Parses the command line; prints the usage and returns false on a bad one.
bool parseOptions(int argc, char** argv, Options& options);

// "W x H" with an optional sign on H: "1280x720", "640x-480".
bool parseSize(const std::string& text, std::int32_t& width, std::int32_t& height);

}  // namespace lumox::vcam
