/*
 * Receives what links and discovery sources report and turns it into registry records, phone
 * states and engine events. Link events go through the gate, then on to the dispatcher or to the
 * end of the phone's connection; discovery reports change the registry first and then announce or
 * prune. Calls for connecting, states and audio go straight to the stage that owns the work.
 * Teardown ends links and sources before instance 0 empties the registry.
 */
#include "engine/connection_layer.h"

#include "connection/link.h"
#include "connection/phone_registry.h"
#include "diagnostics/failure_record.h"

namespace lumox {

// Members are initialised in the order of their declaration in the class, not of this list;
// states_ and audio_ must stay above dispatcher_, which is handed both.
ConnectionLayer::ConnectionLayer(std::int32_t index, PhoneRegistry& registry, UsbmuxDeviceList& usbmuxDevices,
                                 InboundGate& gate)
    : index_(index),
      registry_(registry),
      usbmuxDevices_(usbmuxDevices),
      gate_(gate),
      states_(registry, *this),
      audio_(*this),
      dispatcher_(registry, *this, states_, audio_, gate),
      connector_(registry, usbmuxDevices, states_, *this) {}

ConnectionLayer::~ConnectionLayer() { destroyDiscoverySources(); }

void ConnectionLayer::OnLinkUp(Link& link) { gate_.connectionStarted(link); }

// The end is reported before the instance lets go of the phone: letting go
// queues the refresh that may connect again, whose "connecting" must follow
// this failure, not overtake it.
void ConnectionLayer::OnLinkFailed(Link& link) {
    if (!gate_.accepts(link)) return;
    reportLinkEnd(link, PhoneState::kFailed);
    OnPhoneDisconnected();
}

// A reserved id ends as kFailed without a state lookup. A phone in kPasscodeRequested keeps that
// state, which kIdle would overwrite; any other goes to kIdle. OnPhoneDisconnected follows in all
// three cases.
void ConnectionLayer::OnLinkClosed(Link& link) {
    if (!gate_.accepts(link)) return;
    if (link.phoneId().isReserved())
        reportLinkEnd(link, PhoneState::kFailed);
    else if (GetPhoneState(link.phoneId()) != PhoneState::kPasscodeRequested)
        reportLinkEnd(link, PhoneState::kIdle);
    OnPhoneDisconnected();
}

void ConnectionLayer::OnMessage(Link& link, const std::uint8_t* message, std::size_t length) {
    if (!gate_.accepts(link)) return;
    try {
        dispatcher_.dispatch(link, message, length);
    } catch (...) {
        // Memory ran out halfway through a message: what it began is not
        // finished, so the connection ends as failed instead of going on.
        RecordFailure(failure::kMessageHandlingThrew);
        link.Fail();
    }
}

void ConnectionLayer::OnNetworkPhone(const PhoneId& id, std::int32_t kind, const char* name, const void* address,
                                     std::uint16_t portNetworkOrder) {
    registry_.addNetworkPhone(id, kind, name, address, portNetworkOrder);
    OnPhonesChanged();
}

void ConnectionLayer::OnUsbmuxPhoneAdded(const PhoneId& id, std::int32_t kind, std::uint32_t handle, bool viaUsb,
                                         const char* name) {
    registry_.addUsbmuxPhone(id, kind, handle, viaUsb, name);
    OnPhonesChanged();
}

// Takes away the usbmuxd route only; a phone also known over the network keeps its record, as the
// prune drops just those without a route.
void ConnectionLayer::OnUsbmuxPhoneRemoved(std::uint32_t handle) {
    registry_.removeUsbmuxPhone(handle);
    PrunePhones();
}

void ConnectionLayer::OnAdbPhoneAdded(const PhoneId& id, std::int32_t kind, const char* name, std::uint16_t port) {
    registry_.addAdbPhone(id, kind, name, port);
    OnPhonesChanged();
}

void ConnectionLayer::OnAdbPhoneRemoved(const PhoneId& id) {
    registry_.removeAdbPhone(id);
    PrunePhones();
}

void ConnectionLayer::DecodeAudioPacket(const std::uint8_t* opus, std::size_t length) {
    audio_.decode(opus, length);
}

void ConnectionLayer::PrunePhones() { states_.prune(); }

PhoneState ConnectionLayer::GetPhoneState(const PhoneId& id) { return states_.get(id); }

bool ConnectionLayer::SetPhoneState(Link& link, PhoneState state) { return states_.set(link, state); }

bool ConnectionLayer::Connect(const PhoneId& id) { return connector_.connect(id); }

void ConnectionLayer::createDiscoverySources() {
    if (index_ == 0) discovery_.create(usbmuxDevices_, *this, *this);
}

void ConnectionLayer::startDiscovery() { discovery_.start(*this, *this, *this); }

void ConnectionLayer::stopDiscovery() { discovery_.stop(); }

void ConnectionLayer::followAddressChanges() { discovery_.followAddressChanges(*this, *this); }

void ConnectionLayer::RefreshDiscovery() { discovery_.refresh(); }

// The links leave the connector first, and the usbmuxd one goes to discovery_ to end along with
// the sources. The registry is cleared last, so no running source can add a record afterwards;
// other instances leave it alone because it is shared.
void ConnectionLayer::destroyDiscoverySources() {
    Connector::Links links = connector_.takeLinks();
    discovery_.destroy(std::move(links.usbmux));
    links.tcp.reset();
    if (index_ == 0) registry_.clear();
}

}  // namespace lumox
