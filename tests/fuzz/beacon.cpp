// The beacon parser on arbitrary datagrams: it must never read past the
// bytes given, and what it accepts must be consistent with the rules.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "discovery/beacon.h"
#include "corpus_guard.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    refuseSourceCorpusAsOutput(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An exact-size copy, so any read past the datagram is caught.
    std::vector<std::uint8_t> datagram(data, data + size);
    lumox::Beacon beacon;
    const bool accepted = lumox::parseBeacon(datagram.empty() ? nullptr : datagram.data(), datagram.size(), beacon);
    if (!accepted) return 0;
    if (size < lumox::kBeaconMinimumSize) std::abort();
    if (data[3] != 1) std::abort();
    if (beacon.name.size() > 256 || std::memchr(beacon.name.data(), 0, beacon.name.size())) std::abort();
    if (std::memcmp(beacon.id.bytes.data(), data + 4, 16) != 0) std::abort();
    if (beacon.kind != (data[20] | data[21] << 8)) std::abort();
    return 0;
}
