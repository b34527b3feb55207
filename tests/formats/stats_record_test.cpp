// STATTARN.DAT's record 1: the four counters at their offsets, and what a
// walk adds to each.
#include "formats/stats_record.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace kelp {
namespace {

using namespace std::string_literals;

TEST(StatsRecord, GoldenCounters) {
  // Written by hand from the record layout.
  const std::string golden = std::string(60, '\xAB') +  // 0 the BBS's own
                             "\x01\x00\x00\x00"s +       // 60 posts received 1
                             "\x04\x03\x02\x01"s +       // 64 the second count 0x01020304
                             "\xFF\xFF\xFF\xFF"s +       // 68 e-mails received 0xFFFFFFFF
                             "\x00\x00\x00\x80"s;        // 72 the second count 0x80000000
  ASSERT_EQ(golden.size(), kStatsRecordSize);
  EXPECT_EQ(DecodeStatsCounters(reinterpret_cast<const uint8_t*>(golden.data())),
            (StatsCounters{1, 0x01020304, 0xFFFFFFFF, 0x80000000}));
}

TEST(StatsRecord, AWalkAddsItsPostsToTheFirstPairAndItsEmailsToTheSecond) {
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max(), kMin = std::numeric_limits<int32_t>::min();
  const struct {
    int32_t posts, emails;
    StatsCounters add;
    const char* why;
  } rows[] = {
      {3, 5, {3, 3, 5, 5}, "each pair the same addition"},
      {0, 0, {0, 0, 0, 0}, "nothing received"},
      {-1, -2, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFE, 0xFFFFFFFE}, "a negative count widened with its sign"},
      {kMax, kMin, {0x7FFFFFFF, 0x7FFFFFFF, 0x80000000, 0x80000000}, "the limits"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.why);
    EXPECT_EQ(StatsAdditions(r.posts, r.emails), r.add);
  }
}

}  // namespace
}  // namespace kelp
