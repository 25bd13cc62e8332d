// The instance's Opus decoder when libopus cannot make it (its allocation
// fails): the silence that follows has a recorded reason.
#include <opus/opus.h>

#include <gtest/gtest.h>

#include <cstdint>

#include "media/opus_audio_decoder.h"
#include "failing_allocations.h"
#include "stored_failure.h"
#include "temp_config.h"

namespace lumox {
namespace {

TEST(OpusDecoderAllocation, ADecoderThatCannotBeMadeIsRecordedAndRefusesPackets) {
    test::TempConfigHome config;
    test::FailingAllocations failing(test::Allocation::kOpusDecoder);
    OpusAudioDecoder decoder;
    EXPECT_EQ(failing.failed(), 1);
    EXPECT_FALSE(decoder.valid());
    EXPECT_EQ(test::storedFailure(), "we:sd:46");
    // A 20 ms silence frame (TOC 0xF8: CELT, 20 ms, mono, one frame).
    const std::uint8_t packet[] = {0xF8, 0xFF, 0xFE};
    EXPECT_EQ(decoder.decode(packet, sizeof packet), OPUS_INVALID_STATE);
}

}  // namespace
}  // namespace lumox
