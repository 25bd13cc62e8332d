// Anonymous private mappings: the kernel maps each page to its zero page
// until it is written.
#include "platform/zeroed_pages.h"

#include <sys/mman.h>

namespace lumox::platform {

ZeroedPages::ZeroedPages(std::size_t size) : size_(size) {
    if (size == 0) return;
    void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped != MAP_FAILED) data_ = static_cast<std::uint8_t*>(mapped);
}

bool ZeroedPages::discard() {
    // A private anonymous page given back this way reads as zeros again.
    return !data_ || madvise(data_, size_, MADV_DONTNEED) == 0;
}

ZeroedPages::~ZeroedPages() {
    if (data_) munmap(data_, size_);
}

}  // namespace lumox::platform
