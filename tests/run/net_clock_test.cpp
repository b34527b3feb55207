/*
 * Checks the conversions between civil time and second counts: local time to a stamp, a count back
 * to civil time, and the date and time texts. NetClockAt is given its offset directly, while
 * NetClock takes time and offset from the in-memory system's clock, which each step sets first.
 * The last test runs counts through CivilTimeAt and back through NetClockAt, so the two must
 * agree.
 */
#include "run/net_clock.h"

#include <gtest/gtest.h>

#include "platform/memory_dos.h"

namespace kelp {
namespace {

LocalTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int hu = 0, int off = 0) {
  return LocalTime{y, mo, d, h, mi, s, hu, off};
}

TEST(NetClock, CountsFromTheLocalDateWithOffsetZero) {
  struct Case {
    LocalTime t;
    int32_t stamp;
    const char* why;
  };
  // Hundredths are rounded to whole seconds, a half going to the even one: 0.50 gives 0 and 1.50
  // gives 2. Always rounding halves up would give 1 for the first.
  const Case cases[] = {
      {At(1970, 1, 1), 0, "the epoch"},
      {At(1970, 3, 1), 5097600, "59 days"},
      {At(1972, 3, 1), 68256000, "leap February"},
      {At(2000, 1, 1), 946684800, "2000"},
      {At(1970, 1, 1, 0, 0, 0, 50), 0, "half to even: 0"},
      {At(1970, 1, 1, 0, 0, 1, 50), 2, "half to even: 2"},
      {At(1991, 4, 15, 21, 7, 33), 671749653, "a time of day"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(NetClockAt(c.t, 0), c.stamp);
  }
}

TEST(NetClock, OffsetBringsLocalTimeToUnixTime) {
  MemoryDos dos;
  // 2026-12-23 10:00:00 at UTC+1 is 09:00:00 UTC.
  dos.SetNow(At(2026, 12, 23, 10, 0, 0, 0, 3600));
  // The offset is in seconds east of UTC and is subtracted: 10:00 less 3600 s is 09:00, and 04:00
  // less -18000 s is 09:00 too.
  EXPECT_EQ(NetClock(dos), 1798016400);
  // The same instant seen from UTC-5.
  dos.SetNow(At(2026, 12, 23, 4, 0, 0, 0, -5 * 3600));
  EXPECT_EQ(NetClock(dos), 1798016400);
  dos.SetNow(At(2026, 12, 23, 9, 0, 0, 0, 0));
  EXPECT_EQ(NetClock(dos), 1798016400);
}

TEST(NetClock, DateAndTimeTexts) {
  LocalTime t = At(1991, 4, 15, 21, 7, 33);
  EXPECT_EQ(DateText(t), "04-15-1991");
  EXPECT_EQ(TimeText(t), "21:07:33");
  // 1 * 3600 + 2 * 60 + 3 seconds, plus 45 hundredths.
  EXPECT_DOUBLE_EQ(SecondsSinceMidnight(At(1991, 4, 15, 1, 2, 3, 45)), 3723.45);
}

TEST(NetClock, CivilTimeAtAndBackAcrossLeapDaysCenturiesAndBefore1970) {
  struct Case {
    int64_t seconds;
    // -1 must fall back to the day before, not round towards zero. 2000 has a 29 February but 2100
    // has none: its two rows are 5097600 seconds, or 59 days, apart.
    int year, month, day, hour, minute, second;
  } cases[] = {
      {0, 1970, 1, 1, 0, 0, 0},          {-1, 1969, 12, 31, 23, 59, 59},
      {951782400, 2000, 2, 29, 0, 0, 0}, {951868799, 2000, 2, 29, 23, 59, 59},
      {4102444800, 2100, 1, 1, 0, 0, 0}, {4107542400, 2100, 3, 1, 0, 0, 0},
      {2147483647, 2038, 1, 19, 3, 14, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    const LocalTime t = CivilTimeAt(c.seconds);
    EXPECT_EQ(t.year, c.year);
    EXPECT_EQ(t.month, c.month);
    EXPECT_EQ(t.day, c.day);
    EXPECT_EQ(t.hour, c.hour);
    EXPECT_EQ(t.minute, c.minute);
    EXPECT_EQ(t.second, c.second);
    // Back through the count the packets use (which starts at 1970).
    if (c.seconds >= 0 && c.seconds <= INT32_MAX) {
      EXPECT_EQ(NetClockAt(t, 0), c.seconds);
    }
  }
}

}  // namespace
}  // namespace kelp
