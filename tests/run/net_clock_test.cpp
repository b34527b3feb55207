/*
 * Checks that the net clock turns a local date and time, less its UTC offset, into whole seconds
 * since 1970, and that the date and time texts keep their fixed layout.
 */
#include "run/net_clock.h"

#include <gtest/gtest.h>

#include "platform/memory_dos.h"

namespace kelp {
namespace {

// Omitted parts mean midnight at offset zero; hu is in hundredths of a second and off in seconds
// east of UTC.
LocalTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int hu = 0, int off = 0) {
  return LocalTime{y, mo, d, h, mi, s, hu, off};
}

TEST(NetClock, CountsFromTheLocalDateWithOffsetZero) {
  struct Case {
    LocalTime t;
    int32_t stamp;
    const char* why;
  };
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
    // The hundredths are rounded, with ties going to the even second: 0.5 becomes 0 and 1.5
    // becomes 2.
    EXPECT_EQ(NetClockAt(c.t, 0), c.stamp);
  }
}

TEST(NetClock, OffsetBringsLocalTimeToUnixTime) {
  MemoryDos dos;
  // 2026-12-23 10:00:00 at UTC+1 is 09:00:00 UTC.
  dos.SetNow(At(2026, 12, 23, 10, 0, 0, 0, 3600));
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
  // 3600 + 2 * 60 + 3 seconds, plus 45 hundredths that are kept, not rounded.
  EXPECT_DOUBLE_EQ(SecondsSinceMidnight(At(1991, 4, 15, 1, 2, 3, 45)), 3723.45);
}

}  // namespace
}  // namespace kelp
