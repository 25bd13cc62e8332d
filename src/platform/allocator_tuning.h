#pragma once

namespace lumox::platform {

// Keeps the C library returning the large blocks the engine frees. Streams
// come and go (a reconnect makes a new decoder with its packet ring, frame
// pools and receive buffers), and glibc, once such a block is freed, raises
// its threshold for mapping blocks of their own, so later blocks of that size
// come from the heaps of the many decoder threads and are kept there: a
// host's memory grew by half over minutes of reconnects. This fixes the
// threshold at its default, unless the environment sets one
// (GLIBC_TUNABLES=glibc.malloc.mmap_threshold=...). Nothing on Windows.
void keepLargeBlocksReturnable();

}  // namespace lumox::platform
