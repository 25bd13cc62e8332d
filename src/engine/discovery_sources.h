#pragma once

#include <memory>

namespace lumox {

class AdbBridge;
class AdbPhoneSink;
class Link;
class NetworkDiscovery;
class NetworkPhoneSink;
class UsbmuxDeviceList;
class UsbmuxPhoneSink;
class UsbmuxWatcher;
namespace platform {
class AddressWatch;
}  // namespace platform

// The process-wide discovery sources (network discovery, the usbmuxd watcher
// and the adb bridge), owned by instance 0's connection layer, the attaching
// of an instance's sinks to them, and the watch of the machine's addresses
// that starts them over. Their threads report to the sinks; the sources are
// created once the whole instance exists and destroyed, joining those
// threads, before any part of it goes away.
class DiscoverySources {
public:
    DiscoverySources();
    ~DiscoverySources();
    DiscoverySources(const DiscoverySources&) = delete;
    DiscoverySources& operator=(const DiscoverySources&) = delete;

    // Creates the three sources; the usbmuxd watcher and the adb bridge report
    // to their sinks from the start. `devices`, usbmuxd's device list, outlives
    // the watcher. Arms the address watch; without one ("qc" 75) address
    // changes go unnoticed.
    void create(UsbmuxDeviceList& devices, UsbmuxPhoneSink& usbmuxSink, AdbPhoneSink& adbSink);
    // Attaches the sinks, and the sources report every phone they know; stop
    // detaches them.
    void start(NetworkPhoneSink& network, UsbmuxPhoneSink& usbmux, AdbPhoneSink& adb);
    void stop();
    // When the machine's addresses changed since the last call: network
    // discovery starts over and the usbmuxd watcher reports every device it
    // knows again. Polled by the control thread's periodic duties.
    void followAddressChanges(NetworkPhoneSink& network, UsbmuxPhoneSink& usbmux);
    // Makes network discovery repeat its browsing as after start-up.
    void refresh();
    // Destroys the sources; the instance's usbmux link goes after the watcher
    // and before the adb bridge.
    void destroy(std::unique_ptr<Link> usbmuxLink);

private:
    std::unique_ptr<NetworkDiscovery> networkDiscovery_;
    std::unique_ptr<UsbmuxWatcher> usbmuxWatcher_;
    std::unique_ptr<AdbBridge> adbBridge_;
    std::unique_ptr<platform::AddressWatch> addressWatch_;
};

}  // namespace lumox
