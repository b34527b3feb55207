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

LocalTime CivilTimeAt(int64_t seconds) {
  int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
  const int64_t secs = seconds - days * 86400;
  // Days since 1970-01-01 to a civil date (proleptic Gregorian).
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t doe = days - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  LocalTime t;
  t.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  t.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  t.year = static_cast<int>(yoe + era * 400 + (t.month <= 2 ? 1 : 0));
  t.hour = static_cast<int>(secs / 3600);
  t.minute = static_cast<int>(secs / 60 % 60);
  t.second = static_cast<int>(secs % 60);
  return t;
}

}  // namespace kelp
