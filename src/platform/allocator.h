#pragma once
// How the process's allocator hands memory back to the system.
namespace velnorix::platform {

// Keeps freed memory for reuse instead of returning it to the system after
// every large free. Streaming output and log commands allocate and free
// buffers of tens of KiB to a few MiB many times a second; by default each
// free of such a buffer gives its pages back and the next allocation takes
// them again, one page fault per 4 KiB (tens of microseconds each on these
// machines). Memory the process stops using is still returned beyond a few
// MiB kept. Call once at the start of main, before any thread starts.
void keep_freed_memory_for_reuse();

}  // namespace velnorix::platform
