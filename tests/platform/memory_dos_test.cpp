// What the in-memory DOS does beyond the file contract and other tests lean
// on: its clock, keyboard, child programs, lock and operation log.
#include "platform/memory_dos.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kelp {
namespace {

std::string Format(const LocalTime& t) {
  char buf[48];
  // The sign is always printed, so an offset of 0 reads "+0". For example, one second and 50
  // hundredths past noon at offset 3600 ends in "12:00:01.50 +3600".
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%02d %+d", t.year, t.month, t.day, t.hour,
                t.minute, t.second, t.hundredths, t.utcOffsetSeconds);
  return buf;
}

TEST(MemoryDos, SleepAdvancesTheClockAcrossDaysMonthsAndYears) {
  struct Case {
    LocalTime start;
    int sleepMs;
    const char* expected;
    const char* why;
  };
  // The fields run from year to hundredths, then the UTC offset in seconds, which is 0 where a row
  // leaves it out. The rows at 99 hundredths sleep 10 ms, a single hundredth, so one tick has to
  // carry through every field up to the day or the year.
  const Case cases[] = {
      {{1991, 4, 15, 12, 0, 0, 0, 3600}, 1500, "1991-04-15 12:00:01.50 +3600", "within a minute"},
      {{1991, 4, 15, 12, 59, 59, 0, 0}, 1000, "1991-04-15 13:00:00.00 +0", "into the next hour"},
      {{1991, 4, 15, 23, 59, 59, 99}, 10, "1991-04-16 00:00:00.00 +0", "midnight"},
      {{1991, 4, 30, 23, 59, 59, 50}, 1000, "1991-05-01 00:00:00.50 +0", "end of a 30-day month"},
      {{1991, 1, 31, 23, 0, 0, 0}, 3600000, "1991-02-01 00:00:00.00 +0", "end of a 31-day month"},
      {{1991, 2, 28, 23, 59, 59, 0}, 1000, "1991-03-01 00:00:00.00 +0", "February of a common year"},
      {{1992, 2, 28, 23, 59, 59, 0}, 1000, "1992-02-29 00:00:00.00 +0", "leap year"},
      {{1900, 2, 28, 23, 59, 59, 0}, 1000, "1900-03-01 00:00:00.00 +0", "a century is no leap year"},
      {{2000, 2, 28, 23, 59, 59, 0}, 1000, "2000-02-29 00:00:00.00 +0", "every 400th year is one"},
      {{1991, 12, 31, 23, 59, 59, 99}, 10, "1992-01-01 00:00:00.00 +0", "new year"},
      {{1991, 2, 27, 6, 0, 0, 0}, 3 * 86400000, "1991-03-02 06:00:00.00 +0", "several days in one sleep"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    MemoryDos dos;
    dos.SetNow(c.start);
    dos.Sleep(c.sleepMs);
    EXPECT_EQ(Format(dos.Now()), c.expected);
    // The total slept is kept in milliseconds apart from the clock, so no calendar carry affects
    // it.
    EXPECT_EQ(dos.SleptMs(), c.sleepMs);
  }
}

TEST(MemoryDos, ShortSleepsAddUpToHundredths) {
  MemoryDos dos;
  dos.SetNow({1991, 4, 15, 12, 0, 0, 0});
  // Four sleeps of 3 ms make 12 ms: one hundredth, with 2 ms carried over. The 8 ms below complete
  // the second. Rounding each sleep down by itself would leave the clock at 0 throughout.
  for (int i = 0; i < 4; ++i) dos.Sleep(3);
  EXPECT_EQ(dos.Now().hundredths, 1) << "12 ms";
  dos.Sleep(8);
  EXPECT_EQ(dos.Now().hundredths, 2) << "20 ms";
  EXPECT_EQ(dos.SleptMs(), 20);
}

TEST(MemoryDos, KeysArriveOnceEnoughTimeHasPassed) {
  MemoryDos dos;
  dos.SetTerminal(true, false);
  // Two keys due after 500 ms, pushed before one that is due at once. The undelayed key is taken
  // first, so a key still to come does not block one pushed after it.
  dos.PushKeys(2, 500);
  dos.PushKeys(1);
  EXPECT_TRUE(dos.TakeKey()) << "the key without delay is waiting";
  EXPECT_FALSE(dos.TakeKey());
  dos.Sleep(499);
  EXPECT_FALSE(dos.TakeKey());
  // 499 + 1 reaches the 500 ms exactly, and a key is there at its due time, not just after it.
  // Both keys of the push arrive together.
  dos.Sleep(1);
  EXPECT_TRUE(dos.TakeKey());
  EXPECT_TRUE(dos.TakeKey());
  EXPECT_FALSE(dos.TakeKey());
}

TEST(MemoryDos, OnlyATerminalHasKeysAndAClearableScreen) {
  MemoryDos dos;
  // A new MemoryDos has no terminal. The keys are queued all the same and can be taken once
  // SetTerminal turns one on.
  dos.PushKeys(2);
  dos.ClearScreen();
  EXPECT_FALSE(dos.TakeKey()) << "piped input has no keys waiting";
  EXPECT_EQ(dos.ClearScreenCount(), 0);
  // Returns false at once. If it slept its 30 seconds here, a program with piped input would seem
  // to wait for someone to press a key.
  EXPECT_FALSE(dos.WaitKey(30000));
  EXPECT_EQ(dos.SleptMs(), 0) << "without a terminal there is nothing to wait for";
  dos.SetTerminal(true, true);
  dos.ClearScreen();
  EXPECT_EQ(dos.ClearScreenCount(), 1);
  EXPECT_TRUE(dos.TakeKey());
  EXPECT_TRUE(dos.TakeKey()) << "the wait off a terminal took neither key";
  EXPECT_FALSE(dos.TakeKey());
}

// Milliseconds since the start of the month.
int64_t MonthMs(const LocalTime& t) {
  // The int64_t on the day widens the whole product: 31 days are 2,678,400,000 ms, more than a
  // 32-bit int holds. Only differences within one month mean anything, which is enough for waits
  // that run from the 23rd into the 24th.
  return (((int64_t{t.day} * 24 + t.hour) * 60 + t.minute) * 60 + t.second) * 1000 + t.hundredths * 10;
}

// WaitKey lets time pass until the first key arrives, at most its bound,
// and takes that key.
TEST(MemoryDos, WaitKeyEndsAtTheFirstKeyOrAfterItsBound) {
  constexpr int kBoundMs = 30000;
  const struct {
    const char* name;
    // One key for each entry, with its delay counted from the push.
    std::vector<int> keysAfterMs;
    int64_t waitedMs;
    bool tookKey;
    // Keys that WaitKey must leave in the queue, whether already due or still to come.
    int keysLeft;
  } cases[] = {
      {"no key: the whole wait", {}, kBoundMs, false, 0},
      {"a key waiting: at once", {0, 0}, 0, true, 1},
      {"the earliest of two keys ends it", {20000, 12000}, 12000, true, 1},
      {"a key at the bound still counts", {30000}, kBoundMs, true, 0},
      {"a key after the bound is left", {30001}, kBoundMs, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Ten seconds before midnight, so waits of 12 and 30 seconds also have to carry the clock into
    // the next day.
    const LocalTime start{2026, 12, 23, 23, 59, 50, 0};
    MemoryDos dos;
    dos.SetNow(start);
    dos.SetTerminal(true, true);
    for (int after : c.keysAfterMs) dos.PushKeys(1, after);
    EXPECT_EQ(dos.WaitKey(kBoundMs), c.tookKey);
    // The time really waited: with keys at 20000 and 12000 the wait ends at 12000, although the
    // later key was pushed first.
    EXPECT_EQ(dos.SleptMs(), c.waitedMs);
    EXPECT_EQ(MonthMs(dos.Now()) - MonthMs(start), c.waitedMs) << "the clock moves with the wait: " << Format(dos.Now());
    // A minute is beyond the latest delay in the table, 30001 ms, so the loop below finds whatever
    // the wait left.
    dos.Sleep(60000);  // every key left arrives
    int left = 0;
    while (dos.TakeKey()) ++left;
    EXPECT_EQ(left, c.keysLeft);
  }
}

TEST(MemoryDos, ProgramHandlerRunsChildProgramsInOrder) {
  MemoryDos dos;
  EXPECT_EQ(dos.RunProgram({"anything"}, {}), ProgramOutcome::kRan) << "default: every program runs";
  std::vector<std::pair<std::string, std::string>> seenEnv;
  // The handler's result decides the outcome: true becomes kRan and false kNotFound. It is handed
  // the MemoryDos itself, so it can act on the files as a child program would.
  dos.OnProgram([&](MemoryDos& d, const std::vector<std::string>& argv, const auto& env) {
    // Returns before `seenEnv` is set, so the check below still sees the environment of the
    // network3 run.
    if (argv[0] == "missing") return false;
    seenEnv = env;
    d.SetFile("/cwd/" + argv[0] + ".out", argv.back());  // a child leaves files behind
    return true;
  });
  EXPECT_EQ(dos.RunProgram({"network3", "Y"}, {{"BBS", "1"}}), ProgramOutcome::kRan);
  EXPECT_EQ(dos.RunProgram({"missing", "x"}, {}), ProgramOutcome::kNotFound);
  EXPECT_EQ(dos.GetFile("/cwd/network3.out"), "Y");
  EXPECT_EQ(seenEnv, (std::vector<std::pair<std::string, std::string>>{{"BBS", "1"}}));
  using Argvs = std::vector<std::vector<std::string>>;
  // Every attempt is recorded, with or without a handler and also when the program is not found.
  EXPECT_EQ(dos.ProgramsRun(), (Argvs{{"anything"}, {"network3", "Y"}, {"missing", "x"}}));
  EXPECT_EQ(dos.Log().back(), "run missing x");
}

TEST(MemoryDos, LogHasOneLinePerOperation) {
  MemoryDos dos;
  dos.SetEnv("KELP_DRIVE_C", "/dos");
  dos.AddDir("/dos/NET");
  dos.SetFile("/dos/NET/LO.NET", "ab");
  {
    // Looked up without regard to case, but logged under the host spelling that was seeded:
    // net\lo.net appears as NET/LO.NET.
    DosFile f(dos, "C:\\net\\lo.net", OpenMode::kReadWrite);
    char c;
    f.ReadAt(1, &c, 1);
    f.WriteAt(3, "c");
    f.Truncate(2);
    (void)f.Size();  // not logged
  }
  // The new name becomes lower case on the host, as for a file newly made, while the directory
  // keeps its own spelling. The delete is then logged under that name.
  dos.Rename("C:\\NET\\LO.NET", "C:\\NET\\LOCAL.NET");
  (void)dos.FileSize("C:\\NET\\LOCAL.NET");  // not logged
  dos.Delete("C:\\NET\\LOCAL.NET");
  dos.Sleep(250);
  { auto lock = dos.Lock("KELP.LCK", 0); }
  dos.RunProgram({"network1", "/x"}, {});
  // Compared as a whole, so a line too many also fails. Seeding the tree, closing the file and
  // letting go of the lock add none.
  const std::vector<std::string> expected = {
      "open /dos/NET/LO.NET",
      "read /dos/NET/LO.NET",
      "write /dos/NET/LO.NET",
      "truncate /dos/NET/LO.NET",
      "rename /dos/NET/LO.NET /dos/NET/local.net",
      "delete /dos/NET/local.net",
      "sleep 250",
      "lock /cwd/kelp.lck",
      "run network1 /x",
  };
  EXPECT_EQ(dos.Log(), expected);
}

TEST(MemoryDos, LockIsHeldUntilItsHandleGoes) {
  MemoryDos dos;
  // Three answers: nullopt where there is no lock file, true while it is held, false when it is
  // there but free.
  EXPECT_EQ(dos.LockHeld("KELP.LCK"), std::nullopt) << "no file yet";
  auto first = dos.Lock("KELP.LCK", 5);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(dos.GetFile("/cwd/kelp.lck"), "") << "created, lower case";
  EXPECT_EQ(dos.Lock("kelp.lck", 5), nullptr) << "the same file in another case";
  EXPECT_EQ(dos.LockHeld("Kelp.lck"), true);
  // Destroying the handle is what unlocks. The file stays behind, which is why the next answer is
  // false and not nullopt.
  first.reset();
  EXPECT_EQ(dos.LockHeld("KELP.LCK"), false);
  EXPECT_NE(dos.Lock("Kelp.Lck", 5), nullptr);
  // Four spellings were used above, and all of them came to one file.
  EXPECT_EQ(dos.Files(), std::vector<std::string>{"/cwd/kelp.lck"});
}

// Access set on a path works as a host's permissions do: what it refuses
// fails as PosixDos fails it, and WriteAccess tells it without a change.
TEST(MemoryDos, AccessOfFilesAndDirectoriesIsHonoured) {
  using Access = MemoryDos::Access;
  // Turns an operation into the text of its DosError, or "ok", so that refusals and successes fit
  // in one table.
  const auto errorOf = [](const std::function<void()>& op) -> std::string {
    try {
      op();
    } catch (const DosError& e) {
      return e.what();
    }
    return "ok";
  };
  MemoryDos dos;
  dos.SetFile("/cwd/RO.DAT", "abc");
  dos.SetFile("/cwd/NONE.DAT", "abc");
  dos.SetFile("/cwd/DIR/IN.DAT", "x");
  dos.SetAccess("/cwd/RO.DAT", Access::kReadOnly);
  dos.SetAccess("/cwd/NONE.DAT", Access::kNone);
  // Read-only on a directory guards the names in it: nothing can be created, deleted or renamed
  // there. The bytes of a file inside go by that file's own access, so writing IN.DAT still works.
  dos.SetAccess("/cwd/DIR", Access::kReadOnly);
  // Taken before any case runs, to compare with afterwards.
  const std::vector<std::string> files = dos.Files();
  const struct {
    const char* what;
    std::function<void()> op;
    const char* error;
  } cases[] = {
      {"read a read-only file", [&] { dos.Open("RO.DAT", OpenMode::kReadWrite); }, "ok"},
      {"write it", [&] { dos.Open("RO.DAT", OpenMode::kReadWrite)->WriteAt(1, "x", 1); }, "Permission denied"},
      {"cut it", [&] { dos.Open("RO.DAT", OpenMode::kReadWrite)->Truncate(0); }, "Permission denied"},
      {"read a file of no access", [&] { dos.Open("NONE.DAT", OpenMode::kReadExisting); }, "Permission denied"},
      {"open it to write", [&] { dos.Open("NONE.DAT", OpenMode::kReadWrite); }, "Permission denied"},
      {"create in a read-only directory", [&] { dos.Open("DIR\\NEW.DAT", OpenMode::kReadWrite); }, "Permission denied"},
      {"delete from it", [&] { dos.Delete("DIR\\IN.DAT"); }, "Permission denied"},
      {"rename into it", [&] { dos.Rename("RO.DAT", "DIR\\RO.DAT"); }, "Permission denied"},
      {"write a file in it", [&] { dos.Open("DIR\\IN.DAT", OpenMode::kReadWrite)->WriteAt(1, "y", 1); }, "ok"},
  };
  // Opening RO.DAT with kReadWrite succeeds, and the refusal comes only with the write or the cut.
  // NONE.DAT is refused at the open. The cases share one MemoryDos, so a refused one must leave
  // the tree as it was for the next.
  for (const auto& c : cases) EXPECT_EQ(errorOf(c.op), c.error) << c.what;
  EXPECT_EQ(dos.Files(), files) << "nothing created, renamed or deleted";
  EXPECT_EQ(dos.GetFile("/cwd/RO.DAT"), "abc");
  using Answer = std::optional<bool>;
  EXPECT_EQ(dos.WriteAccess("RO.DAT"), Answer(false));
  EXPECT_EQ(dos.WriteAccess("NONE.DAT"), Answer(false));
  EXPECT_EQ(dos.WriteAccess("DIR"), Answer(false));
  EXPECT_EQ(dos.WriteAccess("DIR\\IN.DAT"), Answer(true));
  // Nothing is there to ask about, so the answer is empty, which differs from a refusal.
  EXPECT_EQ(dos.WriteAccess("MISSING.DAT"), Answer());
}

TEST(MemoryDos, OpenFileKeepsItsFileAcrossDeleteAndRename) {
  MemoryDos dos;
  dos.SetFile("A.DAT", "abc");
  std::unique_ptr<File> a = dos.Open("A.DAT", OpenMode::kReadWrite);
  dos.Rename("A.DAT", "B.DAT");
  // Drops the lines of the open and the rename, leaving the write as the only entry to compare.
  dos.ClearLog();
  a->WriteAt(4, "d", 1);
  EXPECT_EQ(dos.GetFile("/cwd/b.dat"), "abcd") << "the file follows its new name";
  EXPECT_EQ(dos.Log(), std::vector<std::string>{"write /cwd/b.dat"}) << "and logs it";
  dos.Delete("B.DAT");
  char buf[4];
  // Four bytes: the "abc" it was seeded with and the "d" written after the rename. The open file
  // holds on to its content, not to a name.
  EXPECT_EQ(a->ReadAt(1, buf, 4), 4u) << "a deleted file stays readable while open";
  EXPECT_EQ(dos.Files(), std::vector<std::string>{});
  // Counts open handles and not names, so the deleted file is still in it until `a` goes.
  EXPECT_EQ(dos.OpenFileCount(), 1);
  a.reset();
  EXPECT_EQ(dos.OpenFileCount(), 0);
}

// A file's time is the clock's when it was made or last changed, kept by a
// rename, and settable for tests.
TEST(MemoryDos, FilesKeepTheTimeOfTheirLastChange) {
  MemoryDos dos;
  // An offset other than 0, so that the comparisons also show that it is kept with the time.
  const LocalTime made{2026, 12, 23, 9, 0, 0, 0, 3600};
  dos.SetNow(made);
  dos.SetFile("/cwd/seeded.net", "x");
  std::unique_ptr<File> f = dos.Open("new.net", OpenMode::kReadWrite);
  dos.Sleep(60 * 1000);
  EXPECT_EQ(Format(*dos.FileTime("seeded.net")), Format(made));
  EXPECT_EQ(Format(*dos.FileTime("NEW.NET")), Format(made)) << "created";
  f->WriteAt(1, "y", 1);
  EXPECT_EQ(Format(*dos.FileTime("new.net")), "2026-12-23 09:01:00.00 +3600") << "written";
  dos.Sleep(60 * 1000);
  // The clock is at 09:02 by now, yet the file keeps 09:01: a rename is not a change of the
  // content.
  dos.Rename("new.net", "moved.net");
  EXPECT_EQ(Format(*dos.FileTime("moved.net")), "2026-12-23 09:01:00.00 +3600") << "renamed";
  // `f` was opened as new.net. The cut must reach the time of the file under its present name, and
  // it sets it to 09:02.
  f->Truncate(0);
  EXPECT_EQ(Format(*dos.FileTime("moved.net")), "2026-12-23 09:02:00.00 +3600") << "followed by its open file";
  // Replaces the whole time, offset included, and may set it back to before the file was made.
  dos.SetFileTime("/cwd/moved.net", {1991, 4, 15, 12, 0, 0, 0, 0});
  EXPECT_EQ(Format(*dos.FileTime("moved.net")), "1991-04-15 12:00:00.00 +0");
  dos.Delete("moved.net");
  EXPECT_EQ(dos.FileTime("moved.net"), std::nullopt);
  f->WriteAt(1, "z", 1);  // the deleted file's bytes: no file of the tree
  // Writing through the open handle must not bring the deleted name back.
  EXPECT_EQ(dos.FileTime("moved.net"), std::nullopt);
}

TEST(MemoryDos, RelativePathsStartAtTheCurrentDirectory) {
  MemoryDos dos;
  dos.SetCurrentDir("/bbs/run");
  dos.SetFile("cfg/NETHOST.CFG", "x");  // host path, relative
  EXPECT_TRUE(dos.HasFile("/bbs/run/cfg/NETHOST.CFG"));
  EXPECT_EQ(dos.FileSize("CFG\\nethost.cfg"), 1) << "DOS path, relative";
  // A leading backslash without a drive starts at the host's root and not at the current
  // directory. Each part of the path is matched without regard to case.
  EXPECT_EQ(dos.FileSize("\\bbs\\RUN\\cfg\\NETHOST.CFG"), 1) << "DOS path from the host root";
  DosFile f(dos, "KELP.LOG", OpenMode::kReadWrite);
  // The seeded file keeps the spelling it was given. KELP.LOG, made by the open above, is lower
  // case and lies in the current directory.
  EXPECT_EQ(dos.Files(), (std::vector<std::string>{"/bbs/run/cfg/NETHOST.CFG", "/bbs/run/kelp.log"}));
}

}  // namespace
}  // namespace kelp
