#pragma once

#include <cstddef>
#include <cstdint>

namespace lumox {

class AudioPacketDecoder;
class EngineEvents;
class InboundGate;
class Link;
class PhoneRegistry;
class PhoneStates;

// The inbound dispatcher of one instance: checks each control message from
// the phone against its type's layout (the one place that does), asks the
// gate whether to act on it, and turns it into its registry change, phone
// state, decoder input, upper-layer event or immediate reply. Holds no state
// and no lock of its own.
class Dispatcher {
public:
    Dispatcher(PhoneRegistry& registry, EngineEvents& events, PhoneStates& states, AudioPacketDecoder& audio,
               InboundGate& gate)
        : registry_(registry), events_(events), states_(states), audio_(audio), gate_(gate) {}
    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;

    void dispatch(Link& link, const std::uint8_t* message, std::size_t length);

private:
    PhoneRegistry& registry_;
    EngineEvents& events_;
    PhoneStates& states_;
    AudioPacketDecoder& audio_;
    InboundGate& gate_;
};

}  // namespace lumox
