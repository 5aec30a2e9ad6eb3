// Heap memory with the Windows C runtime.
#include "platform/memory.h"

#include <malloc.h>

namespace velmora::platform {

void ReturnFreeMemory() { _heapmin(); }

// The process heap is shared by all threads already.
void LimitAllocatorArenas() {}

}  // namespace velmora::platform
