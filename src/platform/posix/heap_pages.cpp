// glibc keeps freed memory in its arenas; malloc_trim gives back every whole
// free page, including those between allocations still in use.
#include "platform/heap_pages.h"

#include <malloc.h>

namespace lumox::platform {

void returnFreeHeapPages() {
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

}  // namespace lumox::platform
