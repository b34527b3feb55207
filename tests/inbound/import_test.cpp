// ImportMessage reads the first piece of a text from memory or, for texts
// too large for memory, from its file: both give the same record.
#include "inbound/import.h"

#include <gtest/gtest.h>

#include "support/tarn_fixture.h"

namespace kelp {
namespace {

// Runs one message text through the import twice, first from memory and then from a file, and
// compares the encoded record, the body offset and the routed count. The memory result is the
// reference, so the test shows that the two ways agree, not that either value is right.
const std::string kEmailBase = "EMAIL";

struct Imported {
  std::string record;  // the encoded record
  size_t bodyOffset;
  int32_t routed;
};

Imported ImportThrough(MemoryDos& dos, const NetHeader& h, const std::string& text, bool fromFile) {
  // A new Run for each call keeps the routed count read below to this import alone.
  Run run(dos);
  run.host.netNode = 1234;
  run.host.localSystem = 1;
  run.host.dataDir = "C:\\TARN\\DATA\\";
  DosFile users;
  ImportedMessage m;
  if (fromFile) {
    // Positions count from 1: HEAD fills bytes 1 to 4, so the text starts at 5. A reader that
    // ignored the start would take HEAD into the title.
    dos.SetFile("/r/c/NET/TEXT.NET", "HEAD" + text);
    DosFile f(dos, "C:\\NET\\TEXT.NET", OpenMode::kReadWrite);
    ImportMessage(run, h, ImportInto{1, kEmailBase, &users}, FilePiece(f, 5, text.size()), m);
  } else {
    ImportMessage(run, h, ImportInto{1, kEmailBase, &users}, MemoryPiece(text), m);
  }
  Imported out{std::string(kMessageRecordSize, '\0'), m.bodyOffset, run.totals.routed};
  EncodeMessageRecord(m.rec, reinterpret_cast<uint8_t*>(out.record.data()));
  return out;
}

TEST(ImportPieces, FileAndMemoryGiveTheSameRecord) {
  const std::string date = "Mon Jan 07 14:05:33 1991";
  const std::string far(size_t{1} << 20, ' ');  // a stretch longer than any one copy
  // A NUL follows the title and would cut a plain literal short, so the texts are joined from
  // pieces.
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"gateway number after a long run of blanks",
       std::string("Gw") + '\0' + "ANN #7 @99\r\n" + date + "\r\n***" + far + "1 5@23 rest"},
      {"gateway system after a long run of blanks",
       std::string("Gw") + '\0' + "ANN #7 @99\r\n" + date + "\r\n***15@" + "23" + far + "x"},
      {"author far from the start", std::string("T") + '\0' + far + "BOB@99\r\n" + date + "\r\nbody"},
  };
  for (const Case& c : cases) {
    MemoryDos dos;
    test::InstallStandardTarn(dos);
    NetHeader h;
    h.mainType = kEmail;
    h.toSystem = 1234;
    h.toUser = 2;
    h.fromSystem = 99;
    h.fromUser = 7;
    const Imported memory = ImportThrough(dos, h, c.text, false);
    const Imported file = ImportThrough(dos, h, c.text, true);
    EXPECT_EQ(file.record, memory.record) << c.what;
    EXPECT_EQ(file.bodyOffset, memory.bodyOffset) << c.what;
    EXPECT_EQ(file.routed, memory.routed) << c.what;
  }
}

}  // namespace
}  // namespace kelp
