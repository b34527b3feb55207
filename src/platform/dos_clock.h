// The clock of the platform seam: the host's local date and time, the
// zone's offset at any date, and pauses.
#pragma once

#include <cstdint>

namespace kelp {

// The host's local date and time.
struct LocalTime {
  int year = 1970;  // four digits
  int month = 1;    // 1..12
  int day = 1;      // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int hundredths = 0;
  // The local zone's offset east of UTC, in seconds (3600 at UTC+1).
  int utcOffsetSeconds = 0;
};

class DosClock {
 public:
  virtual ~DosClock() = default;

  virtual LocalTime Now() = 0;
  // The zone's offset east of UTC at a UNIX time, in seconds: a date in
  // summer has another than Now()'s in winter.
  virtual int UtcOffsetAt(int64_t unixSeconds) = 0;
  // Lets time pass (the pauses poll the keyboard in small steps).
  virtual void Sleep(int milliseconds) = 0;
};

}  // namespace kelp
