#include "engine/phone_list_report.h"

#include <utility>

#include "connection/phone_registry.h"
#include "discovery/usbmux_devices.h"

namespace lumox {
namespace {

// The phone streams from an address other than the one known to have
// streamed for it, and the known one is the record's route again: its
// beacons came back, so the stream may be an impostor's.
bool knownAddressIsBack(const PhoneEntry& entry) {
    const SocketAddress& peer = entry.streamingPeer;
    if (peer.empty()) return false;
    if (!entry.knownIpv4.empty() && entry.ipv4Address == entry.knownIpv4 &&
        !entry.knownIpv4.equalPrefix(peer, SocketAddress::kIpv4Length) && peer.isIpv4())
        return true;
    return !entry.knownIpv6.empty() && entry.ipv6Address == entry.knownIpv6 && !peer.isIpv4() &&
           !entry.knownIpv6.equalPrefix(peer, SocketAddress::kIpv6Length);
}

}  // namespace

bool PhoneListReport::usbRouteUsable(const PhoneEntry& entry) const {
    if (!entry.onUsb) return false;
    if (!entry.adbAddress.empty()) return true;
    // A usbmuxd USB handle counts only while usbmuxd lists the device on USB:
    // an unplugged phone's link can end before its removal is reported.
    return entry.usbmuxUsbHandle != 0 && usbmuxDevices_.viaUsb(entry.usbmuxUsbHandle) == true;
}

PhoneListReport::Outcome PhoneListReport::report(const PhoneId& current, bool viaUsb, double now) {
    Outcome outcome;
    std::vector<PhoneListEntry> list;
    // Connecting again to the current phone prefers USB, and the known
    // address over another (once any wait of the phone has ended, so beacons
    // naming a known address that does not answer cannot make the instance
    // reconnect with each of them).
    for (const PhoneEntry& entry : registry_.snapshot()) {
        PhoneListEntry line;
        line.idText = entry.id.idText();
        line.label = entry.name;
        if (entry.id == current && entry.state == PhoneState::kStreaming) {
            line.isCurrent = 1;
            line.label += viaUsb ? " [USB]" : " [WiFi]";
            if (!viaUsb &&
                (usbRouteUsable(entry) || (knownAddressIsBack(entry) && registry_.retryAt(entry.id) <= now)))
                outcome.connectAgain = true;
        } else if ((entry.state != PhoneState::kIdle && entry.state != PhoneState::kStreaming &&
                    entry.state != PhoneState::kPasscodeRequested) ||
                   entry.name[0] == '\0') {
            continue;
        }
        list.push_back(std::move(line));
    }
    // However often phones are reported, and however fast a flood of ids
    // changes the list; a changed list that comes too soon waits for a
    // refresh of its own.
    if (lastAt_) {
        const double since = now - *lastAt_;
        if (list == last_ && since < kRepeatSeconds) return outcome;
        if (list != last_ && since < kGapSeconds) {
            outcome.refreshIn = kGapSeconds - since;
            return outcome;
        }
    }
    lastAt_ = now;
    last_ = list;
    notifier_.ReportPhoneList(list);
    return outcome;
}

}  // namespace lumox
