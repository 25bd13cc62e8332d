#pragma once

// An engine core without a host binding and without an output (never opened),
// for driving its link, command and passcode handling directly; and the host
// notifier it reports to, which records what reaches the host.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "common/message_header.h"
#include "common/wire.h"
#include "connection/link.h"
#include "connection/phone_registry.h"
#include "engine/engine_core.h"
#include "engine/live_instances.h"
#include "engine/host_notifier.h"
#include "own_device_table.h"
#include "own_usbmux_devices.h"
#include "phone_message.h"

namespace lumox::test {

class RecordingNotifier final : public HostNotifier {
public:
    // Runs inside ChooseVideoFormat, on the thread of the hello being handled.
    std::function<void()> onChooseFormat;
    std::atomic<std::uint64_t> passcodeHash{0};
    std::atomic<int> passcodeQueries{0};
    std::atomic<int> notices{0};

    void ReportPhoneList(const std::vector<PhoneListEntry>&) override {}
    std::int32_t ChooseVideoFormat(const char*) override {
        if (onChooseFormat) onChooseFormat();
        return 0;
    }
    void ReportVideoSize(std::int32_t, std::int32_t) override {}
    void ReportNotice19(std::int32_t, std::int32_t, std::int32_t, std::int32_t) override { ++notices; }
    void ReportNotice20(float, float, float, std::int32_t) override { ++notices; }
    void ReportNotice21(float, float, float, float) override { ++notices; }
    void ReportNotice22(std::int32_t, std::int32_t, std::int32_t, std::int32_t) override { ++notices; }
    void ReportNotice25(std::int32_t, float) override { ++notices; }
    void ReportNotice16(std::int32_t, std::int32_t) override { ++notices; }
    void ReportNotice24(const char*, std::int32_t) override { ++notices; }
    std::uint64_t GetPasscodeHash(const PhoneId&, const char*) override {
        ++passcodeQueries;
        return passcodeHash.load();
    }
};

class TestCore : private OwnUsbmuxDevices, private OwnDeviceTable, public EngineCore {
public:
    // The registry and the live instances are the test's own, shared by the
    // cores it makes.
    TestCore(RecordingNotifier& notifier, PhoneRegistry& registry, LiveInstances& live, std::int32_t index = 1)
        : EngineCore(index, 2, &notifier, registry, live, ownUsbmuxDevices, ownDevices) {}
    // Stops while this class still exists: link callbacks during the stop
    // reach OnPhoneState below.
    ~TestCore() override { Stop(); }

    // Called with each state the instance sets, on the setting thread, before it is recorded.
    std::function<void(const PhoneId&, std::int32_t)> onState;
    void OnPhoneState(const PhoneId& id, PhoneState phoneState) override {
        const auto state = static_cast<std::int32_t>(phoneState);
        if (onState) onState(id, state);
        std::lock_guard lock(statesMutex_);
        states_.push_back(state);
    }
    std::vector<std::int32_t> states() {
        std::lock_guard lock(statesMutex_);
        return states_;
    }

    // Hands the instance a link as a connection would.
    void adopt(std::unique_ptr<Link> link) { connector().holdTcpLink(std::move(link)); }

    // The core's own wiring, which no public operation shows on a core that
    // never opened: what its public operations queue for the control thread,
    // and two of that thread's duties, run here on a thread the test picks
    // (inside a hello's callback, or while a state is being reported).
    using EngineCore::queue_;
    using EngineCore::reportInUseState;
    using EngineCore::selectPhone;

private:
    std::mutex statesMutex_;
    std::vector<std::int32_t> states_;
};

// Phone messages for the doubles (phoneMessage: phone_message.h).
inline std::vector<std::uint8_t> helloMessage(bool hevc) {
    auto m = phoneMessage(0x0A, 24);
    m[6] = hevc ? 1 : 0;
    wire::storeU32(m.data() + 8, 1);
    wire::storeU32(m.data() + 12, 640);
    wire::storeU32(m.data() + 16, 480);
    wire::storeU32(m.data() + 20, wire::floatToBits(30.0f));
    return m;
}

inline std::vector<std::uint8_t> challengeMessage(std::uint64_t challenge) {
    auto m = phoneMessage(0x17, 16);
    wire::storeU64(m.data() + 8, challenge);
    return m;
}

}  // namespace lumox::test
