#pragma once

#include <memory>
#include <string>

namespace lumox::vcam {

class Instance;

// Publishes one instance's camera as the PipeWire Video/Source node
// `lumox_camera_N`: it offers every size the engine lists in every output
// format, reports a consumer that starts streaming as the application that
// opened the camera (and its leaving as the close), and sends the engine's
// newest frame on each tick of the negotiated rate.
//
// Owns its PipeWire thread loop; the instance must outlive it. Linux only,
// built when libpipewire-0.3 is found.
class PipeWireCamera {
public:
    // Connects to the session's daemon; nullptr with `error` set when none
    // answers or the node cannot be created.
    static std::unique_ptr<PipeWireCamera> start(Instance& instance, int index, std::string& error);
    ~PipeWireCamera();

    PipeWireCamera(const PipeWireCamera&) = delete;
    PipeWireCamera& operator=(const PipeWireCamera&) = delete;

    struct State;  // PipeWire objects, touched only on the loop thread

private:
    explicit PipeWireCamera(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace lumox::vcam
