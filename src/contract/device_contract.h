#pragma once

// What the engine and the virtual camera/microphone driver agree on: hardware
// ids, kernel-object names, the camera section layout, the control codes and
// their buffers. Header-only and free of engine code: both sides (the engine
// and lumox-vcam) include it, and each judges the other with its own logic.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace lumox::vdev {

// Engine instances, each with a camera and a microphone.
inline constexpr int kInstances = 4;

inline constexpr std::array<const char*, kInstances> kMicrophoneIds = {"ROOT\\LumoxA0", "ROOT\\LumoxA1",
                                                                       "ROOT\\LumoxA2", "ROOT\\LumoxA3"};
inline constexpr std::array<const char*, kInstances> kCameraIds = {"LumoxV0", "LumoxV1", "LumoxV2", "LumoxV3"};

inline constexpr std::array<const char*, kInstances> kMutexNames = {
    "Local\\877A906B2F5F43268C9E6D05A19783C9", "Local\\D0FFE94BCFE84304AB2864C45D3E4F73",
    "Local\\7E6EC30702974F539FBD718F4AB67FC1", "Local\\11B7EAD53EBA4EADA85E09247EACE933"};
inline constexpr std::array<const char*, kInstances> kEventNames = {
    "Global\\86A5E7A53B494A4AB6DFCF3422E84227", "Global\\66745621CA3B44C9B2CE53E2F723DB75",
    "Global\\20C7C78A21BB4053AF929B37EA9B5B6A", "Global\\B37069356A2441CDB1C88A40072BE542"};
inline constexpr std::array<const char*, kInstances> kSectionNames = {
    "Global\\242C35CFE1974E5AB3C65625F6B417DD", "Global\\1E12F143DCC74A56B08BAF02F2916D56",
    "Global\\A5B4E22091324790839F8988BAD6A329", "Global\\A553BC49BCF64EBD82B611BF1732EFCA"};

// Indexes other than 0, 1 and 2 use the names of row 3.
inline const char* mutexName(std::int32_t index) { return kMutexNames[index >= 0 && index < 3 ? index : 3]; }
inline const char* eventName(std::int32_t index) { return kEventNames[index >= 0 && index < 3 ? index : 3]; }

// Control codes (device type 0x22, buffered, any access).
inline constexpr std::uint32_t kIoctlOpen = 0x00222000;
inline constexpr std::uint32_t kIoctlClose = 0x00222004;
inline constexpr std::uint32_t kIoctlQuery = 0x00222008;
inline constexpr std::uint32_t kIoctlWrite = 0x00222010;

inline constexpr std::uint32_t kMicrophoneOpenWord = 1;
inline constexpr std::uint32_t kCameraWord = 100;
inline constexpr std::uint32_t kProtocol2 = 2;
inline constexpr std::uint32_t kProtocol100 = 100;

inline constexpr std::size_t kOpenInputSize = 8;
inline constexpr std::size_t kMicrophoneQueryInputSize = 4;
inline constexpr std::size_t kMicrophoneQueryReplySize = 4;
// The camera query carries 32 bytes (only the first 8 mean anything; some
// calls pass those 8 alone).
inline constexpr std::size_t kCameraQueryShortInputSize = 8;
inline constexpr std::size_t kCameraQueryInputSize = 32;
inline constexpr std::size_t kCameraQueryReplySize = 32;
inline constexpr std::size_t kCameraWriteReplySize = 28;
inline constexpr std::size_t kMicrophoneWriteReplySize = 8;

// The camera write code: one per instance under protocol 100, one for all
// under protocol 2.
inline constexpr std::uint32_t cameraWriteCode(bool protocol2, std::int32_t index) {
    return protocol2 ? kIoctlWrite : kIoctlWrite + 4u * std::uint32_t(index);
}

// A frame interval in 100 ns units as a frame rate; 0 means 30.
inline float intervalToFps(std::uint32_t interval) { return interval ? 10'000'000.0f / float(interval) : 30.0f; }

// Output format codes: the layout of a frame in a slot.
enum class FrameFormat : std::uint32_t {
    kRgb24 = 0,   // blue, green, red; bottom-up rows when the height is negative
    kYuy2 = 1,    // Y0 U Y1 V, always top-down
    kI420 = 2,    // Y, U and V planes, always top-down
    kArgb32 = 3,  // alpha, red, green, blue; bottom-up rows when the height is negative
};
inline constexpr std::uint32_t kFormatCodes = 4;

// FrameSlot: data (the largest frame, 3840 x 2160 x 3, and 32 spare), then a
// 32-byte trailer {byteCount, stamp, ready, 20 spare}.
inline constexpr std::size_t kSlotDataSize = 24'883'232;
inline constexpr std::size_t kSlotSize = kSlotDataSize + 32;
inline constexpr std::size_t kSlotByteCount = kSlotDataSize;
inline constexpr std::size_t kSlotStamp = kSlotDataSize + 4;
inline constexpr std::size_t kSlotReady = kSlotDataSize + 8;
inline constexpr std::size_t kSlots = 2;

// CameraSection.
inline constexpr std::size_t kSectionSize = 49'865'088;
inline constexpr std::uint32_t kSectionVersion = 6;
inline constexpr std::size_t kVersion = 0;
inline constexpr std::size_t kClientCount = 4;
inline constexpr std::size_t kStreamState = 8;
inline constexpr std::size_t kSlot0 = 32;
inline constexpr std::size_t kSlot1 = kSlot0 + kSlotSize;
inline constexpr std::size_t kEngineAttached = 49'862'564;
inline constexpr std::size_t kRequestedWidth = 49'864'172;
inline constexpr std::size_t kRequestedHeight = 49'864'176;
inline constexpr std::size_t kRequestedFps = 49'864'180;
inline constexpr std::size_t kRequestedFormat = 49'864'184;
inline constexpr std::size_t kControlFlag = 49'864'572;
inline constexpr std::size_t kControlValue = 49'864'576;
inline constexpr std::size_t kCapability = 49'864'580;
inline constexpr std::size_t kFormatCount = 49'864'584;
inline constexpr std::size_t kFormats = 49'864'588;
inline constexpr std::size_t kFormatEntrySize = 16;
inline constexpr std::size_t kMaxFormats = 31;
static_assert(kSlot1 + kSlotSize == 49'766'560);
static_assert(kFormats + 500 == kSectionSize);

// Shared words are accessed atomically: the other side changes them at any
// time. Offsets are multiples of 4 from a page-aligned mapping.
inline std::uint32_t loadWord(const std::uint8_t* base, std::size_t offset,
                              std::memory_order order = std::memory_order_relaxed) {
    return std::atomic_ref<std::uint32_t>(
               *reinterpret_cast<std::uint32_t*>(const_cast<std::uint8_t*>(base + offset)))
        .load(order);
}
inline void storeWord(std::uint8_t* base, std::size_t offset, std::uint32_t value,
                      std::memory_order order = std::memory_order_relaxed) {
    std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(base + offset)).store(value, order);
}
inline float loadFloat(const std::uint8_t* base, std::size_t offset) {
    const std::uint32_t bits = loadWord(base, offset);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}
inline void storeFloat(std::uint8_t* base, std::size_t offset, float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    storeWord(base, offset, bits);
}
inline std::uint8_t loadByte(const std::uint8_t* base, std::size_t offset) {
    return std::atomic_ref<std::uint8_t>(*const_cast<std::uint8_t*>(base + offset)).load(std::memory_order_relaxed);
}
inline void storeByte(std::uint8_t* base, std::size_t offset, std::uint8_t value) {
    std::atomic_ref<std::uint8_t>(base[offset]).store(value, std::memory_order_relaxed);
}

// One FrameSlot (in the section or in process). `ready` carries ownership:
// its store comes after the data (release), its load before (acquire).
class SlotRef {
public:
    explicit SlotRef(std::uint8_t* base = nullptr) : base_(base) {}
    explicit operator bool() const { return base_ != nullptr; }
    std::uint8_t* data() const { return base_; }
    std::uint32_t byteCount() const { return loadWord(base_, kSlotByteCount); }
    void setByteCount(std::uint32_t value) const { storeWord(base_, kSlotByteCount, value); }
    float stamp() const { return loadFloat(base_, kSlotStamp); }
    void setStamp(float value) const { storeFloat(base_, kSlotStamp, value); }
    bool ready() const { return loadWord(base_, kSlotReady, std::memory_order_acquire) != 0; }
    void setReady(bool value) const { storeWord(base_, kSlotReady, value ? 1 : 0, std::memory_order_release); }

private:
    std::uint8_t* base_;
};

}  // namespace lumox::vdev
