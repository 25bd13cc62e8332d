// The section transport's own rules over a section this test made: which slot
// a frame goes into, when the driver's camera counts as active, and the
// offered-format list it writes for the driver.
#include "output/section_transport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "output/camera_format.h"
#include "output/device_contract.h"
#include "output/driver_controls.h"
#include "output/in_process_slots.h"
#include "output_fixtures.h"
#include "platform/kernel.h"

namespace lumox {
namespace {

// Members are destroyed in reverse order, so the transport, declared after the events, controls,
// slots, format and mutex it is built on, goes before them. The view points into the section's
// memory and lets a test play the driver's part by reading and writing words directly.
class SectionTransportTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto section = platform::SharedSection::create(name, vdev::kSectionSize);
        ASSERT_NE(section, nullptr);
        // Taken before the move below, which leaves the local section pointer empty.
        view = section->data();
        mutex = platform::NamedMutex::create(mutexName);
        ASSERT_NE(mutex, nullptr);
        transport = std::make_unique<SectionTransport>(
            std::move(section), TransportContext{0, *mutex, nullptr, slots, format, controls});
    }

    // Also runs when an assertion in SetUp failed, and resetting a transport that was never made
    // is harmless. The names must go because the next test in this process creates the same ones
    // again.
    void TearDown() override {
        transport.reset();
        platform::removeKernelObject(name);
        platform::removeKernelObject(mutexName);
    }

    // The process id keeps test processes that run at the same time from sharing a section or
    // mutex.
    const std::string name = "LumoxSectionTransportTest" + std::to_string(getpid());
    const std::string mutexName = name + "Mutex";
    test::RecordingOutputEvents events;
    DriverControls controls{events};
    InProcessSlots slots;
    CameraFormat format{VideoFormat{640, 360, 30.0f}};
    std::unique_ptr<platform::NamedMutex> mutex;
    std::unique_ptr<SectionTransport> transport;
    std::uint8_t* view = nullptr;
};

TEST_F(SectionTransportTest, AFrameGoesToTheFreeSlotElseToTheOneTheDriverHadLonger) {
    struct Case {
        const char* rule;
        bool ready0, ready1;
        float stamp0, stamp1;
        int chosen;
    };
    // Stamps matter only when both slots are ready: the first row picks slot 0 although slot 1 has
    // the lower stamp. Slot 0 then needs a strictly lower stamp, so 3 against 3 gives slot 1.
    const Case cases[] = {
        {"both free: slot 0", false, false, 5.0f, 1.0f, 0},
        {"slot 0 free", false, true, 1.0f, 5.0f, 0},
        {"slot 1 free", true, false, 1.0f, 5.0f, 1},
        {"both ready, slot 0 older", true, true, 1.0f, 5.0f, 0},
        {"both ready, slot 1 older", true, true, 5.0f, 1.0f, 1},
        {"both ready, same stamp: slot 1", true, true, 3.0f, 3.0f, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        const vdev::SlotRef slot0 = transport->frameSlot(0), slot1 = transport->frameSlot(1);
        slot0.setReady(c.ready0);
        slot1.setReady(c.ready1);
        slot0.setStamp(c.stamp0);
        slot1.setStamp(c.stamp1);
        const vdev::SlotRef chosen = transport->chooseFrameSlot(failure::kWriteMutex);
        EXPECT_EQ(chosen.data(), (c.chosen == 0 ? slot0 : slot1).data());
    }
}

TEST_F(SectionTransportTest, TheCameraIsActiveByStreamStateFromCapabilityTwoElseByClients) {
    constexpr std::uint8_t kRunning = 2, kStopped = 1;
    struct Case {
        const char* rule;
        std::uint32_t capability;
        std::uint32_t clients;
        std::uint8_t streamState;
        bool active;
    };
    // In each row the client count and the stream state point to opposite answers, so reading the
    // wrong one fails. The capability 3 row shows that 2 is a minimum, not an exact match.
    const Case cases[] = {
        {"capability 0: a client", 0, 1, kStopped, true},
        {"capability 1: no client, whatever the stream state", 1, 0, kRunning, false},
        {"capability 2: running without a client", 2, 0, kRunning, true},
        {"capability 2: stopped with a client", 2, 3, kStopped, false},
        {"capability 3: running", 3, 0, kRunning, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        vdev::storeWord(view, vdev::kCapability, c.capability);
        vdev::storeWord(view, vdev::kClientCount, c.clients);
        vdev::storeByte(view, vdev::kStreamState, c.streamState);
        EXPECT_EQ(transport->cameraActive(), c.active);
    }
}

TEST_F(SectionTransportTest, TheOfferedFormatsAreBoundedAndTheirRatesInThousandths) {
    std::vector<VideoFormat> formats(vdev::kMaxFormats + 3, VideoFormat{1280, 720, 30.0f});
    // The entry keeps its place with a rate of 0 instead of being dropped, so the 29.97 entry is
    // still found at index 2.
    formats[1] = VideoFormat{640, 480, -1.0f};  // no rate the driver can take
    formats[2] = VideoFormat{320, 240, 29.97f};
    transport->storeOfferedFormats(formats);
    EXPECT_EQ(vdev::loadWord(view, vdev::kFormatCount), vdev::kMaxFormats);
    // An entry holds the width at byte 0, the height at 4 and the rate at 8.
    auto word = [&](std::size_t entry, std::size_t offset) {
        return vdev::loadWord(view, vdev::kFormats + entry * vdev::kFormatEntrySize + offset);
    };
    EXPECT_EQ(word(0, 0), 1280u);
    EXPECT_EQ(word(0, 4), 720u);
    EXPECT_EQ(word(0, 8), 30000u);
    EXPECT_EQ(word(1, 8), 0u);
    // As a float 29.97 is slightly below its decimal value, so cutting off an exact product with
    // 1000 would give 29969.
    EXPECT_EQ(word(2, 8), 29970u);
    EXPECT_EQ(word(vdev::kMaxFormats - 1, 0), 1280u);

    // An empty list must still overwrite the count, or the previous formats would stay on offer.
    transport->storeOfferedFormats({});
    EXPECT_EQ(vdev::loadWord(view, vdev::kFormatCount), 0u);
}

}  // namespace
}  // namespace lumox
