// Codec of STATTARN.DAT's counters.
#include "formats/stats_record.h"

#include "formats/bytes.h"

namespace kelp {

StatsCounters DecodeStatsCounters(const uint8_t* record) {
  StatsCounters c;
  for (size_t i = 0; i < kStatsCounterCount; ++i) c[i] = GetU32(record + kStatsCounterAt[i]);
  return c;
}

// A negative count wraps: -1 becomes 4294967295, and adding that to a 32-bit counter modulo 2^32
// lowers it by 1.
StatsCounters StatsAdditions(int32_t posts, int32_t emails) {
  const auto p = static_cast<uint32_t>(posts), e = static_cast<uint32_t>(emails);
  return {p, p, e, e};
}

}  // namespace kelp
