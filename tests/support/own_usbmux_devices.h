#pragma once

#include "discovery/usbmux_devices.h"

namespace lumox::test {

// A usbmuxd device list for a connection layer made without an engine. Named
// as a base before ConnectionLayer, it is made before the layer and outlives it.
struct OwnUsbmuxDevices {
    UsbmuxDeviceList ownUsbmuxDevices;
};

}  // namespace lumox::test
