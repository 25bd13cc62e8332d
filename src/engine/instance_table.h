#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "common/engine_limits.h"
#include "engine/engine_instance.h"

namespace lumox {

// The export layer's instance slots: four of them and the count of slots EOpen
// has consumed (it only grows). The instances it creates are handed the
// shared parts of the context the table belongs to.
class InstanceTable {
public:
    static constexpr std::uint32_t kSlots = kMaxInstances;

    explicit InstanceTable(const InstanceShares& shares) : shares_(shares) {}
    InstanceTable(const InstanceTable&) = delete;
    InstanceTable& operator=(const InstanceTable&) = delete;

    // The instance in slot index, or null for an index above 3 or an empty slot.
    Engine* get(std::uint32_t index) const;
    // `preview` is handed to the instance (see EngineCore). False, creating
    // nothing, for an index above 3 or a slot that holds an instance already.
    bool create(std::uint32_t index, std::int32_t count, PreviewFrame* preview);
    // Destroys the instance (teardown runs while it is still in its slot), then
    // empties the slot.
    void destroy(std::uint32_t index);

    std::int32_t openedCount() const { return opened_.load(); }
    // Takes the next slot to open: its index, or -1 when none is left.
    std::int32_t takeNextToOpen();

private:
    InstanceShares shares_;
    std::array<std::atomic<Engine*>, kSlots> slots_{};
    std::atomic<std::int32_t> opened_{0};
};

}  // namespace lumox
