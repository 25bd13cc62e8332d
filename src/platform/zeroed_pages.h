#pragma once

#include <cstddef>
#include <cstdint>

namespace lumox::platform {

// A private block of memory straight from the system, which hands it out
// zero-filled: a page costs resident memory only once it is written, so a
// large buffer of which only a part is used stays cheap.
class ZeroedPages {
public:
    // Maps `size` bytes; data() is null when the system does not give them
    // (nothing is thrown).
    explicit ZeroedPages(std::size_t size);
    ~ZeroedPages();
    ZeroedPages(const ZeroedPages&) = delete;
    ZeroedPages& operator=(const ZeroedPages&) = delete;

    std::uint8_t* data() const { return data_; }
    std::size_t size() const { return data_ ? size_ : 0; }

    // Gives every page back to the system: the block stays usable and costs
    // resident memory again only where it is written anew. What it then
    // holds is left open (zeros on Linux, zeros or the old bytes on Windows),
    // so only a block whose contents no longer matter is discarded. False
    // when the system refused; the block is usable either way.
    bool discard();

private:
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace lumox::platform
