// STATTARN.DAT, the BBS's statistics: a file of 76-byte records of which
// KELP uses record 1, adding a walk's counts to four of its counters.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kelp {

// Record 1 (bytes 0 to 75):
//   offset  width  field
//        0     60  the BBS's own (never changed)
//       60      4  posts received       32-bit
//       64      4  posts received, the BBS's second count of them
//       68      4  e-mails received    32-bit
//       72      4  e-mails received, the second count
inline constexpr size_t kStatsRecordSize = 76;
inline constexpr size_t kStatsCounterCount = 4;
// The counters' offsets in the record, in the order of StatsCounters.
inline constexpr std::array<size_t, kStatsCounterCount> kStatsCounterAt = {60, 64, 68, 72};
using StatsCounters = std::array<uint32_t, kStatsCounterCount>;

// The counters of the kStatsRecordSize bytes at `record`.
StatsCounters DecodeStatsCounters(const uint8_t* record);
// What a walk adds to each counter: its posts to each of the first pair,
// its e-mails to each of the second, widened with their sign (modulo 2^32).
StatsCounters StatsAdditions(int32_t posts, int32_t emails);

}  // namespace kelp
