#pragma once

#include <atomic>

#include <engine.h>
#include "connection/phone_registry.h"
#include "discovery/usbmux_devices.h"
#include "engine/instance_shares.h"
#include "engine/instance_table.h"
#include "engine/live_instances.h"
#include "output/device_table.h"

namespace lumox {

// What the instances of one process share: the phone registry, usbmuxd's
// device list (one usbmuxd, one list), the driver's device table (one driver,
// filled by instance 0), the table of live engine cores, the status callback
// given to EInitialize and the export layer's instance slots.
// The export layer creates the one context; everything else is handed the
// parts it needs. Declared in the order they depend on each other: the slots
// are destroyed first and the registry last.
class EngineContext {
public:
    EngineContext() = default;
    EngineContext(const EngineContext&) = delete;
    EngineContext& operator=(const EngineContext&) = delete;

    PhoneRegistry registry;
    UsbmuxDeviceList usbmuxDevices;
    DeviceTable devices;
    LiveInstances live;
    std::atomic<StatusCallback> statusCallback{nullptr};
    // What an instance uses of the above.
    InstanceShares shares() { return InstanceShares{registry, live, usbmuxDevices, devices, statusCallback}; }
    InstanceTable table{shares()};
};

}  // namespace lumox
