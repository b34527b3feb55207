// Which part of a base's files an undone batch may cut back: another
// writer's records after the batch's part keep that part where it is.
#include "run/target_policy.h"

#include <gtest/gtest.h>

#include "formats/message_record.h"
#include "platform/memory_dos.h"
#include "support/tarn_fixture.h"

namespace kelp {
namespace {

// Builds a record with only the body's place set. Positions count from 1, so a body of 5 bytes at
// 1 is followed by one at 6.
std::string Record(int32_t textPos, int32_t textLen) {
  MessageRecord m;
  ClearMessageRecord(m);
  m.textPos = textPos;
  m.textLen = textLen;
  std::string bytes(kMessageRecordSize, '\0');
  EncodeMessageRecord(m, reinterpret_cast<uint8_t*>(bytes.data()));
  return bytes;
}

TEST(TargetPolicy, AnotherWritersRecordsKeepTheBatchsPartOfABase) {
  // The batch added one record (body "hello" at 1) to an empty base.
  const std::string dat = "C:\\TARN\\MSGS\\GENERAL.DAT", bin = "C:\\TARN\\MSGS\\GENERAL.BIN";
  CheckpointRecord r;
  r.marks.push_back(FileMark{dat, 0, kMessageRecordSize, 0, {}, {}});
  r.marks.push_back(FileMark{bin, 0, 5, 0, {}, {}});
  r.marks[1].tailKnown = false;
  // These refer into r.marks, so no mark may be added after this point: growing the vector could
  // move its elements and leave both references dangling.
  const FileMark &datMark = r.marks[0], &binMark = r.marks[1];
  // In the second row the batch's part is one record and 5 body bytes. The other writer's record
  // follows it and points at body bytes 6 to 8, so under kRecordChain neither file may be cut.
  // With Record(1, 3) the .DAT holds a single record, but its body "bye" lies where the batch's
  // would have been, so just the .BIN is kept.
  struct Case {
    const char* what;
    std::string records, bodies;
    TargetPolicy policy;
    bool cutDat, cutBin;
  } cases[] = {
      {"the batch's record alone", Record(1, 5), "hello", TargetPolicy::kRecordChain, true, true},
      {"another writer's record after it", Record(1, 5) + Record(6, 3), "hellobye", TargetPolicy::kRecordChain,
       false, false},
      {"the same, as the earlier release settled it", Record(1, 5) + Record(6, 3), "hellobye",
       TargetPolicy::kEarlierRecordChain, true, true},
      {"the same in an append-only log", Record(1, 5) + Record(6, 3), "hellobye", TargetPolicy::kAppendLog, true,
       true},
      {"another writer's body where the batch's did not land", Record(1, 3), "bye", TargetPolicy::kRecordChain,
       true, false},
      {"the same, as the earlier release settled it", Record(1, 3), "bye", TargetPolicy::kEarlierRecordChain, true,
       false},
  };
  for (const Case& c : cases) {
    MemoryDos dos;
    // This maps drive C: to /r/c, which is how the marks' C:\TARN\MSGS paths reach the files set
    // below.
    test::InstallStandardTarn(dos);
    dos.SetFile("/r/c/TARN/MSGS/GENERAL.DAT", c.records);
    dos.SetFile("/r/c/TARN/MSGS/GENERAL.BIN", c.bodies);
    EXPECT_EQ(MayCutBack(dos, c.policy, datMark, r), c.cutDat) << c.what;
    EXPECT_EQ(MayCutBack(dos, c.policy, binMark, r), c.cutBin) << c.what;
  }
}

}  // namespace
}  // namespace kelp
