// Fuzzes the inbound dispatcher with single received messages.
//
// Input: byte 0 holds options (bit 0: make the header's length agree with the
// received length, bit 1: the host has a passcode hash), the rest is the
// message exactly as a link would hand it over. The link's phone is in the
// registry, so state changes and PhoneInfo updates are exercised. With
// LUMOX_FAIL_ALLOCATIONS set, each allocation of the dispatch fails in turn.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "../support/recording_instance.h"
#include "../support/recording_link.h"
#include "common/message_header.h"
#include "common/wire.h"
#include "../support/failing_allocations.h"
#include "private_config_home.h"
#include "corpus_guard.h"

namespace {
using namespace lumox;

PhoneId linkPhone() {
    PhoneId id;
    for (std::size_t i = 0; i < id.bytes.size(); ++i) id.bytes[i] = std::uint8_t(0x30 + i);
    return id;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    refuseSourceCorpusAsOutput(argc, argv);
    usePrivateConfigHome();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t options = data[0];
    const std::size_t length = size - 1;
    // An exact-size copy: any read past the message is caught.
    std::unique_ptr<std::uint8_t[]> message(new std::uint8_t[length ? length : 1]);
    if (length) std::memcpy(message.get(), data + 1, length);
    if ((options & 1) && length >= kHeaderSize && length <= 0xFFFFFF)
        wire::storeU32(message.get(), makeHeader(message[3], std::uint32_t(length)));

    lumox::test::runFailingEachAllocation(lumox::test::fuzzAllocationFailureRuns(), [&](bool) {
        const SocketAddress peer = SocketAddress::ipv4(192, 168, 7, 7, 4699);
        test::RecordingLink link(linkPhone(), peer);
        test::RecordingInstance instance;
        instance.checkLock = false;
        instance.passcodeHash = (options & 2) ? 0xA5A5A5A5A5A5A5A5ull : 0;
        instance.OnNetworkPhone(link.phoneId(), 2, "fuzz", peer.native(), peer.portNetworkOrder());
        {
            lumox::test::AllocationWindow window;
            instance.OnMessage(link, length ? message.get() : nullptr, length);
        }
        instance.registry().clear();
    });
    return 0;
}
