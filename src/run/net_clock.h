// The system date and time texts and NetClock, the network time stamp.
#pragma once

#include <cstdint>
#include <string>

#include "platform/dos.h"

namespace kelp {

std::string DateText(const LocalTime& t);  // MM-DD-YYYY
std::string TimeText(const LocalTime& t);  // HH:MM:SS
double SecondsSinceMidnight(const LocalTime& t);  // with hundredths

// Seconds since 1970-01-01 00:00 counted from the local date and time, plus
// `offsetSeconds`, rounded half to even.
int32_t NetClockAt(const LocalTime& t, int64_t offsetSeconds);

// The calendar date and time of `seconds` since 1970-01-01 00:00 (UNIX
// time when it counts in UTC), to the second; its offset is 0.
LocalTime CivilTimeAt(int64_t seconds);

// The stamp of packets and transfer command lines: the local count brought
// to UTC (offset minus the zone's offset east of UTC), i.e. UNIX time.
int32_t NetClock(Dos& dos);

}  // namespace kelp
