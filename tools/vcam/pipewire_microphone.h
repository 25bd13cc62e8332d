#pragma once

#include <memory>
#include <string>

namespace lumox::vcam {

class AudioRing;

// Publishes one instance's microphone as the PipeWire Audio/Source node
// `lumox_microphone_N`: 16-bit mono at 48 kHz, the sound the engine writes to
// the microphone device, taken from `ring` by the real-time process callback
// (silence when too little has arrived). The node is in the dummy driver's
// group, so it keeps the daemon's own clock even on a machine without a sound
// card instead of following whatever else is running (the camera).
//
// Owns its PipeWire thread loop; the ring must outlive it. Linux only, built
// when libpipewire-0.3 is found.
class PipeWireMicrophone {
public:
    // Connects to the session's daemon; nullptr with `error` set when none
    // answers or the node cannot be created.
    static std::unique_ptr<PipeWireMicrophone> start(AudioRing& ring, int index, std::string& error);
    ~PipeWireMicrophone();

    PipeWireMicrophone(const PipeWireMicrophone&) = delete;
    PipeWireMicrophone& operator=(const PipeWireMicrophone&) = delete;

    struct State;  // PipeWire objects; the process callback runs on the data thread

private:
    explicit PipeWireMicrophone(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace lumox::vcam
