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

private:
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace lumox::platform
