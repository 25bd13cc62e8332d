#pragma once

#include <array>
#include <cstdint>

namespace lumox {

// The drift control of audio output: the last 100 backlogs the microphone
// driver reported, and from them how many samples to drop while the driver
// keeps a steady surplus (the phone's clock runs ahead of the driver's).
class AudioDrift {
public:
    static constexpr std::size_t kRingSize = 100;

    // Every step-th sample of a block (counting from its first, which stays)
    // is dropped; 0 drops nothing.
    std::uint32_t step() const;

    // After a successful write of `writtenBytes`: the driver now holds
    // `heldBytes`; what it held before is stored, negative values as 0.
    void record(std::uint32_t heldBytes, std::uint32_t writtenBytes);

    const std::array<std::int32_t, kRingSize>& entries() const { return ring_; }
    std::uint32_t counter() const { return counter_; }

private:
    std::array<std::int32_t, kRingSize> ring_{};
    std::uint32_t counter_ = 0;
};

}  // namespace lumox
