// The inbound dispatcher, driven with hand-built phone messages.
#include <gtest/gtest.h>
#include <opus.h>

#include <cmath>

#include <cstring>
#include <string>
#include <vector>

#include "common/message_header.h"
#include "common/wire.h"
#include "connection/messages.h"
#include "connection/phone_registry.h"
#include "diagnostics/failure_record.h"
#include "phone_ids.h"
#include "phone_message.h"
#include "recording_instance.h"
#include "recording_link.h"
#include "stored_failure.h"
#include "temp_config.h"

namespace lumox {
namespace {

using Bytes = std::vector<std::uint8_t>;

using test::phoneMessage;  // the payload is written by the caller

// The layout is the 4-byte header, the id at 4, the kind at 20 and a 256-byte name field at 24,
// which makes 280 bytes. A longer name is cut at the field's end, and a name of exactly 256
// characters leaves no NUL in it.
Bytes phoneInfo(const PhoneId& id, std::uint16_t kind, const std::string& name) {
    Bytes m = phoneMessage(0x01, 280);
    std::memcpy(m.data() + 4, id.bytes.data(), 16);
    wire::storeU16(m.data() + 20, kind);
    // These two bytes are not zero, so a reader that took four bytes for the kind would not get
    // the 16-bit value back.
    m[22] = 0xAA;  // not read
    m[23] = 0xBB;
    std::memcpy(m.data() + 24, name.data(), std::min<std::size_t>(name.size(), 256));
    return m;
}

// The fixed part is 12 bytes, with a flag at 6 and the entry count at 8. Each entry adds 12 bytes,
// two integers and the bits of a float, so a count of 2 gives a message of 36 bytes.
Bytes hello(bool hevc, std::uint32_t count) {
    Bytes m = phoneMessage(0x0A, 12 + 12 * count);
    m[6] = hevc ? 1 : 0;
    wire::storeU32(m.data() + 8, count);
    for (std::uint32_t i = 0; i < count; ++i) {
        // Entry 1, for example, starts at offset 24 and holds 1280, 960 and 30.0.
        wire::storeU32(m.data() + 12 + 12 * i, 640 * (i + 1));
        wire::storeU32(m.data() + 16 + 12 * i, 480 * (i + 1));
        wire::storeU32(m.data() + 20 + 12 * i, wire::floatToBits(30.0f));
    }
    return m;
}

// Drives the dispatcher through OnMessage on a recording instance and checks what was called, what
// the link sent and what the registry holds. The registry is emptied before and after each test,
// so no phone is left over for another.
class DispatcherTest : public ::testing::Test {
protected:
    DispatcherTest() : link(test::phoneId(1), SocketAddress::ipv4(192, 168, 1, 20, 4699)) {
        instance.registry().clear();
    }
    ~DispatcherTest() override {
        // Checked here so that it holds for each test of the fixture: no operation of the instance
        // may have been called under a lock.
        EXPECT_EQ(instance.callsUnderLock(), 0);
        instance.registry().clear();
    }

    // Adds the link's phone to the registry as a network phone.
    void addLinkPhone() {
        const SocketAddress a = link.peerAddress();
        instance.OnNetworkPhone(link.phoneId(), 2, "pixel", a.native(), a.portNetworkOrder());
        // Tests compare the whole list of calls, so anything recorded while the phone was added
        // must be dropped first.
        instance.clearCalls();
    }

    // Dispatches an exact copy, so that a read past the end shows under ASan.
    void dispatch(const Bytes& m) {
        auto copy = std::make_unique<std::uint8_t[]>(m.size());
        std::memcpy(copy.get(), m.data(), m.size());
        instance.OnMessage(link, copy.get(), m.size());
    }

    // Gives the registry's state of the link's phone as a number. The tests meet 0 when idle, 3
    // while streaming and 4 after a passcode challenge.
    std::int32_t state() { return static_cast<std::int32_t>(instance.registry().phoneState(link.phoneId())); }

    // Declared first, so the temporary config home exists before the instance and the link are
    // built and goes only after them.
    test::TempConfigHome config;
    test::RecordingInstance instance;
    test::RecordingLink link;
};

// Headers are little-endian, with the type in the top byte and the whole length in the low 24
// bits: type 4 and length 4 give 0x04000004, sent as 04 00 00 04.
TEST_F(DispatcherTest, PingIsAnsweredWithOnePingReply) {
    dispatch(phoneMessage(0x03, 4));
    const auto sent = link.messages();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], (Bytes{0x04, 0x00, 0x00, 0x04}));
    EXPECT_EQ(instance.names(), "");
}

// A stored failure is sent ahead of the reply to the next ping and only once: the first ping
// yields two messages, the second ping just its reply.
TEST_F(DispatcherTest, PingCarriesAPendingReportBeforeItsReply) {
    RecordFailure("qc", 75);
    dispatch(phoneMessage(0x03, 4));
    dispatch(phoneMessage(0x03, 4));
    const auto sent = link.messages();
    ASSERT_EQ(sent.size(), 3u);
    ASSERT_EQ(sent[0].size(), 268u);
    // Type 0x0C with length 0x10C, which is 268: 12 bytes before the text and 256 for it.
    EXPECT_EQ(wire::loadU32(sent[0].data()), 0x0C00010Cu);
    EXPECT_STREQ(reinterpret_cast<const char*>(sent[0].data() + 12), "we:qc:75");
    EXPECT_EQ(sent[1].size(), 4u);
    EXPECT_EQ(sent[2].size(), 4u);  // the report went out once
}

// The order is fixed: the version reply, then a pending report, and only then whatever the
// instance sends from its OnPhoneHello.
TEST_F(DispatcherTest, HelloRepliesVersionThenReportThenItsOwnMessages) {
    RecordFailure("s", 606);
    instance.helloReply = {0x18, 0, 0, 0x0B};
    const Bytes m = hello(true, 2);
    dispatch(m);
    const auto sent = link.messages();
    ASSERT_EQ(sent.size(), 3u);
    // The header is type 0x11 with length 12, followed by the numbers 12 and 15, each as four
    // little-endian bytes.
    EXPECT_EQ(sent[0], (Bytes{0x0C, 0, 0, 0x11, 12, 0, 0, 0, 15, 0, 0, 0}));
    EXPECT_EQ(wire::loadU32(sent[1].data()), 0x0C00010Cu);
    EXPECT_STREQ(reinterpret_cast<const char*>(sent[1].data() + 12), "we:s:606");
    EXPECT_EQ(sent[2], instance.helloReply);
    const auto calls = instance.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].name, "OnPhoneHello");
    EXPECT_EQ(calls[0].bytes, m);

    // Without a pending record the hello gets the version reply only.
    dispatch(hello(false, 0));
    // Three messages came from the first hello and two from this one, the version reply at index 3
    // and the instance's own message at index 4.
    ASSERT_EQ(link.messages().size(), 5u);
    EXPECT_EQ(link.messages()[3].size(), 12u);
}

// The message names phone 50 but arrives on the link of phone 1. Both entries take the new name
// and kind, while phone 90, which is neither, must keep its own.
TEST_F(DispatcherTest, PhoneInfoUpdatesTheMessagesPhoneAndTheLinksPhone) {
    addLinkPhone();
    const SocketAddress other = SocketAddress::ipv4(10, 0, 0, 9, 4699);
    instance.OnNetworkPhone(test::phoneId(50), 7, "tablet", other.native(), other.portNetworkOrder());
    instance.OnNetworkPhone(test::phoneId(90), 7, "bystander", other.native(), other.portNetworkOrder());
    instance.clearCalls();

    dispatch(phoneInfo(test::phoneId(50), 0x1234, "renamed"));
    EXPECT_EQ(instance.names(), "OnPhonesChanged");
    for (const auto& entry : instance.registry().snapshot()) {
        if (entry.id == test::phoneId(90)) {
            EXPECT_STREQ(entry.name, "bystander");
            EXPECT_EQ(entry.kind, 7);
        } else {
            EXPECT_STREQ(entry.name, "renamed");
            EXPECT_EQ(entry.kind, 0x1234);
        }
    }
    EXPECT_EQ(instance.registry().snapshot().size(), 3u);
    EXPECT_TRUE(link.messages().empty());
}

// A name that fills the whole field has no terminator, so the reader must stop by itself: 255
// characters are kept and the 256th is dropped.
TEST_F(DispatcherTest, PhoneInfoNameWithoutNulKeeps255Characters) {
    addLinkPhone();
    dispatch(phoneInfo(link.phoneId(), 0xFFFF, std::string(256, 'n')));
    EXPECT_EQ(instance.registry().phoneName(link.phoneId()), std::string(255, 'n'));
    // Sign extension would turn this kind into -1.
    EXPECT_EQ(instance.registry().snapshot()[0].kind, 0xFFFF);  // zero-extended
}

// The notification goes out even though no entry matches, and the message does not create one.
TEST_F(DispatcherTest, PhoneInfoForAnUnknownPhoneOnlyNotifies) {
    dispatch(phoneInfo(test::phoneId(77), 2, "ghost"));
    EXPECT_EQ(instance.names(), "OnPhonesChanged");
    EXPECT_TRUE(instance.registry().snapshot().empty());
}

// The phone is first brought to state 3, so that the fall to 0 is a real change. The state must be
// reported before the disconnect.
TEST_F(DispatcherTest, StreamStopSetsIdleThenDisconnects) {
    addLinkPhone();
    dispatch(phoneMessage(0x05, 4));
    ASSERT_EQ(state(), 3);
    instance.clearCalls();
    dispatch(phoneMessage(0x02, 4));
    EXPECT_EQ(state(), 0);
    EXPECT_EQ(instance.names(), "OnPhonesChanged OnPhoneState OnPhoneDisconnected");
    // Index 1 is the OnPhoneState call, and its value is the new state, 0.
    EXPECT_EQ(instance.calls()[1].a, 0);
}

// The first packet moves the phone to state 3 and is reported before its data. The second finds
// the state already set, so it adds only OnVideoData.
TEST_F(DispatcherTest, VideoPacketsStreamWithOneTransition) {
    addLinkPhone();
    Bytes packet = phoneMessage(0x08, 8 + 5);
    wire::storeU32(packet.data() + 4, wire::floatToBits(1.25f));
    for (int i = 0; i < 5; ++i) packet[8 + i] = std::uint8_t(0xC0 + i);
    dispatch(packet);
    dispatch(packet);
    EXPECT_EQ(state(), 3);
    EXPECT_EQ(instance.names(), "OnPhonesChanged OnPhoneState OnVideoData OnVideoData");
    const auto calls = instance.calls();
    EXPECT_EQ(calls[1].a, 3);
    // The data handed on starts at offset 8, after the header and the float, so neither of them is
    // part of it.
    EXPECT_EQ(calls[2].bytes, (Bytes{0xC0, 0xC1, 0xC2, 0xC3, 0xC4}));
    EXPECT_EQ(calls[2].a, wire::floatToBits(1.25f));

    // An empty packet is whole: no data, still handed on.
    dispatch(phoneMessage(0x08, 8));
    EXPECT_TRUE(instance.calls().back().bytes.empty());
}

// A real Opus packet is needed, since the samples only reach the instance after decoding. The
// link's phone is not in the registry here, and its audio is handed on all the same.
TEST_F(DispatcherTest, AudioPacketIsDecodedIntoSamples) {
    int error = 0;
    OpusEncoder* encoder = opus_encoder_create(48000, 1, OPUS_APPLICATION_AUDIO, &error);
    ASSERT_EQ(error, OPUS_OK);
    std::int16_t tone[960];
    // 960 samples are 20 ms at 48 kHz, a frame length that Opus accepts.
    for (int i = 0; i < 960; ++i) tone[i] = std::int16_t(8000 * std::sin(i * 2 * 3.14159265 * 440 / 48000));
    std::uint8_t coded[1500];
    const int codedSize = opus_encode(encoder, tone, 960, coded, sizeof coded);
    opus_encoder_destroy(encoder);
    // opus_encode returns the packet's size in bytes, or a negative error code, which must not
    // reach the size casts below.
    ASSERT_GT(codedSize, 0);

    Bytes packet = phoneMessage(0x07, 8 + std::size_t(codedSize));
    wire::storeU32(packet.data() + 4, 0x99999999);  // not read
    std::memcpy(packet.data() + 8, coded, std::size_t(codedSize));
    dispatch(packet);
    const auto calls = instance.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].name, "OnAudioSamples");
    // The recorded value is 1920, twice the number of samples that went into the encoder.
    EXPECT_EQ(calls[0].a, 960 * 2);
    EXPECT_TRUE(link.messages().empty());
}

// The second message finds the phone already in state 3 and must not notify again.
TEST_F(DispatcherTest, StreamActiveTransitionsOnce) {
    addLinkPhone();
    dispatch(phoneMessage(0x05, 4));
    dispatch(phoneMessage(0x05, 4));
    EXPECT_EQ(state(), 3);
    EXPECT_EQ(instance.names(), "OnPhonesChanged OnPhoneState");
}

// The value takes the last 8 of the 16 bytes. The four before it are filled so that reading them
// by mistake would change the answer.
Bytes challenge(std::uint64_t value) {
    Bytes m = phoneMessage(0x17, 16);
    wire::storeU32(m.data() + 4, 0xDEADBEEF);  // not read
    wire::storeU64(m.data() + 8, value);
    return m;
}

// The phone is put in state 4 before the hash is asked for, and the hash is asked for by the id of
// the link's phone.
TEST_F(DispatcherTest, PasscodeChallengeIsAnsweredWithHashXorChallenge) {
    addLinkPhone();
    const std::uint64_t hash = 0x0123456789ABCDEFull;
    const std::uint64_t value = 0xF0F0F0F00F0F0F0Full;
    instance.passcodeHash = hash;
    dispatch(challenge(value));
    EXPECT_EQ(state(), 4);
    EXPECT_EQ(instance.names(), "OnPhonesChanged OnPhoneState GetPasscodeHash");
    EXPECT_EQ(instance.calls()[2].bytes, Bytes(link.phoneId().bytes.begin(), link.phoneId().bytes.end()));
    const auto sent = link.messages();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].size(), 16u);
    EXPECT_EQ(wire::loadU32(sent[0].data()), 0x17000010u);
    EXPECT_EQ(wire::loadU32(sent[0].data() + 4), 0u);
    // With these values the answer is 0xF1D3B59786A4C2E0. The two halves of the challenge differ,
    // so swapped halves would show.
    EXPECT_EQ(wire::loadU64(sent[0].data() + 8), hash ^ value);
}

// A hash of 0 means there is none. Answering anyway would send the challenge back unchanged, here
// 42. The phone still goes to state 4.
TEST_F(DispatcherTest, PasscodeChallengeWithoutHashSendsNothingButWaits) {
    addLinkPhone();
    instance.passcodeHash = 0;
    dispatch(challenge(42));
    EXPECT_EQ(state(), 4);
    EXPECT_TRUE(link.messages().empty());
}

// An answer is hash XOR challenge, so a challenge of 0 would be answered with
// the stored hash itself: it is never answered and the host is not asked.
TEST_F(DispatcherTest, AChallengeOfZeroIsNeverAnswered) {
    addLinkPhone();
    instance.passcodeHash = 0x0123456789ABCDEFull;
    dispatch(challenge(0));
    EXPECT_EQ(state(), 4);
    EXPECT_EQ(instance.names(), "OnPhonesChanged OnPhoneState");
    EXPECT_TRUE(link.messages().empty());
}

// Type 0x10 is handed on as two decoded numbers, while the types in the table below are handed on
// as the whole message, header included.
TEST_F(DispatcherTest, NoticesReachTheirOperations) {
    Bytes n16 = phoneMessage(0x10, 12);
    // Travels as 0xFFFFFFF9 and must come back as a signed -7.
    wire::storeU32(n16.data() + 4, std::uint32_t(-7));
    wire::storeU32(n16.data() + 8, 9);
    dispatch(n16);
    const auto calls = instance.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].name, "OnNotice16");
    EXPECT_EQ(calls[0].a, -7);
    EXPECT_EQ(calls[0].b, 9);

    const struct {
        std::uint8_t type;
        std::size_t length;
        const char* operation;
    } table[] = {
        {0x13, 20, "OnNotice19"}, {0x14, 20, "OnNotice20"},           {0x15, 20, "OnNotice21"},
        {0x16, 20, "OnNotice22"}, {0x18, 12 + 2 * 256, "OnNotice24"}, {0x19, 12, "OnNotice25"},
        {0x18, 12, "OnNotice24"},  // count 0
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.operation);
        instance.clearCalls();
        Bytes m = phoneMessage(row.type, row.length);
        // Starts at 4 to leave the header intact. The pattern lets the comparison below catch a
        // moved or cut message.
        for (std::size_t i = 4; i < m.size(); ++i) m[i] = std::uint8_t(i);
        // The fill has overwritten the count at offset 4, so it is set again to match the length:
        // (524 - 12) / 256 is 2. Otherwise the message would be dropped as one that does not fit.
        if (row.type == 0x18) wire::storeU32(m.data() + 4, std::uint32_t((row.length - 12) / 256));
        dispatch(m);
        const auto c = instance.calls();
        ASSERT_EQ(c.size(), 1u);
        EXPECT_EQ(c[0].name, row.operation);
        EXPECT_EQ(c[0].bytes, m);
    }
    EXPECT_TRUE(link.messages().empty());
}

// The list includes 0x04, 0x0C and 0x11, which the dispatcher itself sends. Receiving an ignored
// type is not a failure, so no record may be stored either.
TEST_F(DispatcherTest, IgnoredTypesDoNothing) {
    addLinkPhone();
    for (unsigned type :
         {0x00u, 0x04u, 0x06u, 0x09u, 0x0Bu, 0x0Cu, 0x0Du, 0x0Eu, 0x0Fu, 0x11u, 0x12u, 0x1Au, 0x40u, 0xFFu}) {
        SCOPED_TRACE(type);
        dispatch(phoneMessage(std::uint8_t(type), 4));
        dispatch(phoneMessage(std::uint8_t(type), 16));  // FrameTiming's size, for 0x09
    }
    EXPECT_EQ(instance.names(), "");
    EXPECT_TRUE(link.messages().empty());
    EXPECT_EQ(state(), 0);
    EXPECT_EQ(test::storedFailure(""), "");
}

// Each message is shorter than its type's layout, or its count or header does
// not fit the received length: dropped with a record, nothing else happens.
TEST_F(DispatcherTest, MessagesThatDoNotFitTheirLayoutAreDroppedAndRecorded) {
    addLinkPhone();
    struct Row {
        const char* what;
        Bytes message;
        const char* record;
    };
    // Takes the message by value and returns the altered copy, so a row can be built in one
    // expression.
    auto withCount = [](Bytes m, std::size_t offset, std::uint32_t count) {
        wire::storeU32(m.data() + offset, count);
        return m;
    };
    Bytes lying = phoneMessage(0x03, 4);
    wire::storeU32(lying.data(), makeHeader(0x03, 8));  // header says 8, 4 received
    // Each record reads we:qc, the received length, the type in decimal, then 247. A hello of 36
    // bytes that claims 3 entries would need 48 and gives we:qc.36.10:247. The two wrapping counts
    // would pass a 32-bit check: 12 * 0xFFFFFFFF + 12 wraps to 0, and 0x01000000 * 256 wraps to 0
    // as well. With less than a header there is no type to read, and 0 is recorded.
    const Row table[] = {
        {"PhoneInfo", phoneMessage(0x01, 279), "we:qc.279.1:247"},
        {"AudioPacket", phoneMessage(0x07, 7), "we:qc.7.7:247"},
        {"VideoPacket header only", phoneMessage(0x08, 4), "we:qc.4.8:247"},
        {"Hello without count", phoneMessage(0x0A, 11), "we:qc.11.10:247"},
        {"Hello count too large", withCount(phoneMessage(0x0A, 12 + 24), 8, 3), "we:qc.36.10:247"},
        {"Hello count wraps", withCount(phoneMessage(0x0A, 12), 8, 0xFFFFFFFF), "we:qc.12.10:247"},
        {"notice 0x10", phoneMessage(0x10, 11), "we:qc.11.16:247"},
        {"notice 0x13", phoneMessage(0x13, 19), "we:qc.19.19:247"},
        {"notice 0x14", phoneMessage(0x14, 16), "we:qc.16.20:247"},
        {"notice 0x15", phoneMessage(0x15, 4), "we:qc.4.21:247"},
        {"notice 0x16", phoneMessage(0x16, 19), "we:qc.19.22:247"},
        {"challenge", phoneMessage(0x17, 15), "we:qc.15.23:247"},
        {"text list without count", phoneMessage(0x18, 11), "we:qc.11.24:247"},
        {"text list count too large", withCount(phoneMessage(0x18, 12 + 256), 4, 2), "we:qc.268.24:247"},
        {"text list count wraps", withCount(phoneMessage(0x18, 12), 4, 0x01000000), "we:qc.12.24:247"},
        {"notice 0x19", phoneMessage(0x19, 8), "we:qc.8.25:247"},
        {"header disagrees with length", lying, "we:qc.4.3:247"},
        {"less than a header", Bytes{0x03, 0x00, 0x00}, "we:qc.3.0:247"},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.what);
        // A config home of its own for each row, so the record read back can only come from this
        // row's message.
        test::TempConfigHome fresh;
        // With a hash at hand, a short challenge that was wrongly accepted would be answered and
        // show up in the link's messages.
        instance.passcodeHash = 1;
        dispatch(row.message);
        EXPECT_EQ(test::storedFailure(""), row.record);
        EXPECT_EQ(instance.names(), "");
        EXPECT_TRUE(link.messages().empty());
        EXPECT_EQ(state(), 0);
    }
}

// A failed send must not end the handling: the hello still reaches the instance after its version
// reply fails, and the next message is handled as usual.
TEST_F(DispatcherTest, FailingRepliesAreDroppedAndHandlingGoesOn) {
    addLinkPhone();
    link.failSends = true;
    instance.passcodeHash = 5;
    dispatch(hello(false, 1));
    dispatch(challenge(3));
    EXPECT_EQ(instance.names(), "OnPhoneHello OnPhonesChanged OnPhoneState GetPasscodeHash");
    EXPECT_EQ(state(), 4);
}

}  // namespace
}  // namespace lumox
