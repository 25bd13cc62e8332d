#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "connection/link.h"
#include "connection/phone_sinks.h"
#include "engine/audio_packet_decoder.h"
#include "engine/connector.h"
#include "engine/discovery_sources.h"
#include "engine/dispatcher.h"
#include "engine/engine_events.h"
#include "engine/inbound_gate.h"
#include "engine/phone_states.h"

namespace lumox {

class PhoneRegistry;
class UsbmuxDeviceList;

// The lowest layer of an engine instance: the registry operations behind the
// phone sinks, and the stages it hands the rest to: the phone-state step
// (PhoneStates), the inbound dispatcher (Dispatcher), audio decoding
// (AudioPacketDecoder) and connection establishment with the links
// (Connector). Instance 0 also owns the process-wide discovery sources
// (DiscoverySources). The phone registry and usbmuxd's device list are handed
// in and outlive the layer; so does the gate that decides which links' events
// and which messages it acts upon (by default everything).
class ConnectionLayer : public EngineEvents, public NetworkPhoneSink, public UsbmuxPhoneSink, public AdbPhoneSink {
public:
    ConnectionLayer(std::int32_t index, PhoneRegistry& registry, UsbmuxDeviceList& usbmuxDevices,
                    InboundGate& gate = InboundGate::admitAll());
    ~ConnectionLayer() override;

    std::int32_t index() const { return index_; }
    bool viaUsb() const { return connector_.viaUsb(); }
    PhoneRegistry& registry() const { return registry_; }

    // LinkListener: what a link the gate no longer accepts delivers is dropped.
    void OnLinkUp(Link& link) override;
    void OnLinkFailed(Link& link) override;
    void OnLinkClosed(Link& link) override;
    void OnMessage(Link& link, const std::uint8_t* message, std::size_t length) override;

    // Message types the connection layer accepts and ignores.
    void OnMessage3(Link&, const std::uint8_t*, std::size_t) override {}
    void OnMessage9(const std::uint8_t*, std::size_t) override {}
    void OnMessage5(const std::uint8_t*, std::size_t) override {}
    void OnMessage14(const std::uint8_t*, std::size_t) override {}

    // Phone sinks: registry operations, then OnPhonesChanged after every add
    // (the instances' list to the host repeats while phones are reported) or
    // a prune after a removal.
    void OnNetworkPhone(const PhoneId& id, std::int32_t kind, const char* name, const void* address,
                        std::uint16_t portNetworkOrder) override;
    void OnUsbmuxPhoneAdded(const PhoneId& id, std::int32_t kind, std::uint32_t handle, bool viaUsb,
                            const char* name) override;
    void OnUsbmuxPhoneRemoved(std::uint32_t handle) override;
    void OnAdbPhoneAdded(const PhoneId& id, std::int32_t kind, const char* name, std::uint16_t port) override;
    void OnAdbPhoneRemoved(const PhoneId& id) override;

    // Decodes one AudioPacket's Opus bytes into the PCM buffer and hands the
    // samples to OnAudioSamples.
    void DecodeAudioPacket(const std::uint8_t* opus, std::size_t length);

    // Makes network discovery repeat its browsing as after start-up (instance 0).
    void RefreshDiscovery();
    // Attaches this instance's sinks to the discovery sources it owns, which
    // then report every phone they know; stopDiscovery detaches them.
    void startDiscovery();
    void stopDiscovery();
    // Instance 0, once a periodic duty: when the machine's addresses changed,
    // network discovery starts over and the usbmuxd watcher reports every
    // device it knows again.
    void followAddressChanges();
    // Instance 0 creates the process-wide discovery sources once the whole
    // instance exists (their threads report to it at once) and destroys them,
    // joining their threads, before any part of the instance goes away.
    void createDiscoverySources();
    void destroyDiscoverySources();

    // Removes every record without a route and tells the instances if any went.
    void PrunePhones();
    PhoneState GetPhoneState(const PhoneId& id);
    // Sets the state of the link's phone and updates its scores, routes and
    // retry wait, then tells the host and the instances. False, with nothing
    // changed or reported, when the phone has no record.
    bool SetPhoneState(Link& link, PhoneState state);

    // The host hears this instance's states in the order they were set,
    // whichever thread sets them. EOpen reserves the first place for the
    // open's result, which then comes before any state of the instance, and
    // completes it with the result once the open has returned.
    PhoneStates::Ticket reserveStateReport() { return states_.reserveReport(); }
    void completeStateReport(PhoneStates::Ticket ticket, std::int32_t value) {
        states_.completeReport(ticket, value);
    }

    // Chooses the best route to the phone and starts a link to it; true when a
    // link was started (the phone is then connecting).
    bool Connect(const PhoneId& id);

protected:
    // A link ended in this state: set as SetPhoneState does, and reported to
    // the host even without a record.
    void reportLinkEnd(Link& link, PhoneState state) { states_.reportLinkEnd(link, state); }
    Connector& connector() { return connector_; }

    const std::int32_t index_;
    PhoneRegistry& registry_;
    UsbmuxDeviceList& usbmuxDevices_;
    InboundGate& gate_;

    // Declared in the order they need each other; each owns its own state.
    PhoneStates states_;
    AudioPacketDecoder audio_;
    Dispatcher dispatcher_;
    Connector connector_;
    // Process-wide discovery sources, created by instance 0 only.
    DiscoverySources discovery_;
};

}  // namespace lumox
