// The discovery sources owned by instance 0 and how the instance's sinks are
// attached to them.
#include "engine/connection_layer.h"
#include "connection/phone_registry.h"
#include "discovery/adb_bridge.h"
#include "discovery/network_discovery.h"
#include "discovery/usbmux_watcher.h"

namespace lumox {

void ConnectionLayer::createDiscoverySources() {
    if (index_ != 0) return;
    networkDiscovery_ = std::make_unique<NetworkDiscovery>();
    usbmuxWatcher_ = std::make_unique<UsbmuxWatcher>(usbmuxDevices_, this);
    adbBridge_ = std::make_unique<AdbBridge>(this);
}

void ConnectionLayer::startDiscovery() {
    if (networkDiscovery_) networkDiscovery_->Start(this);
    if (usbmuxWatcher_) usbmuxWatcher_->Attach(this);
    if (adbBridge_) adbBridge_->Attach(this);
}

void ConnectionLayer::stopDiscovery() {
    if (adbBridge_) adbBridge_->Attach(nullptr);
    if (usbmuxWatcher_) usbmuxWatcher_->Attach(nullptr);
    if (networkDiscovery_) networkDiscovery_->Start(nullptr);
}

void ConnectionLayer::restartDiscoveryAfterAddressChange() {
    if (networkDiscovery_) networkDiscovery_->Start(this);
    if (usbmuxWatcher_) usbmuxWatcher_->Attach(this);
}

void ConnectionLayer::RefreshDiscovery() {
    if (networkDiscovery_) networkDiscovery_->RefreshBrowsing();
}

void ConnectionLayer::destroyDiscoverySources() {
    std::unique_ptr<Link> usbmux;
    std::unique_ptr<Link> tcp;
    {
        std::lock_guard lock(linksMutex_);
        usbmux = std::move(usbmuxLink_);
        tcp = std::move(tcpLink_);
    }
    usbmuxWatcher_.reset();
    usbmux.reset();
    adbBridge_.reset();
    networkDiscovery_.reset();
    tcp.reset();
    if (index_ == 0) PhoneRegistry::instance().clear();
}

}  // namespace lumox
