// Committed virtual memory: the system zero-fills each page when it is first
// touched, so untouched pages stay out of the working set.
#include "platform/zeroed_pages.h"

#include <windows.h>

namespace lumox::platform {

ZeroedPages::ZeroedPages(std::size_t size) : size_(size) {
    if (size == 0) return;
    data_ = static_cast<std::uint8_t*>(VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
}

bool ZeroedPages::discard() {
    // The pages stay committed (nothing can fail later on touching them):
    // marked as of no interest, so they are never written to the paging file,
    // and taken out of the working set (unlocking pages that are not locked
    // does that; it then reports ERROR_NOT_LOCKED).
    if (!data_) return true;
    if (!VirtualAlloc(data_, size_, MEM_RESET, PAGE_READWRITE)) return false;
    VirtualUnlock(data_, size_);
    return true;
}

ZeroedPages::~ZeroedPages() {
    if (data_) VirtualFree(data_, 0, MEM_RELEASE);
}

}  // namespace lumox::platform
