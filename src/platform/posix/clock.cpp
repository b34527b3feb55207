// The POSIX host's clock: local time through the zone of TZ, read again only
// when TZ changes, a monotonic clock for the console and the waits, and
// pauses.
#include <cerrno>
#include <cstdlib>
#include <ctime>

#include <algorithm>

#include "platform/posix/host.h"

namespace kelp::posix {

void SleepNanos(long long nanos) {
  timespec req{static_cast<time_t>(nanos / 1000000000LL), static_cast<long>(nanos % 1000000000LL)};
  while (::nanosleep(&req, &req) != 0 && errno == EINTR) {
  }
}

int64_t MonotonicNanos() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1000000000LL + ts.tv_nsec;
}

int64_t CoarseMonotonicNanos() {
#ifdef CLOCK_MONOTONIC_COARSE
  timespec ts{};
  if (::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts) == 0) return int64_t{ts.tv_sec} * 1000000000LL + ts.tv_nsec;
#endif
  return MonotonicNanos();
}

unsigned ZoneGeneration() {
  static std::string lastTz = "\x01unset";
  static unsigned generation = 0;
  const char* tzEnv = std::getenv("TZ");
  const std::string_view tz = tzEnv ? tzEnv : "\x02none";
  if (tz != lastTz) {
    ::tzset();
    lastTz.assign(tz);
    ++generation;
  }
  return generation;
}

LocalTime LocalTimeOf(const tm& local, long nanos) {
  LocalTime t;
  t.year = local.tm_year + 1900;
  t.month = local.tm_mon + 1;
  t.day = local.tm_mday;
  t.hour = local.tm_hour;
  t.minute = local.tm_min;
  t.second = std::min(local.tm_sec, 59);  // a leap second reads as :59
  t.hundredths = static_cast<int>(nanos / 10000000L);
  t.utcOffsetSeconds = static_cast<int>(local.tm_gmtoff);
  return t;
}

}  // namespace kelp::posix

namespace kelp {

using namespace posix;

LocalTime PosixDos::Now() {
  // Within one second the broken-down time is the same.
  static time_t lastSecond = -1;
  static unsigned lastZone = 0;
  static tm lastLocal{};
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  const unsigned zone = ZoneGeneration();
  if (ts.tv_sec != lastSecond || zone != lastZone) {
    ::localtime_r(&ts.tv_sec, &lastLocal);
    lastSecond = ts.tv_sec;
    lastZone = zone;
  }
  return LocalTimeOf(lastLocal, ts.tv_nsec);
}

int PosixDos::UtcOffsetAt(int64_t unixSeconds) {
  ZoneGeneration();
  const auto t = static_cast<time_t>(unixSeconds);
  tm local{};
  if (!::localtime_r(&t, &local)) return Now().utcOffsetSeconds;
  return static_cast<int>(local.tm_gmtoff);
}

void PosixDos::Sleep(int milliseconds) {
  Flush();
  if (milliseconds <= 0) return;
  SleepNanos(static_cast<long long>(milliseconds) * 1000000LL);
}

}  // namespace kelp
