// Date and time texts and NetClock.
#include "run/net_clock.h"

#include <cmath>
#include <cstdio>

namespace kelp {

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
  // Whole days in whole numbers (exact, as the sum of whole days in a double
  // is), so the clock costs no loop over the years.
  int64_t days = 0;
  if (t.year > 1970) {
    const int64_t y = t.year;
    days = 365 * (y - 1970) + ((y - 1) / 4 - 1969 / 4);
  }
  for (int m = 1; m < t.month && m <= 12; ++m) days += m == 2 && leap(t.year) ? 29 : kMonthDays[m - 1];
  if (t.day > 1) days += t.day - 1;
  double s = static_cast<double>(days * 86400);
  s += SecondsSinceMidnight(t) + static_cast<double>(offsetSeconds);
  return static_cast<int32_t>(static_cast<int64_t>(std::nearbyint(s)));
}

int32_t NetClock(Dos& dos) {
  LocalTime now = dos.Now();
  return NetClockAt(now, -static_cast<int64_t>(now.utcOffsetSeconds));
}

}  // namespace kelp
