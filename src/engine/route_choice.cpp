/*
 * Takes the first route present, where a zero handle or an empty address means absent.
 */
#include "engine/route_choice.h"

namespace lumox {

RouteChoice chooseRoute(const PhoneRoutes& routes) {
    RouteChoice choice;
    // Set before the branches so a usbmux choice still carries it; only adb overwrites it.
    choice.tcpAddress = !routes.ipv4Address.empty() ? routes.ipv4Address : routes.ipv6Address;
    if (routes.usbmuxUsbHandle != 0) {
        choice.usbmuxHandle = routes.usbmuxUsbHandle;
        choice.viaUsb = true;
    } else if (routes.usbmuxNetworkHandle != 0) {
        choice.usbmuxHandle = routes.usbmuxNetworkHandle;
    } else if (!routes.adbAddress.empty()) {
        choice.tcpAddress = routes.adbAddress;
        choice.viaUsb = true;
    }
    return choice;
}

}  // namespace lumox
