// The C runtime's heap: blocks of more than about half a MiB go back to the
// system when freed; _heapmin releases the free regions of the rest.
#include "platform/heap_pages.h"

#include <malloc.h>

namespace lumox::platform {

void returnFreeHeapPages() { _heapmin(); }

}  // namespace lumox::platform
