// Components that start a thread of their own, when the system gives none:
// each records its failure and carries on without the thread (a discovery
// source finds nothing, a connection attempt fails) instead of letting
// std::system_error out onto the engine thread that made it.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "connection/link_listener.h"
#include "connection/tcp_link.h"
#include "media/video_decoder.h"
#include "discovery/adb_bridge.h"
#include "discovery/network_discovery.h"
#include "discovery/usbmux_devices.h"
#include "discovery/usbmux_watcher.h"
#include "media/decoded_frame_pair.h"
#include "media/frame_sink.h"
#include "recording_network_sink.h"
#include "stored_failure.h"
#include "temp_config.h"
#include "thread_starts_fail.h"

namespace lumox {
namespace {

// Puts five components through one parameterised test in which thread starts fail. Each Case holds
// a function that makes its component from a fresh Parts and the record that must be stored
// afterwards. The test turns the thread failures on just around that call, then checks both the
// returned flag and the stored record. The listener and sinks here do nothing, as the test looks
// at no callbacks.
class IgnoringListener final : public LinkListener {
public:
    void OnLinkUp(Link&) override {}
    void OnLinkFailed(Link&) override {}
    void OnLinkClosed(Link&) override {}
    void OnMessage(Link&, const std::uint8_t*, std::size_t) override {}
};

class IgnoringFrameSink final : public FrameSink {
public:
    void OnFrameTiming(float) override {}
    void OnFrameDecoded(bool, float) override {}
};

class IgnoringUsbSinks final : public AdbPhoneSink, public UsbmuxPhoneSink {
public:
    void OnAdbPhoneAdded(const PhoneId&, std::int32_t, const char*, std::uint16_t) override {}
    void OnAdbPhoneRemoved(const PhoneId&) override {}
    void OnUsbmuxPhoneAdded(const PhoneId&, std::int32_t, std::uint32_t, bool, const char*) override {}
    void OnUsbmuxPhoneRemoved(std::uint32_t) override {}
};

// Everything a component needs while it is made; outlives the component.
struct Parts {
    IgnoringListener listener;
    IgnoringFrameSink frames;
    IgnoringUsbSinks usb;
    test::RecordingNetworkSink network;
    DecodedFramePair pair;
};

// One row of the suite. The name also becomes the end of the test's name, so it must be unique and
// made of letters, digits or underscores.
struct Case {
    const char* name;
    // Makes the component with no thread to be had and returns whether it
    // reported the failure as its API does (Start false, no decoder, ...);
    // the component is destroyed before the function returns.
    std::function<bool(Parts&)> make;
    // The exact record that storedFailure must return after make has run.
    const char* failure;
};

// GoogleTest finds this by argument-dependent lookup and prints the name where it would otherwise
// dump the bytes of the struct.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class ThreadStartFailureTest : public ::testing::TestWithParam<Case> {
protected:
    // GoogleTest builds a new fixture for each case, so no two cases share this object.
    test::TempConfigHome config_;
};

TEST_P(ThreadStartFailureTest, IsRecordedAndThrowsNothing) {
    Parts parts;
    // Stays false if make throws, because the assignment is then skipped, so the later check on it
    // fails too.
    bool reported = false;
    {
        // The inner block ends this before the record is read, so only the component's making and
        // destruction run without threads.
        test::ThreadStartsFail noThreads;
        // Stops the case here if the failure is not in force; with threads available the component
        // would start normally and the test would prove nothing.
        ASSERT_TRUE(noThreads.active());
        EXPECT_NO_THROW(reported = GetParam().make(parts));
    }
    EXPECT_TRUE(reported);
    EXPECT_EQ(test::storedFailure(), GetParam().failure);
}

INSTANTIATE_TEST_SUITE_P(Components, ThreadStartFailureTest,
                         ::testing::Values(Case{"AdbWatcher",
                                                [](Parts& parts) {
                                                    // The constructor has no result to examine, so
                                                    // reaching the return counts as reported, and the
                                                    // stored record is what shows that the failure was
                                                    // noticed.
                                                    AdbBridge bridge(&parts.usb);
                                                    return true;
                                                },
                                                "we:mc:107"},
                                           Case{"UsbmuxWatcher",
                                                [](Parts& parts) {
                                                    // Declared before the watcher that is given it, so
                                                    // it is destroyed after it.
                                                    UsbmuxDeviceList devices;
                                                    UsbmuxWatcher watcher(devices, &parts.usb);
                                                    return true;
                                                },
                                                "we:mc:108"},
                                           Case{"NetworkDiscovery",
                                                [](Parts& parts) {
                                                    NetworkDiscovery discovery;
                                                    discovery.Start(&parts.network);
                                                    // The outcome is taken from running(), which must be
                                                    // false after the failed Start.
                                                    return !discovery.running();
                                                },
                                                "we:mc:490"},
                                           Case{"TcpLink",
                                                [](Parts& parts) {
                                                    TcpLink link(5.0, parts.listener);
                                                    // A false from Start is the expected report, so it
                                                    // is negated: false becomes true, and a link that
                                                    // did start would fail the case.
                                                    return !link.Start(SocketAddress::ipv4(127, 0, 0, 1, 9),
                                                                       PhoneId{});
                                                },
                                                "we:so:123"},
                                           Case{"VideoDecoder",
                                                [](Parts& parts) {
                                                    // Here the report is a null decoder. A decoder that
                                                    // was made after all compares unequal and gives
                                                    // false.
                                                    return VideoDecoder::Create(parts.pair, parts.frames, false) ==
                                                           nullptr;
                                                },
                                                "we:sd:45"}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lumox
