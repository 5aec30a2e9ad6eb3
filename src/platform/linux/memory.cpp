// Heap memory on glibc.
#include "platform/memory.h"

#include <malloc.h>

namespace velmora::platform {

void ReturnFreeMemory() { malloc_trim(0); }

void LimitAllocatorArenas() {
  // The interface thread allocates nearly everything; workers allocate little and briefly.
  // Two arenas keep them from contending on one lock without one idle arena per thread.
  mallopt(M_ARENA_MAX, 2);
}

}  // namespace velmora::platform
