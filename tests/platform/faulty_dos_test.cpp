// The fault plan: which operations count, which one fails, what it leaves
// behind and which DOS error it carries.
#include "platform/faulty_dos.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/memory_dos.h"
#include "platform/posix_dos.h"

namespace kelp {
namespace {

// A MemoryDos behind a FaultyDos.
struct Rig {
  // The plan goes in once both members exist, so counting starts at 0. Files that a test seeds
  // through `mem` bypass the wrapper and are never counted.
  explicit Rig(const FaultPlan& plan) { dos.SetPlan(plan); }
  MemoryDos mem;
  // Built from `mem`, so it must be declared after it: members are constructed in declaration
  // order and destroyed in reverse.
  FaultyDos dos{mem};
};

// `ops` is a mask of kFault bits. `failAt` counts from 1; with 0 the chosen operations are counted
// and none fails. Fields not set here keep their defaults, among them the code, which the tests
// expect to be kDiskFull; a test sets the others on the plan it gets back.
FaultPlan Plan(unsigned ops, int64_t failAt, bool persistent = false) {
  FaultPlan plan;
  plan.ops = ops;
  plan.failAt = failAt;
  plan.persistent = persistent;
  return plan;
}

// The error that `op` throws; fails the test when there is none.
template <typename Op>
DosError ErrorOf(Op op) {
  // Only a DosError is caught. Anything else, a FaultKill for one, passes through to the caller.
  try {
    op();
  } catch (const DosError& e) {
    return e;
  }
  ADD_FAILURE() << "no error thrown";
  // ADD_FAILURE does not leave the function, so a value is still due. This one matches no code or
  // site that the callers expect.
  return DosError(DosCode::kOverflow, "none");
}

TEST(FaultyDos, FailsTheKthCountedOperationWithoutDoingIt) {
  Rig rig(Plan(kFaultOpen, 2));
  std::unique_ptr<File> a = rig.dos.Open("A.DAT", OpenMode::kReadWrite);
  a->WriteAt(1, "x", 1);  // writes are not chosen: not counted
  // The second open: A.DAT was the first, and the write between them is outside the mask.
  DosError e = ErrorOf([&] { rig.dos.Open("B.DAT", OpenMode::kReadWrite); });
  EXPECT_EQ(e.code(), DosCode::kDiskFull);
  EXPECT_EQ(e.site(), "open");
  EXPECT_EQ(e.path(), "B.DAT");
  // Asked of `mem`, so the question itself is not counted. A file made through a DOS path gets a
  // lower-case host name, hence b.dat.
  EXPECT_FALSE(rig.mem.HasFile("/cwd/b.dat")) << "the failed open created nothing";
  EXPECT_TRUE(rig.dos.Fired());
  std::unique_ptr<File> c = rig.dos.Open("C.DAT", OpenMode::kReadWrite);  // only the 2nd fails
  // A, the failed B and C: an operation that fails is counted too.
  EXPECT_EQ(rig.dos.Count(), 3);
  EXPECT_EQ(rig.mem.OpenFileCount(), 2);
  a.reset();
  c.reset();
  EXPECT_EQ(rig.mem.OpenFileCount(), 0) << "the wrapper's files close the inner ones";
}

TEST(FaultyDos, NothingFiresBeforeTheKthOrWithoutAPlan) {
  Rig rig(Plan(kFaultFileOps, 0));
  rig.mem.SetFile("A.DAT", "a");
  DosFile f(rig.dos, "A.DAT", OpenMode::kReadWrite);
  f.WriteAt(2, "b");
  char buf[2];
  EXPECT_EQ(f.ReadAt(1, buf, 2), 2u);
  // One open, one write and one read.
  EXPECT_EQ(rig.dos.Count(), 3) << "counted all the same";
  EXPECT_FALSE(rig.dos.Fired());
  // The file stays open across the change of plan, and its next write is counted under the new
  // one. A single write stays short of the fifth.
  rig.dos.SetPlan(Plan(kFaultWrite, 5));
  EXPECT_EQ(rig.dos.Count(), 0) << "a new plan counts afresh";
  f.WriteAt(3, "c");
  EXPECT_FALSE(rig.dos.Fired());
  EXPECT_EQ(rig.mem.GetFile("/cwd/A.DAT"), "abc");
}

TEST(FaultyDos, FailedWriteLeavesTheFileAsItWas) {
  Rig rig(Plan(kFaultWrite, 2));
  DosFile f(rig.dos, "W.DAT", OpenMode::kReadWrite);
  // Positions start at 1, so "one" fills 1 to 3 and the next write belongs at 4.
  f.WriteAt(1, "one");
  // Without partialWrite a failed write lands nothing at all, not even its first half.
  EXPECT_EQ(ErrorOf([&] { f.WriteAt(4, "two"); }).site(), "write");
  EXPECT_EQ(rig.mem.GetFile("/cwd/w.dat"), "one");
  // The third write. The plan is not persistent, so it has spent its fault and a retry at the same
  // position succeeds.
  f.WriteAt(4, "three");
  EXPECT_EQ(rig.mem.GetFile("/cwd/w.dat"), "onethree");
}

TEST(FaultyDos, PersistentFailsEveryCountedOperationFromTheKthOn) {
  Rig rig(Plan(kFaultFileOps, 2, /*persistent=*/true));
  rig.mem.SetFile("KEEP.DAT", "k");
  DosFile f(rig.dos, "W.DAT", OpenMode::kReadWrite);  // 1st: passes
  char c;
  EXPECT_EQ(ErrorOf([&] { f.WriteAt(1, "x"); }).site(), "write");
  EXPECT_EQ(ErrorOf([&] { f.WriteGather(1, {"x", "y"}); }).site(), "write");
  EXPECT_EQ(ErrorOf([&] { f.ReadAt(1, &c, 1); }).site(), "read");
  EXPECT_EQ(ErrorOf([&] { f.ReadScatter(1, {{&c, 1}}); }).site(), "read");
  EXPECT_EQ(ErrorOf([&] { rig.dos.Delete("KEEP.DAT"); }).site(), "delete");
  EXPECT_EQ(ErrorOf([&] { rig.dos.Rename("KEEP.DAT", "K.DAT"); }).site(), "rename");
  EXPECT_EQ(ErrorOf([&] { rig.dos.Open("KEEP.DAT", OpenMode::kReadExisting); }).site(), "open");
  // The open that passed, two writes, two reads, the delete, the rename and the second open make
  // 8.
  EXPECT_EQ(rig.dos.Count(), 8) << "a gathered write and a scattered read count once each";
  EXPECT_EQ(rig.mem.GetFile("/cwd/w.dat"), "") << "no failed write landed a byte";
  f.Close();  // never failed
  EXPECT_EQ(rig.mem.OpenFileCount(), 0);
  // KEEP.DAT under its seeded spelling shows that the failed delete and rename had no effect. The
  // list is in byte order, where capitals come before small letters.
  EXPECT_EQ(rig.mem.Files(), (std::vector<std::string>{"/cwd/KEEP.DAT", "/cwd/w.dat"}));
}

TEST(FaultyDos, PathFilterCountsOnlyMatchingPathsAndTheirOpenFiles) {
  FaultPlan plan = Plan(kFaultOpen | kFaultRead | kFaultWrite, 3);
  // Compared without regard to case: it matches the LOCAL.NET opened below and not P0.NET.
  plan.pathContains = "local.net";
  Rig rig(plan);
  rig.mem.AddDir("/cwd/NET");
  DosFile local(rig.dos, "NET\\LOCAL.NET", OpenMode::kReadWrite);  // 1
  DosFile other(rig.dos, "NET\\P0.NET", OpenMode::kReadWrite);
  other.WriteAt(1, "p");
  char c;
  other.ReadAt(1, &c, 1);
  EXPECT_EQ(rig.dos.Count(), 1);
  local.WriteAt(1, "l");  // 2
  // The filter goes by the path the file was opened with, so reads and writes through `local`
  // count without naming a path themselves.
  DosError e = ErrorOf([&] { local.ReadAt(1, &c, 1); });  // 3
  EXPECT_EQ(e.path(), "NET\\LOCAL.NET") << "the path the file was opened by";
  other.WriteAt(2, "q");  // still not counted, and the plan is spent anyway
  EXPECT_EQ(rig.dos.Count(), 3);
}

TEST(FaultyDos, RenameCountsWhenEitherNameMatches) {
  FaultPlan plan = Plan(kFaultRename, 1);
  plan.pathContains = "LOCAL";
  Rig rig(plan);
  rig.mem.SetFile("LO.NET", "new");
  rig.mem.SetFile("LOCAL.NET", "old");
  // Only the new name contains the filter, in another case. The returned error is not needed:
  // ErrorOf itself fails the test if the rename goes through.
  ErrorOf([&] { rig.dos.Rename("LO.NET", "local.net"); });
  EXPECT_EQ(rig.mem.GetFile("/cwd/LO.NET"), "new") << "nothing moved";
  EXPECT_EQ(rig.mem.GetFile("/cwd/LOCAL.NET"), "old") << "nothing replaced";
}

// Each step of a rename that the host takes in several counts on its own,
// so a plan stops it between them: stopped there, it has replaced nothing,
// and a watcher of the wrapper still sees every step.
TEST(FaultyDos, LinkFailsOnRequestAndOtherwiseLinksOrNot) {
  Rig rig(Plan(kFaultLink, 1));
  rig.mem.SetFile("/cwd/a.net", "a");
  // A planned fault throws, while a host that has no links makes Link return false. Callers have
  // to tell the two apart.
  EXPECT_EQ(ErrorOf([&] { rig.dos.Link("A.NET", "B.NET"); }).site(), "link");
  EXPECT_FALSE(rig.mem.HasFile("/cwd/b.net")) << "the failed link made nothing";
  EXPECT_TRUE(rig.dos.Link("A.NET", "B.NET"));
  EXPECT_EQ(rig.mem.GetFile("/cwd/b.net"), "a");
  // A host without links says so through the wrapper.
  rig.mem.SetLinks(false);
  EXPECT_FALSE(rig.dos.Link("A.NET", "C.NET"));
  EXPECT_FALSE(rig.mem.HasFile("/cwd/c.net"));
  // The failed link, the one made and the one the host could not make: the wrapper counts a call
  // whatever the host answers.
  EXPECT_EQ(rig.dos.Count(), 3);
}

TEST(FaultyDos, RenameStepsCountOneByOne) {
  for (bool kill : {false, true}) {
    SCOPED_TRACE(kill ? "killed" : "failed");
    // Renaming onto KELPSCAN.DAT counts twice, once for the call and once for a step on the way. K
    // = 2 therefore stops it with the first part done and the replacement still to come.
    FaultPlan plan = Plan(kFaultRename, 2);
    plan.kill = kill;
    Rig rig(plan);
    rig.mem.SetFile("KELPSCAN.NEW", "new");
    rig.mem.SetFile("KELPSCAN.DAT", "old");
    int watched = 0;
    rig.dos.WatchSteps([&] { ++watched; });
    try {
      rig.dos.Rename("KELPSCAN.NEW", "KELPSCAN.DAT");
      ADD_FAILURE() << "the second step went ahead";
    } catch (const DosError& e) {
      EXPECT_FALSE(kill);
      EXPECT_EQ(e.site(), "rename");
      EXPECT_EQ(e.path(), "KELPSCAN.NEW");
    } catch (const FaultKill&) {
      // A kill arrives as a type of its own, so code that handles DosError does not take it for an
      // ordinary failure.
      EXPECT_TRUE(kill);
    }
    EXPECT_EQ(watched, 0) << "a stopped step is not passed on";
    // The part already done shows in the spelling: the old file, seeded as KELPSCAN.DAT, now has
    // the lower-case name but still its old bytes, and the new file has not moved.
    EXPECT_EQ(rig.mem.Files(), (std::vector<std::string>{"/cwd/KELPSCAN.NEW", "/cwd/kelpscan.dat"}));
    EXPECT_EQ(rig.mem.GetFile("/cwd/kelpscan.dat"), "old");
    // A new plan resets the count but leaves the watcher in place, which is why `watched` can
    // reach 1 below.
    rig.dos.SetPlan(Plan(kFaultRename, 0));
    rig.mem.SetFile("B.NEW", "b");
    rig.mem.SetFile("B.DAT", "old b");
    rig.dos.Rename("B.NEW", "B.DAT");
    EXPECT_EQ(rig.dos.Count(), 2) << "the rename and its second step";
    // Two were counted but one was watched: the call to Rename is not itself a step that the
    // watcher is told of.
    EXPECT_EQ(watched, 1);
  }
}

TEST(FaultyDos, SizeAndTruncateCountOnlyWhenChosen) {
  Rig rig(Plan(kFaultFileOps, 2, /*persistent=*/true));
  DosFile f(rig.dos, "S.DAT", OpenMode::kReadWrite);  // 1
  // By now every counted operation would fail. The cut and both size queries pass because
  // kFaultFileOps does not include them.
  f.Truncate(4);
  EXPECT_EQ(f.Size(), 4);
  EXPECT_EQ(rig.dos.FileSize("S.DAT"), 4);
  EXPECT_EQ(rig.dos.Count(), 1);

  rig.dos.SetPlan(Plan(kFaultSize | kFaultTruncate, 1, /*persistent=*/true));
  EXPECT_EQ(ErrorOf([&] { rig.dos.FileSize("S.DAT"); }).site(), "size");
  f.Close();  // DosFile remembers sizes: ask the file itself
  std::unique_ptr<File> raw = rig.dos.Open("S.DAT", OpenMode::kReadWrite);  // opens are not chosen
  EXPECT_EQ(ErrorOf([&] { raw->Size(); }).site(), "size");
  EXPECT_EQ(ErrorOf([&] { raw->Truncate(0); }).site(), "truncate");
  EXPECT_EQ(rig.mem.GetFile("/cwd/s.dat")->size(), 4u) << "the failed truncate cut nothing";
}

TEST(FaultyDos, PartialWriteLandsTheFirstHalfOfItsBytes) {
  struct Case {
    const char* before;
    int64_t pos;
    std::vector<std::string_view> pieces;
    // The whole file after the failed write. Half of the byte count, rounded down, lands at `pos`:
    // five bytes at 3 after "ab" leave "ab01", and four bytes over "wxyz" replace two, giving
    // "abyz".
    const char* after;
    const char* why;
  };
  const Case cases[] = {
      {"", 1, {"0123456789"}, "01234", "even count"},
      {"ab", 3, {"01234"}, "ab01", "odd count rounds down"},
      {"ab", 3, {"0"}, "ab", "one byte: nothing fits"},
      {"", 1, {"012", "", "345", "6789"}, "01234", "cut inside a piece, past an empty one"},
      {"wxyz", 1, {"ab", "cd"}, "abyz", "the half ends where a piece ends"},
  };
  for (const Case& c : cases) {
    // Both forms must cut at the same byte. For "012", "", "345", "6789" that is 5 of 10: the
    // first piece and "34" of the third.
    for (bool gathered : {false, true}) {
      SCOPED_TRACE(std::string(c.why) + (gathered ? ", gathered write" : ", plain write"));
      FaultPlan plan = Plan(kFaultWrite, 1);
      plan.partialWrite = true;
      Rig rig(plan);
      rig.mem.SetFile("P.DAT", c.before);
      DosFile f(rig.dos, "P.DAT", OpenMode::kReadWrite);
      std::string joined;
      for (std::string_view p : c.pieces) joined += p;
      DosError e = ErrorOf([&] {
        if (gathered) {
          f.WriteGather(c.pos, c.pieces);
        } else {
          f.WriteAt(c.pos, joined);
        }
      });
      // The caller gets the same error as when nothing landed; only the file's bytes tell the
      // difference.
      EXPECT_EQ(e.code(), DosCode::kDiskFull);
      EXPECT_EQ(e.site(), "write");
      EXPECT_EQ(rig.mem.GetFile("/cwd/P.DAT"), c.after);
    }
  }
}

TEST(FaultyDos, CarriesTheChosenDosError) {
  for (DosCode code : {DosCode::kDiskFull, DosCode::kPathFileAccessError, DosCode::kPermissionDenied}) {
    FaultPlan plan = Plan(kFaultDelete, 1);
    plan.code = code;
    Rig rig(plan);
    // Each of the three codes must come back in turn, so the error is the plan's and not one that
    // `mem` chose.
    DosError e = ErrorOf([&] { rig.dos.Delete("GONE.DAT"); });
    EXPECT_EQ(e.code(), code);
    EXPECT_EQ(e.what(), DosMessage(code)) << "the report shows this text";
  }
}

TEST(FaultyDos, SweepEndsAtTheFirstRunWithoutAFault) {
  // A whole-file rewrite: a temporary file, then a rename over the old one.
  auto save = [](Dos& dos) {
    {
      // The inner block closes the file before the rename, and also when the write throws, so no
      // failed run leaves a file open.
      DosFile tmp(dos, "CFG.TMP", OpenMode::kReadWrite);
      tmp.WriteAt(1, "new!");
    }
    dos.Rename("CFG.TMP", "CFG.DAT");
  };
  // A run with no fault gives the number of operations that the sweep has to reach.
  Rig clean(Plan(kFaultFileOps, 0));
  save(clean.dos);
  const int64_t operations = clean.dos.Count();
  EXPECT_EQ(operations, 3) << "open, write, rename";
  int64_t k = 1;
  for (;; ++k) {
    Rig rig(Plan(kFaultFileOps, k));
    // Seeded in lower case, so the rename onto it counts once. Over an upper-case name it counts
    // twice, as in RenameStepsCountOneByOne, and the sweep would run longer than the count above.
    rig.mem.SetFile("cfg.dat", "old");
    try {
      save(rig.dos);
    } catch (const DosError&) {
    }
    // When k exceeds the operations made, nothing fires and the save went through, so this must
    // come before the check for the old bytes. Runs 1 to 3 fail and run 4 ends the loop.
    if (!rig.dos.Fired()) break;
    SCOPED_TRACE(k);
    EXPECT_EQ(rig.mem.GetFile("/cwd/cfg.dat"), "old") << "a failed save keeps the old file";
    EXPECT_EQ(rig.mem.OpenFileCount(), 0);
  }
  EXPECT_EQ(k, operations + 1);
}

TEST(FaultyDos, WrapsTheRealLayerToo) {
  std::string root = ::testing::TempDir() + "kelp-faulty-XXXXXX";
  // mkdtemp replaces the XXXXXX in place, so `root` holds the real directory name from here on.
  ASSERT_NE(mkdtemp(root.data()), nullptr);
  setenv("KELP_DRIVE_C", root.c_str(), 1);
  {
    PosixDos posix;
    FaultyDos dos(posix);
    FaultPlan plan = Plan(kFaultWrite, 1);
    plan.partialWrite = true;
    dos.SetPlan(plan);
    DosFile f(dos, "C:\\PART.DAT", OpenMode::kReadWrite);
    EXPECT_EQ(ErrorOf([&] { f.WriteAt(1, "abcdef"); }).code(), DosCode::kDiskFull);
    // The first write spent the plan. Setting it again restarts the count, so the next write is
    // again number 1.
    dos.SetPlan(plan);
    // Six bytes in all, of which three land: "gh" and the "i" of the last piece. They follow the
    // "abc" left by the first write.
    EXPECT_EQ(ErrorOf([&] { f.WriteGather(4, {"gh", "", "ijkl"}); }).code(), DosCode::kDiskFull);
  }
  // Read only after the block above has closed the file, under the lower-case name it was created
  // with.
  std::ifstream in(root + "/part.dat", std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  EXPECT_EQ(bytes.str(), "abcghi");
  unsetenv("KELP_DRIVE_C");
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace kelp
