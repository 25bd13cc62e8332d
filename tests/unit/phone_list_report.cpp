// The phone list a refresh reports, on its own over a registry the test
// fills: which records are listed and how, when the current phone is worth
// connecting to again, and how often the host hears the list.
#include "engine/phone_list_report.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "connection/phone_registry.h"
#include "discovery/usbmux_devices.h"
#include "engine/host_notifier.h"
#include "output_fixtures.h"
#include "phone_ids.h"
#include "registry_access.h"

namespace lumox {
namespace {

using test::phoneId;

// Fills a registry and a usbmuxd device list by hand, calls report() with a current phone, its
// connection type and a time, and checks the lists the recording host received and the outcome
// returned. A report object remembers what it last sent and when, so the tests of single
// situations build a new Fixture per row, while the timing test keeps one across its steps. Phone
// 9 never gets a record here; passing it as the current phone makes the recorded phones someone
// else's.
const SocketAddress kHome = SocketAddress::ipv4(192, 168, 1, 20, 5000);
const SocketAddress kElsewhere = SocketAddress::ipv4(10, 0, 0, 9, 5000);

struct Fixture {
    PhoneRegistry registry;
    UsbmuxDeviceList usbmux;
    test::RecordingNotifier host;  // keeps every list the host is given
    // Must stay the last member: it is constructed from the three above, and members are
    // initialised in declaration order.
    PhoneListReport report{registry, usbmux, host};

    // A record with this state and name and no route but a network address.
    void add(std::uint32_t number, PhoneState state, const char* name,
             const std::function<void(PhoneEntry&)>& more = {}) {
        // Adding an adb phone is just the way to get a record; the edit below then removes the USB
        // route this creates.
        registry.addAdbPhone(phoneId(number), 1, name, 7000);
        // A failed ASSERT leaves add() only, not the test that called it.
        ASSERT_TRUE(test::RegistryAccess::edit(registry, phoneId(number), [&](PhoneEntry& entry) {
            // Without clearing the address and the USB flag, each record would start with a better
            // route than the network, and the rows about routes would prove nothing.
            entry.adbAddress = SocketAddress{};
            entry.onUsb = false;
            entry.ipv4Address = kHome;
            entry.state = state;
            // Zeroing the whole field first keeps the last byte as terminator, since the copy
            // below stops one byte short of the end.
            std::memset(entry.name, 0, sizeof entry.name);
            std::strncpy(entry.name, name, sizeof entry.name - 1);
            // Runs last so that a row can override the defaults above. An empty function is
            // skipped because calling it would throw.
            if (more) more(entry);
        }));
    }
};

TEST(PhoneListReport, WhichRecordsAreListedAndHow) {
    struct Case {
        const char* name;
        PhoneState state;
        const char* phoneName;
        bool current;  // the record is the instance's current phone
        bool viaUsb;
        bool listed;
        // Compared only for a listed phone. The route suffix is expected just for the current
        // phone while it streams; other phones show the bare name.
        std::string label;
        std::int32_t isCurrent;
    };
    const Case cases[] = {
        {"the current phone streaming over the network", PhoneState::kStreaming, "Mine", true, false, true,
         "Mine [WiFi]", 1},
        {"the current phone streaming over USB", PhoneState::kStreaming, "Mine", true, true, true, "Mine [USB]", 1},
        {"an idle phone", PhoneState::kIdle, "Idle", false, false, true, "Idle", 0},
        {"another instance's streaming phone", PhoneState::kStreaming, "Theirs", false, false, true, "Theirs", 0},
        {"a phone waiting for its passcode", PhoneState::kPasscodeRequested, "Asks", false, false, true, "Asks", 0},
        {"the current phone still connecting", PhoneState::kConnecting, "Mine", true, false, false, "", 0},
        {"a phone connecting", PhoneState::kConnecting, "Busy", false, false, false, "", 0},
        {"a phone that failed", PhoneState::kFailed, "Broken", false, false, false, "", 0},
        {"an idle phone without a name", PhoneState::kIdle, "", false, false, false, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // With a shared fixture the second row would be a repeat at the same time 0.0, and its
        // list could be held back.
        Fixture f;
        f.add(1, c.state, c.phoneName);
        f.report.report(c.current ? phoneId(1) : phoneId(9), c.viaUsb, 0.0);
        ASSERT_EQ(f.host.lists.size(), 1u);  // the first list always goes out, even an empty one
        const std::vector<PhoneListEntry>& list = f.host.lists[0];
        // An ASSERT, because the checks below read the first element and must not run on an empty
        // list.
        ASSERT_EQ(list.size(), c.listed ? 1u : 0u);
        if (!c.listed) continue;
        EXPECT_EQ(list[0].idText, phoneId(1).idText());
        EXPECT_EQ(list[0].label, c.label);
        EXPECT_EQ(list[0].isCurrent, c.isCurrent);
    }
}

TEST(PhoneListReport, TheSameListRepeatsOnlyAfterTheRepeatTimeAndAChangedOneAfterTheGap) {
    Fixture f;
    f.add(1, PhoneState::kIdle, "One");
    // Taking the times from the class keeps the steps valid when the constants are tuned.
    const double repeat = PhoneListReport::kRepeatSeconds;
    const double gap = PhoneListReport::kGapSeconds;
    struct Step {
        double at;
        bool addPhone;  // a second phone appears before this refresh
        bool reported;
        double refreshIn;  // 0: none asked for
    };
    // Times are measured from the last list that went out, not from the last refresh: the call at
    // repeat / 2 sends nothing and does not delay the one at repeat. The change at repeat + gap /
    // 5 comes one fifth into the gap, so the refresh is asked for after the remaining four fifths;
    // with a gap of 1 s that is 0.8 s.
    const Step steps[] = {
        {0.0, false, true, 0.0},
        {repeat / 2, false, false, 0.0},                 // the same list, too soon
        {repeat, false, true, 0.0},                      // the same list, once the repeat time is over
        {repeat + gap / 5, true, false, gap - gap / 5},  // changed, but too soon after the last
        {repeat + gap, false, true, 0.0},                // changed, after the gap
    };
    std::size_t expected = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.at);
        // The phone stays in the registry, so the last step still has the change to report without
        // adding anything.
        if (step.addPhone) f.add(2, PhoneState::kIdle, "Two");
        const PhoneListReport::Outcome outcome = f.report.report(phoneId(9), false, step.at);
        if (step.reported) ++expected;
        EXPECT_EQ(f.host.lists.size(), expected);
        // A held-back change asks for another refresh, or the host might not hear of it; a
        // held-back repeat asks for none.
        EXPECT_EQ(outcome.refreshIn.has_value(), step.refreshIn > 0.0);
        if (outcome.refreshIn && step.refreshIn > 0.0) {
            // The remaining time comes from subtracting doubles, so it may differ in the last
            // digits.
            EXPECT_NEAR(*outcome.refreshIn, step.refreshIn, 1e-9);
        }
        EXPECT_FALSE(outcome.connectAgain);
    }
    // The list sent after the gap carries the added phone, so the change was delayed and not lost.
    EXPECT_EQ(f.host.lists.back().size(), 2u);
}

TEST(PhoneListReport, TheCurrentPhoneIsConnectedAgainOverABetterRoute) {
    // Used for both the record and the listed device, since the handle is what ties them together.
    constexpr std::uint32_t kUsbHandle = 33;
    enum class Usbmux { kUnlisted, kOnUsb, kOnNetwork };
    struct Case {
        const char* name;
        bool viaUsb;  // the instance's connection
        std::function<void(PhoneEntry&)> entry;
        Usbmux usbmux;
        bool failedJustNow;  // the phone waits before another attempt
        bool connectAgain;
    };
    const auto adb = [](PhoneEntry& e) {
        e.onUsb = true;
        e.adbAddress = SocketAddress::ipv4(127, 0, 0, 1, 7000);
    };
    // Sets no adb address, so the route depends on the handle: the USB flag alone is not enough,
    // and usbmuxd must list the handle as a USB device.
    const auto usbmuxUsb = [](PhoneEntry& e) {
        e.onUsb = true;
        e.usbmuxUsbHandle = kUsbHandle;
    };
    // add() has already made kHome the record's network route. Streaming from kElsewhere while the
    // known address is the route again is what makes a new connection worthwhile.
    const auto knownBack = [](PhoneEntry& e) {
        e.knownIpv4 = kHome;
        e.streamingPeer = kElsewhere;
    };
    // The peer already is the known address, so connecting again would gain nothing.
    const auto streamsFromKnown = [](PhoneEntry& e) {
        e.knownIpv4 = kHome;
        e.streamingPeer = kHome;
    };
    const Case cases[] = {
        {"on the network, nothing better", false, {}, Usbmux::kUnlisted, false, false},
        {"on the network, adb has it on USB", false, adb, Usbmux::kUnlisted, false, true},
        {"already on USB", true, adb, Usbmux::kUnlisted, false, false},
        {"usbmuxd lists its handle on USB", false, usbmuxUsb, Usbmux::kOnUsb, false, true},
        {"usbmuxd no longer lists its handle", false, usbmuxUsb, Usbmux::kUnlisted, false, false},
        {"usbmuxd lists the handle on the network", false, usbmuxUsb, Usbmux::kOnNetwork, false, false},
        {"its known address is back", false, knownBack, Usbmux::kUnlisted, false, true},
        {"its known address is back, but it waits", false, knownBack, Usbmux::kUnlisted, true, false},
        {"it streams from its known address", false, streamsFromKnown, Usbmux::kUnlisted, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.add(1, PhoneState::kStreaming, "Mine", c.entry);
        if (c.usbmux != Usbmux::kUnlisted) {
            platform::UsbmuxDeviceInfo device;
            device.handle = kUsbHandle;
            device.connectionType =
                c.usbmux == Usbmux::kOnUsb ? platform::UsbmuxConnection::kUsb : platform::UsbmuxConnection::kNetwork;
            f.usbmux.onEvent(platform::UsbmuxEvent::kAdd, device);
        }
        const double now = 100.0;
        // Recorded at the same time as the report, so the wait after the failure has not ended yet
        // and must hold back a reconnection the route alone would justify.
        if (c.failedJustNow) test::RegistryAccess::recordFailure(f.registry, phoneId(1), now);
        EXPECT_EQ(f.report.report(phoneId(1), c.viaUsb, now).connectAgain, c.connectAgain);
        // Another instance's phone is never connected to again from here.
        Fixture other;
        other.add(1, PhoneState::kStreaming, "Theirs", c.entry);
        EXPECT_FALSE(other.report.report(phoneId(9), c.viaUsb, now).connectAgain);
    }
}

}  // namespace
}  // namespace lumox
