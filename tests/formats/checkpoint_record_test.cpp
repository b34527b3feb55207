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

}  // namespace
}  // namespace kelp
