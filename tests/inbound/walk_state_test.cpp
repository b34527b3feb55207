// The walk's state codec: the oddity counts ride after the fields of
// earlier releases, which still read as they were written.
#include "inbound/walk_state.h"

#include <gtest/gtest.h>

#include "formats/bytes.h"

namespace kelp {
namespace {

WalkState Sample() {
  WalkState s;
  s.walkPos = 1234;
  s.totals.imported = 5;
  s.received = {1, 2};
  s.subtypes = {0, 10};
  return s;
}

TEST(WalkStateCodec, OdditiesRoundTripWithAndWithoutAListToReplace) {
  for (const std::string list : {"", "C:\\NET\\N23.NET"}) {
    SCOPED_TRACE(list);
    WalkState s = Sample();
    s.listToReplace = list;
    s.deadmail.Add("subtype 45");
    s.deadmail.Add("tag FOO");
    s.deadmail.Add("subtype 45");
    s.deadmail.others = 7;
    s.unknownMail.Add("99 from 1234 kept for user 99");
    std::string bytes;
    EncodeWalkState(s, bytes);
    std::optional<WalkState> back = DecodeWalkState(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->listToReplace, list);
    EXPECT_EQ(back->deadmail.entries,
              (std::vector<std::pair<std::string, int32_t>>{{"subtype 45", 2}, {"tag FOO", 1}}));
    EXPECT_EQ(back->deadmail.others, 7);
    EXPECT_EQ(back->unknownMail.entries,
              (std::vector<std::pair<std::string, int32_t>>{{"99 from 1234 kept for user 99", 1}}));
    EXPECT_EQ(back->totals.imported, 5);
    // Cut anywhere inside the oddities, the state is refused, not half read.
    std::string withoutOddities;
    WalkState plain = Sample();
    plain.listToReplace = list;
    EncodeWalkState(plain, withoutOddities);
    const size_t from = withoutOddities.size() + (list.empty() ? 4 : 0);
    for (size_t cut = from + 1; cut < bytes.size(); ++cut)
      EXPECT_FALSE(DecodeWalkState(std::string_view(bytes).substr(0, cut))) << "cut at " << cut;
  }
}

// A state of an earlier release ends at the subtypes or at the list's
// path: it reads with no oddities.
TEST(WalkStateCodec, StatesOfEarlierReleasesReadWithNoOddities) {
  for (const std::string list : {"", "C:\\NET\\N23.NET"}) {
    WalkState s = Sample();
    std::string bytes;
    EncodeWalkState(s, bytes);
    if (!list.empty()) {
      ByteWriter w{bytes};
      w.Text(list);  // as the earlier release wrote it
    }
    std::optional<WalkState> back = DecodeWalkState(bytes);
    ASSERT_TRUE(back) << list;
    EXPECT_EQ(back->listToReplace, list);
    EXPECT_TRUE(back->deadmail.empty());
    EXPECT_TRUE(back->unknownMail.empty());
  }
}

TEST(WalkStateCodec, OddityCountsStayBounded) {
  OddityCounts c;
  for (int i = 0; i < 25; ++i) c.Add("subtype " + std::to_string(i));
  c.Add("subtype 0");
  c.Add("subtype 24");
  c.Add(std::string(200, 'n'));
  EXPECT_EQ(c.entries.size(), kMaxOddities);
  EXPECT_EQ(c.entries[0].second, 2);
  EXPECT_EQ(c.others, 7) << "five past the first twenty, one of them twice, and the long one";
  WalkState s = Sample();
  s.deadmail = c;
  s.unknownMail = c;
  std::string bytes, plain;
  EncodeWalkState(s, bytes);
  EncodeWalkState(Sample(), plain);
  EXPECT_LE(bytes.size() - plain.size(), kOdditiesBytes);
  OddityCounts longText;
  longText.Add(std::string(200, 'n'));
  EXPECT_EQ(longText.entries[0].first.size(), kMaxOddityText);
}

}  // namespace
}  // namespace kelp
