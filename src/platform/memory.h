// The process's own memory: handing freed heap memory back to the system. The C library keeps
// what was freed for later allocations; after a burst (the start-up parse of a long node list,
// a ping run over it) most of it is never needed again.
#pragma once

namespace velmora::platform {

// Returns the heap's free pages to the system (glibc: malloc_trim; Windows: the CRT's _heapmin).
// Costs a walk over the free lists: call it after a burst, not every frame.
void ReturnFreeMemory();

// Caps the number of allocator arenas (glibc makes one per thread that allocates, up to eight per
// core, each keeping its own free memory). Before the first thread starts; nothing on Windows.
void LimitAllocatorArenas();

}  // namespace velmora::platform
