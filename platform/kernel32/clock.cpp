// Tick counts and calendar time.
#include "platform/kernel32/threads.h"

#include <ctime>

namespace {

void ToSystemTime(const struct tm& tm, long nanoseconds, LPSYSTEMTIME out) {
  // struct tm counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1.
  out->wYear = static_cast<WORD>(tm.tm_year + 1900);
  out->wMonth = static_cast<WORD>(tm.tm_mon + 1);
  out->wDayOfWeek = static_cast<WORD>(tm.tm_wday);
  out->wDay = static_cast<WORD>(tm.tm_mday);
  out->wHour = static_cast<WORD>(tm.tm_hour);
  out->wMinute = static_cast<WORD>(tm.tm_min);
  // tm_sec can be 60 in a leap second, which is reported as a second 59.
  out->wSecond = static_cast<WORD>(tm.tm_sec > 59 ? 59 : tm.tm_sec);
  out->wMilliseconds = static_cast<WORD>(nanoseconds / 1000000L);
}

}  // namespace

ULONGLONG GetTickCount64() {
  struct timespec now {};
  // The monotonic clock does not jump when the calendar time is set, so tick differences stay
  // meaningful.
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<ULONGLONG>(now.tv_sec) * 1000u + static_cast<ULONGLONG>(now.tv_nsec / 1000000L);
}

// Keeps the low 32 bits, so the count wraps to 0 after about 49.7 days.
DWORD GetTickCount() { return static_cast<DWORD>(GetTickCount64()); }

void GetLocalTime(LPSYSTEMTIME time) {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  struct tm tm {};
  localtime_r(&now.tv_sec, &tm);
  ToSystemTime(tm, now.tv_nsec, time);
}

void GetSystemTime(LPSYSTEMTIME time) {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  struct tm tm {};
  gmtime_r(&now.tv_sec, &tm);
  ToSystemTime(tm, now.tv_nsec, time);
}
