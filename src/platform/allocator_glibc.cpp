#include "platform/allocator.h"

#include <malloc.h>

namespace velnorix::platform {

void keep_freed_memory_for_reuse() {
#if defined(__GLIBC__)
  // Buffers up to this size come from the heap rather than a mapping of
  // their own that every free unmaps. Setting it explicitly also stops the
  // allocator's own adjustment of both limits.
  mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
  // Free memory at the top of the heap is returned only beyond this much.
  mallopt(M_TRIM_THRESHOLD, 16 * 1024 * 1024);
#endif
}

}  // namespace velnorix::platform
