// Date and time texts and NetClock.
#include "control/net_clock.h"

#include <cmath>
#include <cstdio>

namespace kelp {

// Formats local times as text and turns them into a 32-bit count of seconds since 1970. NetClock
// takes the current time from Dos and has NetClockAt subtract its UTC offset.
std::string DateText(const LocalTime& t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d-%02d-%04d", t.month, t.day, t.year);
  return buf;
}

std::string TimeText(const LocalTime& t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.hour, t.minute, t.second);
  return buf;
}

double SecondsSinceMidnight(const LocalTime& t) {
  return t.hour * 3600.0 + t.minute * 60.0 + t.second + t.hundredths / 100.0;
}

int32_t NetClockAt(const LocalTime& t, int64_t offsetSeconds) {
  static const int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The leap rule of the stamp is "divisible by 4", as the peers count it.
  auto leap = [](int y) { return y % 4 == 0; };
  double s = 0;
  for (int y = 1970; y < t.year; ++y) s += leap(y) ? 31622400.0 : 31536000.0;
  // For 1 March 1972 the years give 730 days and the months 31 + 29, so 790 days in all.
  for (int m = 1; m < t.month && m <= 12; ++m)
    s += (m == 2 && leap(t.year) ? 29 : kMonthDays[m - 1]) * 86400.0;
  if (t.day > 1) s += (t.day - 1) * 86400.0;
  s += SecondsSinceMidnight(t) + static_cast<double>(offsetSeconds);
  // Hundredths are rounded, not cut: 86401.75 becomes 86402. The step through int64_t keeps the
  // conversion from double defined when the sum exceeds 32 bits.
  return static_cast<int32_t>(static_cast<int64_t>(std::nearbyint(s)));
}

int32_t NetClock(Dos& dos) {
  LocalTime now = dos.Now();
  return NetClockAt(now, -static_cast<int64_t>(now.utcOffsetSeconds));
}

}  // namespace kelp
