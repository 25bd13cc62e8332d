#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine_host.h"
#include "phone_process.h"
#include "pipewire_daemon.h"
#include "vcam_process.h"

namespace lumox::test {

// lumox-phone streaming its test pattern through the engine into lumox-vcam's
// camera, which a private PipeWire daemon publishes as lumox_camera_0. The
// camera is open at `size` ("WxH") in the engine's format `format` from the
// start, so the phone already streams that layout when a consumer comes.
// problem() is empty once the engine writes the phone's pictures, else why
// not. `sessionBus`: see PipeWireDaemon. One per process: the engine library
// is initialised once.
class PipeWirePhoneRig {
public:
    PipeWirePhoneRig(const std::string& size, int format,
                     const std::vector<std::string>& phoneArguments = {"--no-audio"},
                     const std::string& sessionBus = {});
    PipeWirePhoneRig(const PipeWirePhoneRig&) = delete;
    PipeWirePhoneRig& operator=(const PipeWirePhoneRig&) = delete;

    const std::string& problem() const { return problem_; }
    VcamProcess& vcam() { return *vcam_; }
    EngineHost& host() { return *host_; }
    const std::string& runtimeDir() const { return daemon_.runtimeDir(); }
    bool startPulseServer() { return daemon_.startPulseServer(); }

private:
    PipeWireDaemon daemon_;
    std::unique_ptr<VcamProcess> vcam_;
    std::unique_ptr<PhoneProcess> phone_;
    std::unique_ptr<EngineHost> host_;
    std::string problem_;
};

}  // namespace lumox::test
