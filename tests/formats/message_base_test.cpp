// Message bases: record numbering over a partial tail, records read and
// written in place, and whether a body lies inside the .bin.
#include "formats/message_base.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "platform/memory_dos.h"
#include "support/packets.h"

namespace kelp {
namespace {

// The multiplier 13 shares no factor with 253, so any 253 bytes in a row all differ, and two
// records of 181 bytes laid end to end never match at the same offset. Different seeds shift the
// sequence, which tells the tail apart from the records.
std::string Pattern(size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 13 + seed) % 253);
  return s;
}

MessageRecord Record(int32_t author) {
  MessageRecord r;
  r.authorUser = author;
  r.authorName = "Ann Smith";
  r.sentFlags = kSentWwivNet;
  return r;
}

class MessageBaseTest : public ::testing::Test {
 protected:
  void SetUp() override { mem.AddDir("/msgs"); }
  std::string Contents(const std::string& host) { return mem.GetFile(host).value_or("<missing>"); }
  MemoryDos mem;
};

TEST_F(MessageBaseTest, OpeningCreatesBothFilesEmpty) {
  MessageBase base = OpenMessageBase(mem, "/msgs/GENERAL");
  EXPECT_EQ(Contents("/msgs/general.dat"), "");
  EXPECT_EQ(Contents("/msgs/general.bin"), "");
  EXPECT_EQ(RecordCount(base), 0);
}

// The file holds 3 * 181 + 50 = 593 bytes, so only three whole records count. Record 4 starts at
// offset 543, covers the 50 stray bytes and makes the file 724 bytes long.
TEST_F(MessageBaseTest, PartialTailIsNotCountedAndTheNextRecordOverwritesIt) {
  const std::string records = Pattern(3 * kMessageRecordSize, 1);
  mem.SetFile("/msgs/general.dat", records + Pattern(50, 2));
  MessageBase base = OpenMessageBase(mem, "/msgs/general");
  EXPECT_EQ(RecordCount(base), 3);

  MessageRecord rec = Record(7);
  WriteRecord(base, RecordCount(base) + 1, rec);
  const std::string dat = Contents("/msgs/general.dat");
  ASSERT_EQ(dat.size(), 4 * kMessageRecordSize);
  EXPECT_EQ(dat.substr(0, 543), records) << "the first three records untouched";
  EXPECT_EQ(dat.substr(543), test::RecordBytes(rec)) << "record 4 at offset 543";
  EXPECT_EQ(RecordCount(base), 4);
  EXPECT_EQ(ReadRecord(base, 4).authorUser, 7);
}

// Record 2 goes first into an empty file, so the count of 2 comes from its position alone and
// record 1 is filled in afterwards.
TEST_F(MessageBaseTest, RecordsAreReadAndWrittenInPlace) {
  MessageBase base = OpenMessageBase(mem, "/msgs/general");
  WriteRecord(base, 2, Record(22));
  WriteRecord(base, 1, Record(11));
  EXPECT_EQ(RecordCount(base), 2);
  // The substring runs from offset 181 to the end of the file, so this also shows that writing
  // record 1 later added nothing behind record 2.
  EXPECT_EQ(Contents("/msgs/general.dat").substr(kMessageRecordSize), test::RecordBytes(Record(22)));
  MessageRecord r = ReadRecord(base, 1);
  r.sentFlags |= kSentWwivLink;
  WriteRecord(base, 1, r);
  EXPECT_EQ(ReadRecord(base, 1).sentFlags, kSentWwivNet | kSentWwivLink);
  EXPECT_EQ(ReadRecord(base, 2).authorUser, 22);
}

// With 2 * 181 + 100 = 462 bytes, record 3 has its first 100 bytes only.
TEST_F(MessageBaseTest, RecordNumbersOutsideTheFileAreErrors) {
  mem.SetFile("/msgs/general.dat", std::string(2 * kMessageRecordSize + 100, 'r'));
  MessageBase base = OpenMessageBase(mem, "/msgs/general");
  struct Case {
    int64_t n;
    DosCode expected;
    const char* why;
  };
  const Case cases[] = {
      {0, DosCode::kBadRecordNumber, "records count from 1"},
      {-1, DosCode::kBadRecordNumber, "negative"},
      {3, DosCode::kInputPastEndOfFile, "only part of record 3 is there"},
      {4, DosCode::kInputPastEndOfFile, "wholly past the end"},
      {INT64_MAX, DosCode::kInputPastEndOfFile, "its position would not fit 64 bits"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    try {
      ReadRecord(base, c.n);
      // This notes the failure without leaving the test, so the remaining cases still run.
      ADD_FAILURE() << "no error thrown";
    } catch (const DosError& e) {
      EXPECT_EQ(e.code(), c.expected);
    }
  }
  EXPECT_THROW(WriteRecord(base, 0, Record(1)), DosError);
  EXPECT_NO_THROW(ReadRecord(base, 2));
}

// Positions count from 1, so a body fits when textPos - 1 + textLen is at most the file size. With
// 10 bytes, position 11 and length 0 give 10 and pass, while position 12 gives 11 and fails. In 32
// bits, INT32_MAX added to itself would come out as -2 and look small.
TEST_F(MessageBaseTest, BodyInsideChecksBothEndsIn64Bits) {
  mem.SetFile("/msgs/general.bin", std::string(10, 'b'));
  MessageBase base = OpenMessageBase(mem, "/msgs/general");
  struct Case {
    int32_t textPos, textLen;
    bool inside;
    const char* why;
  };
  const Case cases[] = {
      {1, 10, true, "the whole file"},
      {1, 11, false, "one byte past the end"},
      {10, 1, true, "the last byte"},
      {11, 0, true, "an empty body just past the last byte"},
      {12, 0, false, "an empty body beyond that"},
      {1, 0, true, "an empty body at the start"},
      {0, 1, false, "positions count from 1"},
      {-5, 3, false, "negative position"},
      {1, -1, false, "negative length"},
      {INT32_MAX, INT32_MAX, false, "the sum does not wrap around"},
      {5, INT32_MAX, false, "a huge length"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    MessageRecord r;
    r.textPos = c.textPos;
    r.textLen = c.textLen;
    EXPECT_EQ(BodyInside(base, r), c.inside);
  }
}

}  // namespace
}  // namespace kelp
