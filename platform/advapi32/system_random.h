// The operating system's random source and the processor's time-stamp counter.
#pragma once

#include "platform/base/wintypes.h"

// Fills `buffer` with `length` bytes from the system's random source. FALSE (last error set) on failure.
BOOL RtlGenRandom(void* buffer, ULONG length);

namespace zyn {

// The processor's time-stamp counter (a monotonic nanosecond clock where there is none).
uint64_t ReadTimeStampCounter();

}  // namespace zyn
