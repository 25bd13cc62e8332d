#pragma once

#include <atomic>

#include <engine.h>

namespace lumox {

class DeviceTable;
class LiveInstances;
class PhoneRegistry;
class UsbmuxDeviceList;

// What one instance uses of what the process's instances share: the phone
// registry, the table of live instances, usbmuxd's device list, the driver's
// device table and the status callback given to EInitialize. The export layer's context owns them and
// outlives every instance; an instance holds only these references.
struct InstanceShares {
    PhoneRegistry& registry;
    LiveInstances& live;
    UsbmuxDeviceList& usbmuxDevices;
    DeviceTable& devices;
    const std::atomic<StatusCallback>& statusCallback;
};

}  // namespace lumox
