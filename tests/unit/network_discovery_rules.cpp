// The pure rules of network discovery: the beacon parser, the PhoneId taken
// from a DNS-SD name, the adapters that get beacon sockets, and the Bonjour
// binding's fixed answers when the library or its entry points are missing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/wire.h"
#include "discovery/beacon.h"
#include "discovery/beacon_sockets.h"
#include "discovery/dnsapi_backend.h"
#include "discovery/phone_id_from_name.h"
#include "bonjour_library.h"
#include "platform/dnssd.h"

namespace lumox {
namespace {

// Lays out a beacon: header at 0, id bytes A0 to AF at 4, kind at 20, a 16-bit 0xBEEF at 22 and
// the name field from 24 to 280.
std::vector<std::uint8_t> block(std::uint32_t header, std::size_t size, const std::string& name = "Phone",
                                std::uint16_t kind = 2) {
    wire::Writer w(size);
    w.u32(header);
    for (int i = 0; i < 16; ++i) w.u8(std::uint8_t(0xA0 + i));
    w.u16(kind);
    w.u16(0xBEEF);
    w.text(name, 256);
    auto bytes = w.take();
    // Sizes below 280 cut the name field short, and larger ones add 'Z' bytes. The filler is not
    // zero, so a name read past its field would pick up visible characters.
    bytes.resize(size, 'Z');
    return bytes;
}

// Acceptance needs type 1 in the top byte, at least 280 bytes received and a length field of at
// least 280 (0x118). The length field may exceed the datagram, so it must not be used as a bound
// for reading.
TEST(BeaconParser, AcceptsAndRejectsByTheRules) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        bool accepted;
    };
    std::vector<std::uint8_t> noNul = block(0x01000118, 280);
    // Fills the name field to its last byte, so the datagram ends without a NUL and the parser has
    // to stop at the field's size.
    std::memset(noNul.data() + 24, 'N', 256);
    const std::vector<Case> cases = {
        {"280 bytes, header 0x01000118", block(0x01000118, 280), true},
        {"279 bytes", block(0x01000118, 279), false},
        {"empty", {}, false},
        {"type 0", block(0x00000118, 280), false},
        {"type 2", block(0x02000118, 280), false},
        {"type 0x81", block(0x81000118, 280), false},
        {"length field 279", block(0x01000117, 400), false},
        {"length field 0", block(0x01000000, 280), false},
        {"length field larger than the datagram", block(0x01FFFFFF, 280), true},
        {"560 bytes", block(0x01000230, 560), true},
        {"no NUL in the name", noNul, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Beacon b;
        EXPECT_EQ(parseBeacon(c.bytes.data(), c.bytes.size(), b), c.accepted);
    }
    // A null pointer is refused even with a plausible size. The temporary Beacon lives until the
    // full expression ends, so the reference stays valid during the call.
    EXPECT_FALSE(parseBeacon(nullptr, 280, *std::make_unique<Beacon>()));
}

// The datagram is 560 bytes long so that 280 bytes of filler follow the name field, which makes an
// overrun show up in the name.
TEST(BeaconParser, ReadsIdKindAndNameWithinTheNameField) {
    auto bytes = block(0x01000118, 560, "Living room", 0xFFFF);
    Beacon b;
    ASSERT_TRUE(parseBeacon(bytes.data(), bytes.size(), b));
    for (int i = 0; i < 16; ++i) EXPECT_EQ(b.id.bytes[i], 0xA0 + i);
    EXPECT_EQ(b.kind, 0xFFFF);  // unsigned 16 bits, widened: never negative
    EXPECT_EQ(b.name, "Living room");

    // Without a NUL the name is the whole field, never the bytes past it.
    std::memset(bytes.data() + 24, 'N', 256);
    ASSERT_TRUE(parseBeacon(bytes.data(), bytes.size(), b));
    EXPECT_EQ(b.name, std::string(256, 'N'));
}

// The first 32 characters are taken as 16 pairs, one id byte each, and bad input is not rejected.
// A short hex name therefore runs on into the service type: after the 11 pairs of
// "c0ffee0011223344556677" come "._", "lu", "mo" and "xw", which give 0, and then "eb", which
// gives 0xEB.
TEST(PhoneIdFromName, PairsConvertAsBase16WithTheLowByteKept) {
    struct Case {
        const char* name;
        const char* expectedHex;
    };
    const std::vector<Case> cases = {
        {"00112233445566778899aabbccddeeff._lumoxwebcam._tcp.local.", "00112233445566778899aabbccddeeff"},
        {"00112233445566778899AABBCCDDEEFF", "00112233445566778899aabbccddeeff"},
        // A pair without a leading hex digit gives 0; one with it converts
        // as far as strtoul reads.
        // "zz" "1g" "-1" " 1" "+1" "x0" "a." "_l" "um" "ox" "we" "bc" "am" "._" "tc" "p."
        {"zz1g-1 1+1x0a._lumoxwebcam._tcp.local.", "0001000000000a00000000bc0a000000"},
        {"c0ffee0011223344556677._lumoxwebcam._tcp.local.", "c0ffee001122334455667700000000eb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(phoneIdFromName(c.name).hex(), c.expectedHex);
    }
    // Wide names use the low byte of each character.
    const char16_t wide[] = u"\u0130\u01312233445566778899aabbccddeeff\u45660.local";
    EXPECT_EQ(phoneIdFromName(wide).hex(), "012233445566778899aabbccddeefff0");
}

// Both conditions must hold: the adapter is up, and it is neither loopback nor tunnel. Other types
// are let through, as the wireless row shows, and a status other than up counts as down.
TEST(AdapterRules, LoopbackTunnelAndDownAdaptersTakeNoBeacons) {
    struct Case {
        std::uint32_t type, status;
        bool takes;
    };
    const std::vector<Case> cases = {
        {platform::kAdapterTypeEthernet, platform::kAdapterStatusUp, true},
        {71 /* wireless */, platform::kAdapterStatusUp, true},
        {platform::kAdapterTypeSoftwareLoopback, platform::kAdapterStatusUp, false},
        {platform::kAdapterTypeTunnel, platform::kAdapterStatusUp, false},
        {platform::kAdapterTypeEthernet, platform::kAdapterStatusDown, false},
        {platform::kAdapterTypeEthernet, 5 /* not present */, false},
    };
    for (const Case& c : cases) {
        platform::Adapter a;
        a.ifType = c.type;
        a.operStatus = c.status;
        // The type and status are printed on failure because this loop sets no trace of its own.
        EXPECT_EQ(adapterTakesBeacons(a), c.takes) << c.type << "/" << c.status;
    }
}

// The version must be known, the major number exactly 10 and the build below 21996. The row with
// major 11 and build 100 shows that a low build number does not suffice by itself, and 21995 and
// 21996 pin the limit.
TEST(DnsapiVersionClass, OnlyWindows10BuildsBelow21996Rebrowse) {
    struct Case {
        bool known;
        std::uint32_t major, build;
        bool rebrowse;
    };
    const std::vector<Case> cases = {
        {true, 10, 19045, true}, {true, 10, 21995, true}, {true, 10, 21996, false},  {true, 10, 22631, false},
        {true, 6, 9600, false},  {true, 11, 100, false},  {false, 10, 19045, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DnsapiBackend::versionNeedsRebrowse(c.known, c.major, c.build), c.rebrowse)
            << c.known << " " << c.major << "." << c.build;
}

// The binding's fixed answers: a library that does not load, and one that
// loads but has none of the entry points.
TEST(BonjourBinding, MissingLibraryOrEntryPointsGiveTheFixedAnswers) {
    // The first name fails to load. The second loads on a glibc system but exports none of the
    // Bonjour functions, so the lookup of the entry points fails instead.
    for (const char* name : {"liblumox-no-such-library.so.1", "libc.so.6"}) {
        SCOPED_TRACE(name);
        platform::bonjour::useLibraryForTesting(name);
        namespace b = platform::bonjour;
        b::ServiceRef ref = nullptr;
        // The reply functions capture nothing, so they convert to plain function pointers. Each
        // fails the test if it runs, since a call that returns an error must not report a result
        // as well.
        auto browseReply = [](b::ServiceRef, std::uint32_t, std::uint32_t, b::Error, const char*, const char*,
                              const char*, void*) { ADD_FAILURE() << "no reply expected"; };
        auto resolveReply = [](b::ServiceRef, std::uint32_t, std::uint32_t, b::Error, const char*, const char*,
                               std::uint16_t, std::uint16_t, const unsigned char*,
                               void*) { ADD_FAILURE() << "no reply expected"; };
        auto addressReply = [](b::ServiceRef, std::uint32_t, std::uint32_t, b::Error, const char*, const void*,
                               std::uint32_t, void*) { ADD_FAILURE() << "no reply expected"; };
        EXPECT_EQ(b::browse(&ref, 0, 0, "_lumoxwebcam._tcp.", nullptr, browseReply, nullptr),
                  b::kDnsServiceErrServiceNotRunning);
        EXPECT_EQ(b::resolve(&ref, 0, 0, "x", "_lumoxwebcam._tcp.", "local.", resolveReply, nullptr),
                  b::kDnsServiceErrServiceNotRunning);
        EXPECT_EQ(b::getAddrInfo(&ref, 0, 0, 0, "phone.local.", addressReply, nullptr),
                  b::kDnsServiceErrServiceNotRunning);
        // The failed calls leave the caller's reference null, and the calls below are then made
        // with that null reference.
        EXPECT_EQ(ref, nullptr);
        // -1 is not a valid descriptor, so a caller can tell that there is no socket to wait on.
        EXPECT_EQ(b::refSockFD(ref), -1);
        EXPECT_EQ(b::processResult(ref), b::kDnsServiceErrServiceNotRunning);
        b::refDeallocate(ref);  // does nothing
    }
    // The library choice is shared by the whole process, so the override is taken back for the
    // tests that follow. The loop uses EXPECT checks, which do not return early, so a failed one
    // still gets here.
    platform::bonjour::useLibraryForTesting(nullptr);
}

}  // namespace
}  // namespace lumox
