// KELP_KEEP: the walked LOCAL.NETs kept in kelpkeep, and a keep that fails
// without failing the run.
#include "inbound/keep.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/faulty_dos.h"
#include "support/in_process.h"
#include "support/packets.h"
#include "support/tarn_fixture.h"

namespace kelp {
namespace {

using test::Hdr;
using test::MessageText;
using test::Packet;

// Runs the whole U command on an in-memory disk, then looks at the files it left, its log and the
// disk operations. The fixture sets up the BBS, the kelpkeep directory and a limit of two kept
// files; a test then places LOCAL.NET, runs U and reads the archive back through Kept. The tests
// that loop over host abilities or settings put a fresh disk in place for each round, so that no
// earlier file can satisfy a check.
const std::string kDate = "Mon Jan 07 14:05:33 1991";
constexpr const char* kKeep = "/r/c/NET/kelpkeep/";

// The title goes into the body as well, so posts of different titles differ in their bytes and a
// kept file shows which walk it came from.
std::string Post(const std::string& title) {
  return Packet(Hdr(kPost, 10, 0, 0, 99), {}, MessageText(title, "ANN #7 @99", kDate, "body of " + title));
}

class Keep : public ::testing::Test {
 protected:
  // Also called by hand where a test replaces the disk, since a new MemoryDos has neither the BBS
  // nor the setting.
  void SetUp() override {
    test::InstallStandardTarn(dos);
    dos.AddDir("/r/c/NET/kelpkeep");
    dos.SetEnv("KELP_KEEP", "2");
  }
  // The kept files by name.
  std::map<std::string, std::string> Kept() const {
    // A temporary file still in the directory is listed too, so comparing the whole map also shows
    // that no kelpkeep.tmp was left.
    std::map<std::string, std::string> out;
    for (const std::string& f : dos.Files())
      if (f.rfind(kKeep, 0) == 0) out[f.substr(std::string(kKeep).size())] = *dos.GetFile(f);
    return out;
  }
  std::string Log() const { return dos.GetFile("/r/cwd/kelp.log").value_or(""); }
  MemoryDos dos;
};

// Every file but the archive, and the console, are as they are without
// KELP_KEEP.
TEST_F(Keep, KeepsTheNewestFilesAsWalkedAndChangesNothingElse) {
  MemoryDos plain;
  test::InstallStandardTarn(plain);
  plain.AddDir("/r/c/NET/kelpkeep");
  // The last field is the offset from UTC in seconds: 03:00:00 becomes 02:00:00, and 00:30:05 on
  // the 24th becomes 23:30:05 on the 23rd. The first two times share a second and are numbered 001
  // and 002; with a limit of two, the third run drops 20261223-020000-001.net.
  const LocalTime times[] = {{2026, 12, 23, 3, 0, 0, 0, 3600}, {2026, 12, 23, 3, 0, 0, 50, 3600},
                             {2026, 12, 24, 0, 30, 5, 0, 3600}};
  std::vector<std::string> walked;
  for (int i = 0; i < 3; ++i) {
    walked.push_back(Post("first " + std::to_string(i)) + Post("second " + std::to_string(i)));
    // Both disks get the same clock and mail, which leaves KELP_KEEP as the one difference between
    // them.
    for (MemoryDos* d : {&dos, &plain}) {
      d->SetNow(times[i]);
      d->SetFile("/r/c/NET/LOCAL.NET", walked.back());
    }
    const test::RunResult kept = test::RunIn(dos, "U C:\\TARN");
    const test::RunResult without = test::RunIn(plain, "U C:\\TARN");
    EXPECT_EQ(kept.status, 0);
    EXPECT_EQ(kept.console, without.console);
  }
  // Named by the time in UTC (an hour behind), numbered within a second.
  EXPECT_EQ(Kept(), (std::map<std::string, std::string>{{"20261223-020000-002.net", walked[1]},
                                                        {"20261223-233005-001.net", walked[2]}}));
  std::vector<std::string> others, plainFiles = plain.Files();
  for (const std::string& f : dos.Files())
    if (f.rfind(kKeep, 0) != 0) others.push_back(f);
  // The contents are compared path by path below, so the test stops here if the paths differ.
  ASSERT_EQ(others, plainFiles);
  for (const std::string& f : plainFiles) EXPECT_EQ(dos.GetFile(f), plain.GetFile(f)) << f;
}

// A hard link where the host makes one; a copy where it cannot, made under
// the temporary name and renamed into place.
TEST_F(Keep, LinksWhereTheHostCanAndCopiesWhereItCannot) {
  for (bool links : {true, false}) {
    SCOPED_TRACE(links ? "links" : "no links");
    dos = MemoryDos();
    SetUp();
    dos.SetLinks(links);
    dos.SetFile("/r/c/NET/LOCAL.NET", Post("a"));
    dos.ClearLog();
    ASSERT_EQ(test::RunIn(dos, "U C:\\TARN").status, 0);
    EXPECT_EQ(Kept(), (std::map<std::string, std::string>{{"20261223-030000-001.net", Post("a")}}));
    const std::vector<std::string>& log = dos.Log();
    auto logged = [&](const std::string& line) { return std::find(log.begin(), log.end(), line) != log.end(); };
    EXPECT_TRUE(logged("link /r/c/NET/kelpu.wrk /r/c/NET/kelpkeep/kelpkeep.tmp"));
    // The link is tried on either host; a write to the temporary name shows that the run fell back
    // to copying.
    EXPECT_EQ(logged("write /r/c/NET/kelpkeep/kelpkeep.tmp"), !links);
    EXPECT_TRUE(logged("rename /r/c/NET/kelpkeep/kelpkeep.tmp /r/c/NET/kelpkeep/20261223-030000-001.net"));
    EXPECT_EQ(Log().find("not kept"), std::string::npos);
  }
}

TEST_F(Keep, AKeepThatCannotBeDoneIsLoggedAndTheMailStillLands) {
  struct Case {
    const char* setting;
    bool dir;
    const char* line;  // in KELP.LOG; nullptr: none
    const char* why;
  };
  const Case cases[] = {
      {"2", false, "LOCAL.NET not kept: no directory KELPKEEP in C:\\NET\\\r\n", "the sysop made no kelpkeep"},
      {"0", true, "LOCAL.NET not kept: KELP_KEEP=0 is no number from 1 to 99999\r\n", "nothing to keep is no setting"},
      {"-1", true, "LOCAL.NET not kept: KELP_KEEP=-1 is no number from 1 to 99999\r\n", "a sign"},
      {"2x", true, "LOCAL.NET not kept: KELP_KEEP=2x is no number from 1 to 99999\r\n", "trailing text"},
      {"100000", true, "LOCAL.NET not kept: KELP_KEEP=100000 is no number from 1 to 99999\r\n", "too many"},
      {"", true, nullptr, "empty is unset"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    dos = MemoryDos();
    test::InstallStandardTarn(dos);
    if (c.dir) dos.AddDir("/r/c/NET/kelpkeep");
    dos.SetEnv("KELP_KEEP", c.setting);
    dos.SetFile("/r/c/NET/LOCAL.NET", Post("a"));
    ASSERT_EQ(test::RunIn(dos, "U C:\\TARN").status, 0);
    EXPECT_TRUE(Kept().empty());
    // One message in the base shows that the failed keep did not hold back the import.
    EXPECT_EQ(test::ParseBase(*dos.GetFile("/r/c/TARN/MSGS/general.dat"), *dos.GetFile("/r/c/TARN/MSGS/general.bin")).size(), 1u);
    EXPECT_FALSE(dos.HasFile("/r/c/NET/kelpu.wrk"));
    if (c.line)
      EXPECT_NE(Log().find(c.line), std::string::npos) << Log();
    else
      EXPECT_EQ(Log().find("not kept"), std::string::npos) << Log();
  }
}

// The disk fills while the copy is made: the run goes on without it, and
// the next keep clears the half copy away.
TEST_F(Keep, AFailedCopyLeavesNoKeptNameAndIsClearedByTheNextKeep) {
  // Without links the keep has to copy, which gives the plan below a write to fail.
  dos.SetLinks(false);
  dos.SetFile("/r/c/NET/LOCAL.NET", Post("a"));
  {
    // The faults are laid over dos itself, so the half copy stays there for the next run to find.
    FaultyDos faulty(dos);
    FaultPlan plan;
    plan.ops = kFaultWrite;
    plan.failAt = 1;
    plan.partialWrite = true;
    plan.pathContains = "kelpkeep.tmp";
    faulty.SetPlan(plan);
    ASSERT_EQ(test::RunIn(dos, faulty, "U C:\\TARN").status, 0);
    EXPECT_TRUE(faulty.Fired());
  }
  EXPECT_NE(Log().find("LOCAL.NET not kept: Disk full (write C:\\NET\\KELPKEEP\\KELPKEEP.TMP)\r\n"), std::string::npos)
      << Log();
  EXPECT_EQ(Kept(), (std::map<std::string, std::string>{{"kelpkeep.tmp", Post("a").substr(0, Post("a").size() / 2)}}));
  EXPECT_FALSE(dos.HasFile("/r/c/NET/kelpu.wrk")) << "the walked file goes as it would without KELP_KEEP";
  dos.SetFile("/r/c/NET/LOCAL.NET", Post("b"));
  ASSERT_EQ(test::RunIn(dos, "U C:\\TARN").status, 0);
  // The number is 001 because the half copy never got a kept name and so used none up.
  EXPECT_EQ(Kept(), (std::map<std::string, std::string>{{"20261223-030000-001.net", Post("b")}}));
}

// The directory and the setting are both in order here, so the empty file alone is why nothing is
// kept. That skip is silent, unlike a failed keep, which logs a "not kept" line.
TEST_F(Keep, AnEmptyLocalNetIsNotKept) {
  dos.SetFile("/r/c/NET/LOCAL.NET", "");
  ASSERT_EQ(test::RunIn(dos, "U C:\\TARN").status, 0);
  test::RunIn(dos, "U C:\\TARN");  // none at all: the walk makes an empty one
  EXPECT_TRUE(Kept().empty());
  EXPECT_EQ(Log().find("not kept"), std::string::npos);
}

}  // namespace
}  // namespace kelp
