/*
 * Runs RunLog, LinesToLog and FileProbe on an in-memory DOS and compares the bytes or files they
 * leave behind. The header line hangs on logHeaderWritten in the Run, not on the state of the
 * file, so a second Run on the same log writes a second header. Logging line by line is the
 * yardstick: the call with all lines and the cut-and-append plan must both give the same bytes. A
 * write error is expected to come out of RunLog as a DosError.
 */
#include "run/run_log.h"

#include <gtest/gtest.h>

#include "run/file_probe.h"
#include "platform/faulty_dos.h"
#include "platform/memory_dos.h"

namespace kelp {
namespace {

TEST(RunLog, HeaderBeforeTheFirstLineOfEachRun) {
  MemoryDos dos;
  // A fixed clock lets the header be compared as text, and it gives the child's header below the
  // same stamp.
  dos.SetNow({1991, 4, 15, 21, 7, 33, 0, 0});
  kelp::Run run(dos);
  RunLog(run, "Got SUBS.3");
  RunLog(run, " ");
  RunLog(run, "");
  EXPECT_EQ(*dos.GetFile("/cwd/kelp.log"), "*04-15-1991 21:07:33\r\nGot SUBS.3\r\n \r\n\r\n");
  kelp::Run child(dos);  // a new process has its own header flag
  RunLog(child, "again");
  EXPECT_EQ(*dos.GetFile("/cwd/kelp.log"),
            "*04-15-1991 21:07:33\r\nGot SUBS.3\r\n \r\n\r\n*04-15-1991 21:07:33\r\nagain\r\n");
}

TEST(RunLog, AppendsFromTheFirstCtrlZInTheLast128Bytes) {
  struct Case {
    std::string before;
    std::string after;
    const char* why;
  };
  // 202 bytes with the mark at offset 1. The last 128 start at offset 74, so the mark stays and
  // the new line goes after all 202.
  const std::string far = "x\x1A" + std::string(200, 'y');
  const Case cases[] = {
      {"old\r\n\x1A", "old\r\nnew\r\n", "last byte Ctrl-Z is overwritten"},
      {"old\r\n\x1A\x1A junk", "old\r\nnew\r\n", "the first mark wins; what follows goes"},
      {far, far + "new\r\n", "a mark before the last 128 bytes is not looked at"},
      {"", "new\r\n", "empty file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    MemoryDos dos;
    // A fresh log is created as kelp.log, so appending to this one needs a look-up that ignores
    // letter case.
    dos.SetFile("/cwd/KELP.LOG", c.before);
    kelp::Run run(dos);
    // With the flag already set no header is written, and the expected bytes hold just the line.
    run.logHeaderWritten = true;
    RunLog(run, "new");
    EXPECT_EQ(*dos.GetFile("/cwd/KELP.LOG"), c.after);
    EXPECT_FALSE(dos.HasFile("/cwd/kelp.log")) << "the existing file is used";
  }
}

// Many lines at once leave the log as the same lines one by one would, also
// where a mark the search reaches only after a cut lies further back.
TEST(RunLog, LinesAtOnceAsOneByOne) {
  // The marks sit at offsets 1, 102 and 203 of 264 bytes. The last 128 start at 136, so the first
  // cut is at 203; in the 203 bytes left they start at 75, which brings the mark at 102 into
  // reach.
  const std::string marks = "a\x1A" + std::string(100, 'b') + "\x1A" + std::string(100, 'c') + "\x1A" + std::string(60, 'd');
  const std::string befores[] = {"", "old\r\n", "old\r\n\x1A junk", marks, std::string(300, 'e') + "\x1A"};
  // The 150-byte line is longer than the 128 bytes searched, and the empty line adds no more than
  // CR LF.
  const std::vector<std::string> lines = {"first", "", std::string(150, 'L'), "x", "last"};
  for (const std::string& before : befores) {
    MemoryDos one, all;
    one.SetFile("/cwd/KELP.LOG", before);
    all.SetFile("/cwd/KELP.LOG", before);
    kelp::Run runOne(one), runAll(all);
    for (const std::string& line : lines) RunLog(runOne, line);
    RunLog(runAll, lines);
    EXPECT_EQ(all.GetFile("/cwd/KELP.LOG"), one.GetFile("/cwd/KELP.LOG")) << before.size() << " bytes before";
    // The same as a cut and an append, which write nothing themselves.
    MemoryDos planned;
    planned.SetFile("/cwd/KELP.LOG", before);
    kelp::Run runPlanned(planned);
    LogLines plan;
    {
      DosFile log(planned, "KELP.LOG", OpenMode::kReadWrite);
      plan = LinesToLog(runPlanned, log, lines);
    }
    EXPECT_EQ(planned.GetFile("/cwd/KELP.LOG"), before);
    EXPECT_FALSE(runPlanned.logHeaderWritten);
    // The appended text must include the header, since the yardstick log has one, even though
    // planning leaves the flag unset.
    EXPECT_EQ(before.substr(0, static_cast<size_t>(plan.keep)) + plan.append, one.GetFile("/cwd/KELP.LOG"))
        << before.size() << " bytes before";
  }
}

TEST(RunLog, FullDiskIsFatal) {
  MemoryDos mem;
  FaultyDos dos(mem);
  FaultPlan plan;
  plan.ops = kFaultWrite;
  // The first write already fails, so nothing of the line can land before the error.
  plan.failAt = 1;
  plan.code = DosCode::kDiskFull;
  dos.SetPlan(plan);
  kelp::Run run(dos);
  try {
    RunLog(run, "line");
    FAIL() << "no error";
  } catch (const DosError& e) {
    EXPECT_EQ(e.code(), DosCode::kDiskFull);
  }
}

TEST(FileProbe, SizeAndRemovalOfEmptyFiles) {
  MemoryDos dos;
  // A result of 0 stands for a missing file as well as an empty one. Probing creates nothing, and
  // an empty file is gone afterwards, while one byte is enough to keep a file. A missing directory
  // is an error, not a 0.
  EXPECT_EQ(FileProbe(dos, "MISSING.NET"), 0);
  EXPECT_FALSE(dos.HasFile("/cwd/missing.net"));
  dos.SetFile("/cwd/ONE.NET", "x");
  EXPECT_EQ(FileProbe(dos, "one.net"), 1);
  EXPECT_TRUE(dos.HasFile("/cwd/ONE.NET"));
  dos.SetFile("/cwd/EMPTY.NET", "");
  EXPECT_EQ(FileProbe(dos, "empty.net"), 0);
  EXPECT_FALSE(dos.HasFile("/cwd/EMPTY.NET"));
  EXPECT_THROW(FileProbe(dos, "NODIR\\X.NET"), DosError);
}

}  // namespace
}  // namespace kelp
