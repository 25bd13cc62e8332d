/*
 * Owns the discovery sources and passes sinks to them. Until create has run, and again after
 * destroy, the pointers are empty and starting, stopping or refreshing does nothing.
 */
#include "engine/discovery_sources.h"

#include "connection/link.h"
#include "discovery/adb_bridge.h"
#include "discovery/network_discovery.h"
#include "discovery/usbmux_watcher.h"

namespace lumox {

DiscoverySources::DiscoverySources() = default;

// After an earlier destroy this finds only empty pointers, so destroying twice is harmless.
DiscoverySources::~DiscoverySources() { destroy(nullptr); }

void DiscoverySources::create(UsbmuxDeviceList& devices, UsbmuxPhoneSink& usbmuxSink, AdbPhoneSink& adbSink) {
    networkDiscovery_ = std::make_unique<NetworkDiscovery>();
    usbmuxWatcher_ = std::make_unique<UsbmuxWatcher>(devices, &usbmuxSink);
    adbBridge_ = std::make_unique<AdbBridge>(&adbSink);
}

void DiscoverySources::start(NetworkPhoneSink& network, UsbmuxPhoneSink& usbmux, AdbPhoneSink& adb) {
    if (networkDiscovery_) networkDiscovery_->Start(&network);
    if (usbmuxWatcher_) usbmuxWatcher_->Attach(&usbmux);
    if (adbBridge_) adbBridge_->Attach(&adb);
}

void DiscoverySources::stop() {
    // Attaching null is how a sink is detached; the order is the reverse of start.
    if (adbBridge_) adbBridge_->Attach(nullptr);
    if (usbmuxWatcher_) usbmuxWatcher_->Attach(nullptr);
    if (networkDiscovery_) networkDiscovery_->Start(nullptr);
}

// The adb bridge is left out and keeps the sink it has.
void DiscoverySources::restartAfterAddressChange(NetworkPhoneSink& network, UsbmuxPhoneSink& usbmux) {
    if (networkDiscovery_) networkDiscovery_->Start(&network);
    if (usbmuxWatcher_) usbmuxWatcher_->Attach(&usbmux);
}

void DiscoverySources::refresh() {
    if (networkDiscovery_) networkDiscovery_->RefreshBrowsing();
}

// Takes ownership of the link so that it can end between the watcher and the bridge; null is
// accepted.
void DiscoverySources::destroy(std::unique_ptr<Link> usbmuxLink) {
    usbmuxWatcher_.reset();
    usbmuxLink.reset();
    adbBridge_.reset();
    networkDiscovery_.reset();
}

}  // namespace lumox
