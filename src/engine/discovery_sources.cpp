/*
 * Owns the phone discovery sources and the address watch, and connects them to the sinks they
 * report to. After create, start and stop attach and detach the sinks, while followAddressChanges
 * is polled to start discovery over. Members are checked for null before use, so these calls do
 * nothing before create or after destroy.
 */
#include "engine/discovery_sources.h"

#include "connection/link.h"
#include "diagnostics/failure_record.h"
#include "discovery/adb_bridge.h"
#include "discovery/network_discovery.h"
#include "discovery/usbmux_watcher.h"
#include "platform/address_watch.h"

namespace lumox {

// Defined here because the header only forward-declares the member types, which unique_ptr needs
// complete to destroy.
DiscoverySources::DiscoverySources() = default;

DiscoverySources::~DiscoverySources() { destroy(nullptr); }

void DiscoverySources::create(UsbmuxDeviceList& devices, UsbmuxPhoneSink& usbmuxSink, AdbPhoneSink& adbSink) {
    networkDiscovery_ = std::make_unique<NetworkDiscovery>();
    usbmuxWatcher_ = std::make_unique<UsbmuxWatcher>(devices, &usbmuxSink);
    adbBridge_ = std::make_unique<AdbBridge>(&adbSink);
    addressWatch_ = std::make_unique<platform::AddressWatch>();
    if (!addressWatch_->arm()) {
        RecordFailure(failure::kAddressWatch);
        // A null watch makes followAddressChanges return at once; the three sources work without
        // it.
        addressWatch_.reset();
    }
}

void DiscoverySources::start(NetworkPhoneSink& network, UsbmuxPhoneSink& usbmux, AdbPhoneSink& adb) {
    if (networkDiscovery_) networkDiscovery_->Start(&network);
    if (usbmuxWatcher_) usbmuxWatcher_->Attach(&usbmux);
    if (adbBridge_) adbBridge_->Attach(&adb);
}

void DiscoverySources::stop() {
    if (adbBridge_) adbBridge_->Attach(nullptr);
    if (usbmuxWatcher_) usbmuxWatcher_->Attach(nullptr);
    if (networkDiscovery_) networkDiscovery_->Start(nullptr);
}

void DiscoverySources::followAddressChanges(NetworkPhoneSink& network, UsbmuxPhoneSink& usbmux) {
    if (!addressWatch_ || !addressWatch_->signalled()) return;
    // If rearming fails the watch is dropped, but the change already signalled is still handled
    // below.
    if (!addressWatch_->rearm()) addressWatch_.reset();
    if (networkDiscovery_) networkDiscovery_->Start(&network);
    if (usbmuxWatcher_) usbmuxWatcher_->Attach(&usbmux);
}

void DiscoverySources::refresh() {
    if (networkDiscovery_) networkDiscovery_->RefreshBrowsing();
}

void DiscoverySources::destroy(std::unique_ptr<Link> usbmuxLink) {
    usbmuxWatcher_.reset();
    // Reset explicitly to fix the moment of destruction; otherwise the link could outlive all the
    // sources. Null is accepted, as the destructor passes it.
    usbmuxLink.reset();
    adbBridge_.reset();
    networkDiscovery_.reset();
    addressWatch_.reset();
}

}  // namespace lumox
