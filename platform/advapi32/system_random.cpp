#include "platform/advapi32/system_random.h"

#include "platform/base/base.h"

#include <cerrno>
#include <ctime>

#include <sys/random.h>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

BOOL RtlGenRandom(void* buffer, ULONG length) {
  if (buffer == nullptr && length != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto* out = static_cast<unsigned char*>(buffer);
  size_t done = 0;
  while (done < length) {
    const ssize_t got = getrandom(out + done, length - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      zyn::SetLastErrorFromErrno();
      return FALSE;
    }
    done += static_cast<size_t>(got);
  }
  return TRUE;
}

namespace zyn {

uint64_t ReadTimeStampCounter() {
#if defined(__x86_64__) || defined(__i386__)
  return __rdtsc();
#else
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
#endif
}

}  // namespace zyn
