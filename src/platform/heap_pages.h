#pragma once

namespace lumox::platform {

// Hands the free pages of the C heap back to the system, after a large part
// of it was freed (a decoder's picture pools at the end of a stream). The
// allocator otherwise keeps them for later allocations, resident.
void returnFreeHeapPages();

}  // namespace lumox::platform
