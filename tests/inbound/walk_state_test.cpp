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

// Today's state, byte for byte: what a stopped run of this release or the
// one before it leaves in LOCAL.CHK.
TEST(WalkStateCodec, GoldenState) {
  WalkState s = Sample();
  s.phase = WalkPhase::kStatsIntent;
  s.headHash = 0x1122334455667788;
  s.lastPacketPos = 1000;
  s.lastHeaderHash = 0x99;
  s.totals.postsReceived = 3;
  s.statsPosts = 1;
  s.statsBefore[0] = 'T';
  s.statsBefore[75] = 'Z';
  s.logSizeBefore = 4096;
  s.deadmail.Add("tag FOO");
  const std::string golden =
      std::string(
          "\xd2\x04\x00\x00\x00\x00\x00\x00"  // walk position 1234
          "\x02\x00\x00\x00"                  // writing the statistics
          "\x88\x77\x66\x55\x44\x33\x22\x11"  // head hash
          "\xe8\x03\x00\x00\x00\x00\x00\x00"  // last packet at 1000
          "\x99\x00\x00\x00\x00\x00\x00\x00"  // its header's hash
          "\x05\x00\x00\x00"                  // imported
          "\x00\x00\x00\x00"                  // mail sent
          "\x00\x00\x00\x00"                  // redistributed
          "\x00\x00\x00\x00"                  // routed
          "\x00\x00\x00\x00"                  // e-mails received
          "\x03\x00\x00\x00"                  // posts received
          "\x01\x00\x00\x00"                  // posts in STATTARN.DAT already
          "\x00\x00\x00\x00"                  // e-mails there already
          "T",
          69) +
      std::string(74, '\0') +
      std::string(
          "Z"                                 // the statistics record as it was
          "\x00\x10\x00\x00\x00\x00\x00\x00"  // KELP.LOG's size before the totals
          "\x02\x00\x00\x00"                  // counts of two areas
          "\x01\x00\x00\x00\x02\x00\x00\x00"
          "\x02\x00\x00\x00"                  // their subtypes
          "\x00\x00\x00\x00\x0a\x00\x00\x00"
          "\x00\x00\x00\x00"                  // no list to replace
          "\x01\x00\x00\x00"                  // deadmail: one entry
          "\x07\x00\x00\x00" "tag FOO"
          "\x01\x00\x00\x00"                  // once
          "\x00\x00\x00\x00"                  // no others
          "\x00\x00\x00\x00"                  // no e-mail to unknown users
          "\x00\x00\x00\x00",
          68);
  std::string bytes;
  EncodeWalkState(s, bytes);
  EXPECT_EQ(bytes, golden);
  const std::optional<WalkState> back = DecodeWalkState(golden);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->walkPos, 1234);
  EXPECT_EQ(back->phase, WalkPhase::kStatsIntent);
  EXPECT_EQ(back->headHash, s.headHash);
  EXPECT_EQ(back->lastPacketPos, 1000);
  EXPECT_EQ(back->statsBefore, s.statsBefore);
  EXPECT_EQ(back->logSizeBefore, 4096);
  EXPECT_EQ(back->received, s.received);
  EXPECT_EQ(back->subtypes, s.subtypes);
  EXPECT_EQ(back->deadmail.entries, s.deadmail.entries);
  std::string badPhase = golden;
  badPhase[8] = 5;
  EXPECT_FALSE(DecodeWalkState(badPhase)) << "no such phase";
  EXPECT_FALSE(DecodeWalkState(golden + "?")) << "a byte after the state";
}

// Today's state of a walk whose counts are in their journal: no counts or
// subtypes of its own, the list and oddities always there, then where the
// journal ends.
TEST(WalkStateCodec, GoldenStateWithItsCountsInTheJournal) {
  WalkState s = Sample();  // its counts are not stored
  s.counts = CountsEnd{0x208, 0x0102030405060708};
  const std::string golden =
      std::string(
          "\xd2\x04\x00\x00\x00\x00\x00\x00"  // walk position 1234
          "\x00\x00\x00\x00"                  // walking
          "\x00\x00\x00\x00\x00\x00\x00\x00"  // head hash
          "\x00\x00\x00\x00\x00\x00\x00\x00"  // no packet yet
          "\x00\x00\x00\x00\x00\x00\x00\x00"
          "\x05\x00\x00\x00",                 // imported
          40) +
      std::string(7 * 4 + 76, '\0') +        // the other counters, the statistics record
      std::string(
          "\xff\xff\xff\xff\xff\xff\xff\xff"  // KELP.LOG's size before the totals: none
          "\x00\x00\x00\x00"                  // no counts here
          "\x00\x00\x00\x00"                  // nor subtypes
          "\x00\x00\x00\x00"                  // no list to replace
          "\x00\x00\x00\x00\x00\x00\x00\x00"  // no deadmail, no others
          "\x00\x00\x00\x00\x00\x00\x00\x00"  // no e-mail to unknown users
          "\x08\x02\x00\x00\x00\x00\x00\x00"  // the journal's first 520 bytes
          "\x08\x07\x06\x05\x04\x03\x02\x01",  // hash to this
          52);
  std::string bytes;
  EncodeWalkState(s, bytes);
  EXPECT_EQ(bytes, golden);
  const std::optional<WalkState> back = DecodeWalkState(golden);
  ASSERT_TRUE(back);
  ASSERT_TRUE(back->counts);
  EXPECT_EQ(back->counts->size, 0x208);
  EXPECT_EQ(back->counts->hash, 0x0102030405060708u);
  EXPECT_TRUE(back->received.empty());
  EXPECT_EQ(back->totals.imported, 5);
  for (size_t cut = golden.size() - 16 + 1; cut < golden.size(); ++cut)
    EXPECT_FALSE(DecodeWalkState(golden.substr(0, cut))) << "cut at " << cut;
  EXPECT_FALSE(DecodeWalkState(golden + "?")) << "a byte after the state";
  std::string negative = golden;
  negative[golden.size() - 9] = '\x80';
  EXPECT_FALSE(DecodeWalkState(negative)) << "a journal of negative size";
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
