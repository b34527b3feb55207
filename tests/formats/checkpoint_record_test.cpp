// The checkpoint file's layout: the header copies that say where the slots
// are, and the slots.
#include "formats/checkpoint_record.h"

#include <gtest/gtest.h>

#include "formats/bytes.h"

namespace kelp {
namespace {

TEST(CheckpointHeader, GoldenBytes) {
  const std::string golden(
      "KCK3"                              // magic
      "\x01\x00\x00\x00"                  // header sequence number 1
      "\x40\x00\x00\x00\x00\x00\x00\x00"  // slots at byte 64
      "\x05\x04\x03\x02\x01\x00\x00\x00"  // slots of 0x0102030405 bytes
      "\x00\x00\x00\x00"
      "\x7f\x4f\x99\x04",  // checksum
      32);
  EXPECT_EQ(EncodeCheckpointHeader({1, 64, 0x0102030405}), golden);
  const std::optional<CheckpointLayout> l = DecodeCheckpointHeaders(golden + std::string(32, '\0'));
  ASSERT_TRUE(l);
  EXPECT_EQ(l->seq, 1u);
  EXPECT_EQ(l->slotsAt, 64);
  EXPECT_EQ(l->slotSize, 0x0102030405);
}

TEST(CheckpointHeader, TheCopyWithTheHigherNumberThatHoldsIsCurrent) {
  const std::string one = EncodeCheckpointHeader({1, 64, 1000}), two = EncodeCheckpointHeader({2, 4096, 2000});
  std::string torn = two;
  torn[12] ^= 1;
  struct Case {
    std::string bytes;
    std::optional<int64_t> slotsAt;
    const char* why;
  } cases[] = {
      {one + two, 4096, "the second copy is newer"},
      {two + one, 4096, "the first copy is newer"},
      {one + torn, 64, "the newer copy does not hold: the older one is current"},
      {torn + std::string(32, '\0'), std::nullopt, "no copy holds"},
      {one.substr(0, 31), std::nullopt, "a copy cut short"},
      {EncodeCheckpointHeader({3, 32, 1000}) + one, 64, "slots over the header copies are none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const std::optional<CheckpointLayout> l = DecodeCheckpointHeaders(c.bytes);
    ASSERT_EQ(l.has_value(), c.slotsAt.has_value());
    if (l) {
      EXPECT_EQ(l->slotsAt, *c.slotsAt);
    }
  }
}

TEST(CheckpointSlot, GoldenBytes) {
  std::string slot;
  EncodeCheckpointSlot(CheckpointRecord{}, 7, slot);
  const std::string golden(
      "KCS3"              // magic
      "\x07\x00\x00\x00"  // sequence number 7
      "\x10\x00\x00\x00"  // 16 bytes of payload
      "\xc1\x3f\xb0\xbe"  // checksum
      // the record: no state, appends not landed, no state after, no marks
      "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00",
      32);
  EXPECT_EQ(slot, golden);
  const std::optional<SlotFound> found = SlotAt(golden, 0, 32, kSlotMagic);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->seq, 7u);
  EXPECT_EQ(found->payload, golden.substr(16));
  EXPECT_FALSE(SlotAt(golden, 0, 31, kSlotMagic)) << "a payload past the slot's room";
  EXPECT_FALSE(SlotAt(golden, 0, 32, 0x324B434B)) << "another layout's magic";
  EXPECT_FALSE(SlotAt(golden.substr(0, 31), 0, 32, kSlotMagic)) << "cut short";
}

// A record with a batch in flight, as this release and the one before it
// write it: a run of either reads the other's.
TEST(CheckpointRecordCodec, GoldenRecord) {
  const std::string golden(
      "\x02\x00\x00\x00" "S0"             // state before the batch
      "\x01\x00\x00\x00"                  // its appends landed
      "\x02\x00\x00\x00" "S1"             // state once it has landed
      "\x01\x00\x00\x00"                  // one file
      "\x05\x00\x00\x00" "C:\\P0"         // its path
      "\x10\x00\x00\x00\x00\x00\x00\x00"  // 16 bytes before
      "\x30\x00\x00\x00\x00\x00\x00\x00"  // 48 after
      "\x08\x07\x06\x05\x04\x03\x02\x01"  // hash of its last bytes
      "\x02\x00\x00\x00" "ab"             // the bytes its append begins with
      "\x01\x00\x00\x00"                  // one patch
      "\xb6\x00\x00\x00\x00\x00\x00\x00"  // from byte 182
      "\xb5\x00\x00\x00"                  // records of 181 bytes
      "\x01\x00\x00\x00"                  // one record
      "\x01\x00\x00\x00"                  // one field
      "\x0a\x00\x00\x00\x02\x00\x00\x00"  // at 10, 2 wide
      "\x02\x00\x00\x00" "xy"             // before
      "\x02\x00\x00\x00" "zw",            // after
      103);
  CheckpointRecord r;
  r.state = "S0";
  r.appendsLanded = true;
  r.stateIfLanded = "S1";
  FileMark m;
  m.path = "C:\\P0";
  m.sizeBefore = 16;
  m.sizeAfter = 48;
  m.tailHash = 0x0102030405060708;
  m.head = "ab";
  m.patches.push_back(RecordPatch{182, 181, 1, {{10, 2}}, "xy", "zw"});
  r.marks.push_back(m);
  std::string bytes;
  EncodeCheckpointRecord(r, bytes);
  EXPECT_EQ(bytes, golden);
  const std::optional<CheckpointRecord> back = DecodeCheckpointRecord(golden);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->state, "S0");
  EXPECT_TRUE(back->appendsLanded);
  EXPECT_EQ(back->stateIfLanded, "S1");
  ASSERT_EQ(back->marks.size(), 1u);
  EXPECT_EQ(back->marks[0].path, m.path);
  EXPECT_EQ(back->marks[0].sizeBefore, 16);
  EXPECT_EQ(back->marks[0].sizeAfter, 48);
  EXPECT_EQ(back->marks[0].tailHash, m.tailHash);
  EXPECT_EQ(back->marks[0].head, "ab");
  ASSERT_EQ(back->marks[0].patches.size(), 1u);
  EXPECT_EQ(back->marks[0].patches[0].firstPos, 182);
  EXPECT_EQ(back->marks[0].patches[0].fields, m.patches[0].fields);
  EXPECT_EQ(back->marks[0].patches[0].after, "zw");
  for (size_t cut = 0; cut < golden.size(); ++cut)
    EXPECT_FALSE(DecodeCheckpointRecord(golden.substr(0, cut))) << "cut at " << cut;
  EXPECT_FALSE(DecodeCheckpointRecord(golden + "?")) << "a byte after the record";
}

// Files replaced whole follow the marks, only when there are any.
TEST(CheckpointRecordCodec, GoldenReplace) {
  const std::string golden(
      "\x00\x00\x00\x00"                  // no state
      "\x00\x00\x00\x00"                  // appends not landed
      "\x00\x00\x00\x00"                  // no state after
      "\x00\x00\x00\x00"                  // no files appended to or patched
      "\x01\x00\x00\x00"                  // one file replaced
      "\x05\x00\x00\x00" "C:\\N1"         // the file
      "\x05\x00\x00\x00" "C:\\N2"         // where its new bytes wait
      "\x03\x00\x00\x00\x00\x00\x00\x00"  // 3 of them
      "\x01\x00\x00\x00\x00\x00\x00\x80", // their hash
      54);
  CheckpointRecord r;
  r.replaces.push_back(FileReplace{"C:\\N1", "C:\\N2", 3, 0x8000000000000001ull});
  std::string bytes;
  EncodeCheckpointRecord(r, bytes);
  EXPECT_EQ(bytes, golden);
  const std::optional<CheckpointRecord> back = DecodeCheckpointRecord(golden);
  ASSERT_TRUE(back && back->replaces.size() == 1);
  EXPECT_EQ(back->replaces[0].path, "C:\\N1");
  EXPECT_EQ(back->replaces[0].side, "C:\\N2");
  EXPECT_EQ(back->replaces[0].size, 3);
  EXPECT_EQ(back->replaces[0].hash, 0x8000000000000001ull);
  for (size_t cut = 17; cut < golden.size(); ++cut)
    EXPECT_FALSE(DecodeCheckpointRecord(golden.substr(0, cut))) << "cut at " << cut;
  EXPECT_FALSE(DecodeCheckpointRecord(golden.substr(0, 16) + std::string(4, '\0'))) << "a count of none is never written";
}

// Adds to fields follow the replaces (none here), by the mark they belong to.
TEST(CheckpointRecordCodec, GoldenAdds) {
  const std::string golden(
      "\x00\x00\x00\x00"                  // no state
      "\x00\x00\x00\x00"                  // appends not landed
      "\x00\x00\x00\x00"                  // no state after
      "\x01\x00\x00\x00"                  // one file
      "\x04\x00\x00\x00" "C:\\S"          // its path
      "\x4c\x00\x00\x00\x00\x00\x00\x00"  // 76 bytes before
      "\x4c\x00\x00\x00\x00\x00\x00\x00"  // and after
      "\x00\x00\x00\x00\x00\x00\x00\x00"  // no tail
      "\x00\x00\x00\x00"                  // no head
      "\x00\x00\x00\x00"                  // no patches
      "\x00\x00\x00\x00"                  // no files replaced
      "\x01\x00\x00\x00"                  // one file added to
      "\x00\x00\x00\x00"                  // the first mark
      "\x02\x00\x00\x00"                  // two fields
      "\x3d\x00\x00\x00\x00\x00\x00\x00"  // at byte 61
      "\x05\x00\x00\x00"                  // held 5
      "\x02\x00\x00\x00"                  // 2 added
      "\x45\x00\x00\x00\x00\x00\x00\x00"  // at byte 69
      "\xff\xff\xff\xff"                  // held 2^32 - 1
      "\x01\x00\x00\x00",                 // 1 added
      104);
  CheckpointRecord r;
  FileMark m;
  m.path = "C:\\S";
  m.sizeBefore = m.sizeAfter = 76;
  m.adds = {FieldAdd{61, 5, 2}, FieldAdd{69, 0xFFFFFFFFu, 1}};
  r.marks.push_back(m);
  std::string bytes;
  EncodeCheckpointRecord(r, bytes);
  EXPECT_EQ(bytes, golden);
  const std::optional<CheckpointRecord> back = DecodeCheckpointRecord(golden);
  ASSERT_TRUE(back && back->marks.size() == 1 && back->marks[0].adds.size() == 2);
  EXPECT_EQ(back->marks[0].adds[0].pos, 61);
  EXPECT_EQ(back->marks[0].adds[0].After(), 7u);
  EXPECT_EQ(back->marks[0].adds[1].After(), 0u) << "modulo 2^32";
  for (size_t cut = 57; cut < golden.size(); ++cut)
    EXPECT_FALSE(DecodeCheckpointRecord(golden.substr(0, cut))) << "cut at " << cut;
  std::string otherMark = golden;
  otherMark[64] = 1;
  EXPECT_FALSE(DecodeCheckpointRecord(otherMark)) << "a mark the record does not hold";
  std::string none = golden;
  none[68] = 0;
  EXPECT_FALSE(DecodeCheckpointRecord(none.substr(0, 72))) << "a file with no adds is never written";
}

// Renames follow the replaces and adds, each counted (none here), only
// when there are any.
TEST(CheckpointRecordCodec, GoldenRename) {
  const std::string golden(
      "\x00\x00\x00\x00"                  // no state
      "\x00\x00\x00\x00"                  // appends not landed
      "\x00\x00\x00\x00"                  // no state after
      "\x00\x00\x00\x00"                  // no files appended to or patched
      "\x00\x00\x00\x00"                  // no files replaced
      "\x00\x00\x00\x00"                  // no files added to
      "\x01\x00\x00\x00"                  // one file renamed
      "\x05\x00\x00\x00" "C:\\SV"         // from
      "\x05\x00\x00\x00" "C:\\LN"         // to
      "\x07\x00\x00\x00\x00\x00\x00\x00"  // holding 7 bytes
      "\x02\x00\x00\x00\x00\x00\x00\x80", // of this head hash
      62);
  CheckpointRecord r;
  r.renames.push_back(FileRename{"C:\\SV", "C:\\LN", 7, 0x8000000000000002ull});
  std::string bytes;
  EncodeCheckpointRecord(r, bytes);
  EXPECT_EQ(bytes, golden);
  const std::optional<CheckpointRecord> back = DecodeCheckpointRecord(golden);
  ASSERT_TRUE(back && back->renames.size() == 1);
  EXPECT_TRUE(back->replaces.empty() && back->marks.empty());
  EXPECT_EQ(back->renames[0].from, "C:\\SV");
  EXPECT_EQ(back->renames[0].to, "C:\\LN");
  EXPECT_EQ(back->renames[0].size, 7);
  EXPECT_EQ(back->renames[0].headHash, 0x8000000000000002ull);
  for (size_t cut = 17; cut < golden.size(); ++cut)
    EXPECT_FALSE(DecodeCheckpointRecord(golden.substr(0, cut))) << "cut at " << cut;
  EXPECT_FALSE(DecodeCheckpointRecord(golden.substr(0, 24) + std::string(4, '\0'))) << "a count of none is never written";
  std::string noTarget = golden;
  noTarget.replace(37, 9, std::string(4, '\0'));
  EXPECT_FALSE(DecodeCheckpointRecord(noTarget)) << "a rename to no name";
}

}  // namespace
}  // namespace kelp
