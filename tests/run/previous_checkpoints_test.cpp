// The earlier releases' checkpoints, read from bytes as those releases
// wrote them.
#include "run/previous_checkpoints.h"

#include <gtest/gtest.h>

#include <climits>

namespace kelp {
namespace {

// Earlier layouts: the first slot at byte 0, the second where the writing
// release's formula put it. Here the table puts it at 1000 or 1200, and no
// table before 900.
TEST(EarlierCheckpoint, TheSecondSlotIsTakenOnlyWhereTheTableSaysAndShowsIt) {
  auto slot = [](uint32_t seq, const std::string& state) {
    CheckpointRecord r;
    r.state = state;
    std::string out;
    EncodeCheckpointSlot(r, seq, out, kEarlierSlotMagic);
    return out;
  };
  auto file = [](std::string first, size_t at, const std::string& second) {
    first.resize(at, '\0');
    return first + second;
  };
  std::string cutShort = slot(3, "three");
  cutShort.resize(20);
  const std::string none;
  struct Case {
    std::string bytes;
    EarlierLayout want;
    size_t at;  // of the current slot, when found
    const char* why;
  } cases[] = {
      {file(slot(2, "two"), 1000, slot(3, "three")), EarlierLayout::kFound, 1000, "the second slot is newer"},
      {file(slot(4, "four"), 1000, slot(3, "three")), EarlierLayout::kFound, 0, "the first slot is newer"},
      {file(slot(2, "two"), 1200, slot(3, "three")), EarlierLayout::kFound, 1200, "the other release's formula"},
      {file(none, 1000, slot(1, "one")), EarlierLayout::kFound, 1000, "the first slot never written"},
      {file(slot(2, "two"), 1000, cutShort), EarlierLayout::kFound, 0, "the write after the first slot's cut short"},
      {slot(2, "two"), EarlierLayout::kFound, 0, "a file too short to hold a second slot under any table"},
      {file(slot(2, "two"), 1100, slot(3, "three")), EarlierLayout::kTableUnknown, 0,
       "the second slot elsewhere: written under another table"},
      {file(slot(2, "two"), 950, ""), EarlierLayout::kTableUnknown, 0, "long enough to hold a second slot elsewhere"},
      {file(slot(2, std::string(980, 'x') + slot(9, "nine") + "x"), 1200, slot(3, "three")), EarlierLayout::kFound, 1200,
       "a slot's look-alike within the first slot's bytes, at 1000, is none"},
      {file(file(slot(2, "two"), 1000, slot(3, "three")), 1200, slot(5, "five")), EarlierLayout::kTableUnknown, 0,
       "slots where both formulas put them"},
      {file(none, 1000, cutShort), EarlierLayout::kAbsent, 0, "nothing whole"},
      {std::string(4096, '\xff'), EarlierLayout::kAbsent, 0, "not a checkpoint"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EarlierSlot found;
    EXPECT_EQ(FindEarlierSlot(c.bytes, kEarlierSlotMagic, {1000, 1200}, 900, found), c.want);
    if (c.want == EarlierLayout::kFound) {
      EXPECT_EQ(found.at, c.at);
    }
  }
}

// The oldest LOCAL.CHK payload: the walk's position, the marks, the
// counters. The marks come out as the batch in flight; the rest is the
// state, for the walk's reader of that layout.
TEST(OldestWalkCheckpoint, GoldenPayload) {
  const std::string position(
      "\x00\x01\x00\x00\x00\x00\x00\x00"  // walk position 256
      "\x00\x00\x00\x00"                  // walking
      "\x11\x22\x33\x44\x55\x66\x77\x88"  // head hash
      "\x20\x00\x00\x00\x00\x00\x00\x00"  // last packet at 32
      "\x99\xaa\xbb\xcc\xdd\xee\xff\x00",  // its header's hash
      36);
  const std::string marks(
      "\x03\x00\x00\x00"  // three files
      "\x07\x00\x00\x00" "C:\\P1.N"
      "\x0a\x00\x00\x00\x00\x00\x00\x00"  // 10 bytes before
      "\x05\x00\x00\x00\x00\x00\x00\x00"  // 5 more after
      "\x01\x00\x00\x00" "X"
      "\xff\xff\xff\xff\xff\xff\xff\xff"  // not in the batch
      "\x00\x00\x00\x00\x00\x00\x00\x00"
      "\x07\x00\x00\x00" "C:\\LO.N"
      "\x07\x00\x00\x00\x00\x00\x00\x00"
      "\xff\xff\xff\xff\xff\xff\xff\xff",  // growth unknown
      79);
  const std::string counters = "counters";
  const std::optional<CheckpointRecord> r = DecodeOldestWalkPayload(position + marks + counters);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->state, position + counters);
  ASSERT_EQ(r->marks.size(), 2u);
  EXPECT_EQ(r->marks[0].path, "C:\\P1.N");
  EXPECT_EQ(r->marks[0].sizeBefore, 10);
  EXPECT_EQ(r->marks[0].sizeAfter, 15);
  EXPECT_FALSE(r->marks[0].tailKnown);
  EXPECT_EQ(r->marks[1].path, "C:\\LO.N");
  EXPECT_EQ(r->marks[1].sizeAfter, INT64_MAX);
  EXPECT_FALSE(r->appendsLanded);

  EXPECT_FALSE(DecodeOldestWalkPayload(position.substr(0, 35))) << "no whole position";
  for (size_t cut = 1; cut < marks.size(); ++cut)
    EXPECT_FALSE(DecodeOldestWalkPayload(position + marks.substr(0, cut))) << "marks cut at " << cut;
  std::string longPath = position + std::string("\x01\x00\x00\x00\x01\x02\x00\x00", 8) + std::string(513, 'p') +
                         std::string(16, '\0');
  EXPECT_FALSE(DecodeOldestWalkPayload(longPath)) << "a path longer than that release wrote";
}

// The oldest P0.CHK: two records of C:\M\A from the third, P0.NET from 100
// to 160 bytes.
TEST(OldestBundleCheckpoint, GoldenRecord) {
  const std::string golden(
      "CH0K"
      "\x03\x00\x00\x00"                  // first record 3
      "\x02\x00\x00\x00"                  // two records
      "\x06\x00\x00\x00"                  // a path of 6
      "\x64\x00\x00\x00\x00\x00\x00\x00"  // P0.NET 100 bytes before
      "\xa0\x00\x00\x00\x00\x00\x00\x00"  // 160 after
      "C:\\M\\A"
      "\x00\x00\x00\x00\x01\x00\x00\x00"  // sent 0, forwarded 0; then sent 1, forwarded 0
      "\x02\x00\x00\x00\x03\x00\x01\x00"  // sent 2, forwarded 0; then sent 3, forwarded 1
      "\x4a\xfe\x6a\xa2",                 // FNV-1a of bytes 4..53
      58);
  const std::optional<CheckpointRecord> r = DecodeOldestBundleRecord(golden, "C:\\N\\P0.NET", 1024);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->marks.size(), 2u);
  const FileMark& p0 = r->marks[0];
  EXPECT_EQ(p0.path, "C:\\N\\P0.NET");
  EXPECT_EQ(p0.sizeBefore, 100);
  EXPECT_EQ(p0.sizeAfter, 160);
  EXPECT_TRUE(p0.patches.empty());
  EXPECT_FALSE(p0.tailKnown);
  const FileMark& dat = r->marks[1];
  EXPECT_EQ(dat.path, "C:\\M\\A.dat");
  EXPECT_EQ(dat.sizeBefore, dat.sizeAfter);
  ASSERT_EQ(dat.patches.size(), 1u);
  const RecordPatch& p = dat.patches[0];
  EXPECT_EQ(p.firstPos, 2 * 181 + 1);
  EXPECT_EQ(p.count, 2u);
  EXPECT_EQ(p.recordSize, 181u);
  // The patch's fields are forwarded mark, then sent flags.
  EXPECT_EQ(p.before, std::string("\x00\x00\x00\x00\x00\x00\x02\x00", 8));
  EXPECT_EQ(p.after, std::string("\x00\x00\x01\x00\x01\x00\x03\x00", 8));

  std::string torn = golden;
  torn[40] ^= 1;
  EXPECT_FALSE(DecodeOldestBundleRecord(torn, "P0", 1024)) << "torn: its checksum fails";
  EXPECT_FALSE(DecodeOldestBundleRecord(golden.substr(0, 57), "P0", 1024)) << "cut short";
  EXPECT_FALSE(DecodeOldestBundleRecord(golden, "P0", 1)) << "more records than a batch holds";
  EXPECT_FALSE(DecodeOldestBundleRecord("KCK3" + golden.substr(4), "P0", 1024)) << "another magic";
}

}  // namespace
}  // namespace kelp
