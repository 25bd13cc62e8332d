// Committed virtual memory: the system zero-fills each page when it is first
// touched, so untouched pages stay out of the working set.
#include "platform/zeroed_pages.h"

#include <windows.h>

namespace lumox::platform {

ZeroedPages::ZeroedPages(std::size_t size) : size_(size) {
    if (size == 0) return;
    data_ = static_cast<std::uint8_t*>(VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
}

ZeroedPages::~ZeroedPages() {
    if (data_) VirtualFree(data_, 0, MEM_RELEASE);
}

}  // namespace lumox::platform
