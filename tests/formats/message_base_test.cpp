// Message bases: record numbering over a partial tail, where bodies go, and
// appends that leave both files as they were when they fail.
#include "formats/message_base.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "platform/faulty_dos.h"
#include "platform/memory_dos.h"
#include "support/packets.h"

namespace kelp {
namespace {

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

TEST_F(MessageBaseTest, PartialTailIsNotCountedAndTheNextRecordOverwritesIt) {
  const std::string records = Pattern(3 * kMessageRecordSize, 1);
  mem.SetFile("/msgs/general.dat", records + Pattern(50, 2));
  MessageBase base = OpenMessageBase(mem, "/msgs/general");
  EXPECT_EQ(RecordCount(base), 3);

  MessageRecord rec = Record(7);
  AppendMessage(base, rec, "body", nullptr, 0, 0);
  const std::string dat = Contents("/msgs/general.dat");
  ASSERT_EQ(dat.size(), 4 * kMessageRecordSize);
  EXPECT_EQ(dat.substr(0, 543), records) << "the first three records untouched";
  EXPECT_EQ(dat.substr(543), test::RecordBytes(rec)) << "record 4 at offset 543";
  EXPECT_EQ(RecordCount(base), 4);
  EXPECT_EQ(ReadRecord(base, 4).authorUser, 7);
}

TEST_F(MessageBaseTest, BodiesGoToTheEndOfTheBinFromPositionOne) {
  mem.SetFile("/msgs/tail.net", "xxHEADtail-bytesyy");
  DosFile source(mem, "/msgs/tail.net", OpenMode::kReadWrite);
  MessageBase base = OpenMessageBase(mem, "/msgs/general");

  MessageRecord first = Record(1);
  AppendMessage(base, first, "\nfirst body", nullptr, 0, 0);
  EXPECT_EQ(first.textPos, 1) << "an empty .bin starts at 1";
  EXPECT_EQ(first.textLen, 11);

  MessageRecord second = Record(2);
  AppendMessage(base, second, "HEAD", &source, 7, 10);
  EXPECT_EQ(second.textPos, 12);
  EXPECT_EQ(second.textLen, 14) << "head and tail together";
  EXPECT_EQ(Contents("/msgs/general.bin"), "\nfirst bodyHEADtail-bytes");

  // What was written reads back through the records.
  MessageRecord r1 = ReadRecord(base, 1), r2 = ReadRecord(base, 2);
  EXPECT_EQ(r2.textPos, 12);
  EXPECT_EQ(ReadBody(base, r1), "\nfirst body");
  EXPECT_EQ(ReadBody(base, r2), "HEADtail-bytes");
}

TEST_F(MessageBaseTest, RecordsAreReadAndWrittenInPlace) {
  MessageBase base = OpenMessageBase(mem, "/msgs/general");
  WriteRecord(base, 2, Record(22));
  WriteRecord(base, 1, Record(11));
  EXPECT_EQ(RecordCount(base), 2);
  EXPECT_EQ(Contents("/msgs/general.dat").substr(kMessageRecordSize), test::RecordBytes(Record(22)));
  MessageRecord r = ReadRecord(base, 1);
  r.sentFlags |= kSentWwivLink;
  WriteRecord(base, 1, r);
  EXPECT_EQ(ReadRecord(base, 1).sentFlags, kSentWwivNet | kSentWwivLink);
  EXPECT_EQ(ReadRecord(base, 2).authorUser, 22);
}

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
      ADD_FAILURE() << "no error thrown";
    } catch (const DosError& e) {
      EXPECT_EQ(e.code(), c.expected);
    }
  }
  EXPECT_THROW(WriteRecord(base, 0, Record(1)), DosError);
  EXPECT_NO_THROW(ReadRecord(base, 2));
}

TEST_F(MessageBaseTest, BodyTooLongForItsFieldIsOverflowAndWritesNothing) {
  mem.SetFile("/msgs/general.dat", "tail");
  mem.SetFile("/msgs/general.bin", "bin");
  mem.SetFile("/msgs/src.net", "s");
  DosFile source(mem, "/msgs/src.net", OpenMode::kReadWrite);
  MessageBase base = OpenMessageBase(mem, "/msgs/general");
  mem.ClearLog();
  MessageRecord rec = Record(1);
  try {
    AppendMessage(base, rec, "x", &source, 1, INT32_MAX);  // one byte more than fits
    ADD_FAILURE() << "no error thrown";
  } catch (const DosError& e) {
    EXPECT_EQ(e.code(), DosCode::kOverflow);
  }
  for (const std::string& op : mem.Log()) EXPECT_EQ(op.rfind("write", 0), std::string::npos) << op;
  EXPECT_EQ(Contents("/msgs/general.dat"), "tail");
  EXPECT_EQ(Contents("/msgs/general.bin"), "bin");
}

TEST_F(MessageBaseTest, FaultAtAnyStepOfAnAppendRestoresBothFiles) {
  // Three records and a 50-byte partial tail, which the new record
  // overwrites and a failed append must put back.
  const std::string dat = Pattern(3 * kMessageRecordSize + 50, 4);
  const std::string bin = Pattern(77, 5);
  const std::string source = Pattern(200, 6);
  int64_t failAt = 1;
  for (;; ++failAt) {
    SCOPED_TRACE("operation " + std::to_string(failAt) + " fails");
    mem.SetFile("/msgs/general.dat", dat);
    mem.SetFile("/msgs/general.bin", bin);
    mem.SetFile("/msgs/local.net", source);
    FaultyDos dos(mem);
    MessageBase base = OpenMessageBase(dos, "/msgs/general");
    DosFile from(dos, "/msgs/local.net", OpenMode::kReadWrite);
    FaultPlan plan;
    plan.ops = kFaultAll;
    plan.failAt = failAt;
    plan.partialWrite = true;
    dos.SetPlan(plan);
    MessageRecord rec = Record(9);
    try {
      AppendMessage(base, rec, "head", &from, 21, 100);
    } catch (const DosError& e) {
      ASSERT_TRUE(dos.Fired());
      EXPECT_EQ(e.code(), DosCode::kDiskFull);
      EXPECT_EQ(Contents("/msgs/general.dat"), dat) << "byte for byte, the tail included";
      EXPECT_EQ(Contents("/msgs/general.bin"), bin);
      continue;
    }
    ASSERT_FALSE(dos.Fired());
    EXPECT_EQ(Contents("/msgs/general.dat"), dat.substr(0, 543) + test::RecordBytes(rec));
    EXPECT_EQ(Contents("/msgs/general.bin"), bin + "head" + source.substr(20, 100));
    break;
  }
  // Two sizes, the tail's read, the record's write, the source read, the
  // body's write.
  EXPECT_EQ(failAt, 7);
}

TEST_F(MessageBaseTest, FailedBodyWriteRestoresThePartialTail) {
  const std::string dat = Pattern(kMessageRecordSize + 50, 7);
  const std::string bin = Pattern(10, 8);
  mem.SetFile("/msgs/general.dat", dat);
  mem.SetFile("/msgs/general.bin", bin);
  FaultyDos dos(mem);
  MessageBase base = OpenMessageBase(dos, "/msgs/general");
  FaultPlan plan;
  plan.ops = kFaultWrite;
  plan.pathContains = ".bin";
  plan.failAt = 1;
  plan.partialWrite = true;
  dos.SetPlan(plan);
  MessageRecord rec = Record(3);
  EXPECT_THROW(AppendMessage(base, rec, std::string(40, 'b'), nullptr, 0, 0), DosError);
  EXPECT_TRUE(dos.Fired());
  EXPECT_EQ(Contents("/msgs/general.dat"), dat);
  EXPECT_EQ(Contents("/msgs/general.bin"), bin);
}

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

TEST_F(MessageBaseTest, BodyClaimedPastTheEndReadsWhatIsThere) {
  mem.SetFile("/msgs/general.bin", "0123456789");
  MessageBase base = OpenMessageBase(mem, "/msgs/general");
  struct Case {
    int32_t textPos, textLen;
    std::string expected;
    const char* why;
  };
  const Case cases[] = {
      {3, 4, "2345", "inside"},
      {8, INT32_MAX, "789", "a huge claim is not allocated, only the bytes there"},
      {11, 5, "", "starts at the end"},
      {50, 5, "", "starts beyond the end"},
      {1, 0, "", "empty"},
      {1, -4, "", "negative length"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    MessageRecord r;
    r.textPos = c.textPos;
    r.textLen = c.textLen;
    EXPECT_EQ(ReadBody(base, r), c.expected);
  }
}

}  // namespace
}  // namespace kelp
