// What the copy-on-write overlay adds to the file contract (which it keeps
// over both hosts, see dos_contract_test.cpp): nothing reaches the Dos
// underneath, a large file costs only what is written to it, the changes
// are told, programs are recorded, and the run lock.
#include "platform/overlay_dos.h"

#include <gtest/gtest.h>

#include <functional>
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/memory_dos.h"

namespace kelp {
namespace {

class OverlayTest : public ::testing::Test {
 protected:
  OverlayTest() {
    mem_.AddDir("/d/NET");
    mem_.SetEnv("KELP_DRIVE_C", "/d");
  }
  // Every file underneath and its bytes.
  std::map<std::string, std::string> Disk() const {
    std::map<std::string, std::string> out;
    for (const std::string& f : mem_.Files()) out[f] = *mem_.GetFile(f);
    return out;
  }
  // The operations that went underneath, but for reads and lookups.
  std::vector<std::string> Changing() const {
    std::vector<std::string> out;
    for (const std::string& line : mem_.Log())
      if (line.rfind("open ", 0) != 0 && line.rfind("read ", 0) != 0) out.push_back(line);
    return out;
  }
  MemoryDos mem_;
};

using Change = OverlayDos::FileChange;
using Ranges = std::vector<std::pair<int64_t, int64_t>>;

// One change per kind, as the summary reads them: a patch and an append in
// a large file, a file made, one deleted, one renamed over another, one
// written with the bytes it had.
TEST_F(OverlayTest, HoldsEveryChangeAndTellsItWithoutTouchingTheDisk) {
  const std::string big(8 << 20, 'b');
  mem_.SetFile("/d/NET/LOCAL.NET", big);
  mem_.SetFile("/d/NET/GONE.DAT", "gone");
  mem_.SetFile("/d/NET/LO.NET", "new packets");
  mem_.SetFile("/d/NET/local.bad", "xxxxxxxx");
  mem_.SetFile("/d/NET/SAME.DAT", "same");
  const auto disk = Disk();
  mem_.ClearLog();
  {
    OverlayDos dry(mem_);
    {
      DosFile f(dry, "C:\\NET\\local.net", OpenMode::kReadWrite);
      f.WriteAt(4 << 20, "patched!");
      f.WriteAt(4 << 20, "P");  // over the same bytes: one range
      f.WriteAt(f.Size() + 1, "tail");
      EXPECT_EQ(f.Size(), (8 << 20) + 4);
      char back[10];
      ASSERT_EQ(f.ReadAt((4 << 20) - 1, back, sizeof back), sizeof back);
      EXPECT_EQ(std::string(back, sizeof back), "bPatched!b");
    }
    EXPECT_LT(dry.HeldBytes(), 64) << "the large file is not copied";
    DosFile made(dry, "C:\\NET\\P0.NET", OpenMode::kCreateNew);
    made.WriteAt(1, "p0");
    dry.Delete("C:\\NET\\gone.dat");
    dry.Rename("C:\\NET\\LO.NET", "C:\\NET\\LOCAL.BAD");
    DosFile same(dry, "C:\\NET\\SAME.DAT", OpenMode::kReadWrite);
    same.WriteAt(1, "same");
    made.Close();
    same.Close();

    EXPECT_EQ(dry.ListNames("C:\\NET"), (std::vector<std::string>{"LOCAL.NET", "SAME.DAT", "local.bad", "p0.net"}));
    const std::vector<Change> changes = dry.Changes();
    ASSERT_EQ(changes.size(), 5u);
    const auto at = [&](size_t i) { return changes[i]; };
    EXPECT_EQ(at(0).path, "/d/NET/GONE.DAT");
    EXPECT_EQ(at(0).before, 4);
    EXPECT_EQ(at(0).after, std::nullopt);
    EXPECT_EQ(at(1).path, "/d/NET/LO.NET");
    EXPECT_EQ(at(1).after, std::nullopt) << "renamed away";
    EXPECT_EQ(at(2).path, "/d/NET/LOCAL.NET");
    EXPECT_EQ(at(2).differs, (Ranges{{4 << 20, 8}})) << "written twice, one range";
    EXPECT_EQ(at(2).after, (8 << 20) + 4);
    EXPECT_FALSE(at(2).created);
    EXPECT_EQ(at(3).path, "/d/NET/local.bad");
    EXPECT_EQ(at(3).renamedFrom, "/d/NET/LO.NET");
    EXPECT_EQ(at(3).before, 8);
    EXPECT_EQ(at(3).after, 11);
    EXPECT_EQ(at(3).differs, (Ranges{{1, 8}}));
    EXPECT_EQ(at(4).path, "/d/NET/p0.net");
    EXPECT_TRUE(at(4).created);
    EXPECT_EQ(at(4).before, std::nullopt);
    EXPECT_EQ(at(4).after, 2);
  }
  EXPECT_EQ(Disk(), disk);
  EXPECT_EQ(Changing(), std::vector<std::string>{});
}

// A truncation cuts the bytes underneath: grown again, the file reads
// zeros there, and the change says where it differs.
TEST_F(OverlayTest, TruncatedFileReadsZerosWhereItWasCut) {
  mem_.SetFile("/d/NET/CUT.DAT", "abcdefgh");
  OverlayDos dry(mem_);
  DosFile f(dry, "C:\\NET\\CUT.DAT", OpenMode::kReadWrite);
  f.Truncate(2);
  f.WriteAt(6, "Z");
  char back[8];
  ASSERT_EQ(f.ReadAt(1, back, sizeof back), 6u);
  EXPECT_EQ(std::string(back, 6), std::string("ab\0\0\0Z", 6));
  const std::vector<Change> changes = dry.Changes();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_TRUE(changes[0].truncated);
  EXPECT_EQ(changes[0].differs, (Ranges{{3, 4}}));
  EXPECT_EQ(*mem_.GetFile("/d/NET/CUT.DAT"), "abcdefgh");
}

TEST_F(OverlayTest, ProgramsAreRecordedAndEndWithStatusZero) {
  mem_.AddDir("/bin");
  mem_.SetFile("/bin/network2", "");
  mem_.SetEnv("PATH", "/bin");
  int ran = 0;
  mem_.OnProgram([&](MemoryDos&, const std::vector<std::string>&, const std::vector<std::pair<std::string, std::string>>&) {
    ++ran;
    return true;
  });
  mem_.SetProgramStatus(2);
  OverlayDos dry(mem_);
  EXPECT_EQ(dry.RunProgram({"network2", "x"}, {}), ProgramOutcome::kRan);
  EXPECT_EQ(dry.LastProgramStatus(), 0);
  EXPECT_EQ(dry.RunProgram({"KELP", "U", "C:\\TARN"}, {{"KELP_ROUND", "1"}}), ProgramOutcome::kRan);
  EXPECT_EQ(dry.RunProgram({"network9"}, {}), ProgramOutcome::kNotFound) << "not on PATH, as the host finds it";
  EXPECT_EQ(ran, 0);
  ASSERT_EQ(dry.ProgramsRun().size(), 2u);
  EXPECT_EQ(dry.ProgramsRun()[1].argv, (std::vector<std::string>{"KELP", "U", "C:\\TARN"}));
  EXPECT_EQ(dry.ProgramsRun()[1].env, (std::vector<std::pair<std::string, std::string>>{{"KELP_ROUND", "1"}}));
}

// A lock file that is there is locked for real, so a busy BBS stays busy;
// one that is not is a new empty file of the view, and no lock is taken.
TEST_F(OverlayTest, RunLockIsRealOnlyWhereTheLockFileIsThere) {
  OverlayDos dry(mem_);
  {
    std::unique_ptr<DosLock> held = dry.Lock("C:\\NET\\KELP.LCK", 0);
    ASSERT_NE(held, nullptr);
    EXPECT_FALSE(mem_.HasFile("/d/NET/kelp.lck"));
    EXPECT_EQ(dry.FileSize("C:\\NET\\KELP.LCK"), 0);
    EXPECT_EQ(dry.LockHeld("C:\\NET\\KELP.LCK"), true);
    EXPECT_EQ(dry.Lock("C:\\NET\\KELP.LCK", 0), nullptr) << "held by this run";
  }
  std::unique_ptr<DosLock> other = mem_.Lock("C:\\NET\\BUSY.LCK", 0);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(dry.Lock("C:\\NET\\busy.lck", 0), nullptr) << "another run holds it";
  other.reset();
  EXPECT_NE(dry.Lock("C:\\NET\\busy.lck", 0), nullptr);
}

// A file presented under another name reads as that file and the change
// is told against it; the file itself stays as it is.
TEST_F(OverlayTest, PresentedFileStandsInForTheName) {
  mem_.SetFile("/d/kept.net", "kept packets");
  mem_.SetFile("/d/NET/LOCAL.NET", "today's");
  OverlayDos dry(mem_);
  dry.Present("C:\\NET\\LOCAL.NET", "C:\\KEPT.NET");
  EXPECT_EQ(dry.FileSize("C:\\NET\\local.net"), 12);
  EXPECT_EQ(dry.Changes().size(), 0u) << "nothing done yet";
  {
    DosFile f(dry, "C:\\NET\\LOCAL.NET", OpenMode::kReadWrite);
    char back[4];
    ASSERT_EQ(f.ReadAt(1, back, 4), 4u);
    EXPECT_EQ(std::string(back, 4), "kept");
    f.Truncate(0);
  }
  const std::vector<Change> changes = dry.Changes();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].before, 12);
  EXPECT_EQ(changes[0].after, 0);
  EXPECT_EQ(*mem_.GetFile("/d/kept.net"), "kept packets");
  EXPECT_EQ(*mem_.GetFile("/d/NET/LOCAL.NET"), "today's");
}

// What an operation came to: "ok" and what it read, or the error with the
// operation that the fatal report's address is made of (the file it names
// is the host's own choice: the POSIX host names the file, the in-memory
// one its directory).
std::string Outcome(const std::function<std::string()>& op) {
  try {
    return "ok " + op();
  } catch (const DosError& e) {
    return std::string(e.what()) + " in " + e.site();
  }
}

struct HostCase {
  const char* name;
  std::function<std::string(Dos&)> op;
};

// The overlay fails where the host fails, with the same report, and works
// where it works: files and directories the process may only read, or not
// at all, names taken, and positions and sizes the host refuses.
TEST(OverlayAsTheHost, FailsWhereTheHostFailsWithTheSameReport) {
  const auto seed = [](MemoryDos& m) {
    m.SetEnv("KELP_DRIVE_C", "/d");
    m.AddDir("/d/RO");
    m.SetFile("/d/RO/IN.DAT", "inside");
    m.SetAccess("/d/RO", MemoryDos::Access::kReadOnly);
    m.SetFile("/d/READ.DAT", "read only");
    m.SetAccess("/d/READ.DAT", MemoryDos::Access::kReadOnly);
    m.SetFile("/d/NONE.DAT", "no access");
    m.SetAccess("/d/NONE.DAT", MemoryDos::Access::kNone);
    m.SetFile("/d/TAKEN.DAT", "taken");
  };
  const auto read = [](Dos& d, const char* path, OpenMode mode) {
    DosFile f(d, path, mode);
    std::string bytes(static_cast<size_t>(f.Size()), '\0');
    bytes.resize(f.ReadAt(1, bytes.data(), bytes.size()));
    return bytes;
  };
  const std::vector<HostCase> cases = {
      {"read-only file opened for record access reads", [&](Dos& d) { return read(d, "C:\\READ.DAT", OpenMode::kReadWrite); }},
      {"read-only file refuses a write",
       [](Dos& d) {
         DosFile f(d, "C:\\READ.DAT", OpenMode::kReadWrite);
         f.WriteAt(1, "x");
         return std::string();
       }},
      {"read-only file refuses a cut",
       [](Dos& d) {
         DosFile f(d, "C:\\READ.DAT", OpenMode::kReadWrite);
         f.Truncate(1);
         return std::string();
       }},
      {"unreadable file fails at its open", [](Dos& d) {
         DosFile f(d, "C:\\NONE.DAT", OpenMode::kReadExisting);
         return std::string();
       }},
      {"create-new on a name taken", [](Dos& d) {
         DosFile f(d, "C:\\taken.dat", OpenMode::kCreateNew);
         return std::string();
       }},
      {"create-new in a read-only directory", [](Dos& d) {
         DosFile f(d, "C:\\RO\\NEW.DAT", OpenMode::kCreateNew);
         return std::string();
       }},
      {"file made in a read-only directory", [](Dos& d) {
         DosFile f(d, "C:\\RO\\NEW.DAT", OpenMode::kReadWrite);
         return std::string();
       }},
      {"delete in a read-only directory", [](Dos& d) {
         d.Delete("C:\\RO\\IN.DAT");
         return std::string();
       }},
      {"rename out of a read-only directory", [](Dos& d) {
         d.Rename("C:\\RO\\IN.DAT", "C:\\OUT.DAT");
         return std::string();
       }},
      {"rename into a read-only directory", [](Dos& d) {
         d.Rename("C:\\TAKEN.DAT", "C:\\RO\\IN.DAT");
         return std::string();
       }},
      {"write before the first byte", [](Dos& d) {
         DosFile f(d, "C:\\TAKEN.DAT", OpenMode::kReadWrite);
         f.WriteAt(0, "x");
         return std::string();
       }},
      {"cut below no bytes", [](Dos& d) {
         DosFile f(d, "C:\\TAKEN.DAT", OpenMode::kReadWrite);
         f.Truncate(-1);
         return std::string();
       }},
      {"write in a read-only directory's file", [&](Dos& d) {
         {
           DosFile f(d, "C:\\RO\\IN.DAT", OpenMode::kReadWrite);
           f.WriteAt(1, "I");
         }
         return read(d, "C:\\RO\\IN.DAT", OpenMode::kReadExisting);
       }},
  };
  for (const HostCase& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryDos host, under;
    seed(host);
    seed(under);
    OverlayDos dry(under);
    EXPECT_EQ(Outcome([&] { return c.op(dry); }), Outcome([&] { return c.op(host); }));
  }
}

// The bytes of every file of the tree under /d as `dos` has it.
std::map<std::string, std::string> TreeOf(Dos& dos, const std::string& rel = "") {
  std::map<std::string, std::string> out;
  const std::string dir = rel.empty() ? "C:\\." : "C:\\" + rel;
  for (const std::string& name : dos.ListNames(dir).value_or(std::vector<std::string>{})) {
    const std::string path = rel.empty() ? name : rel + "\\" + name;
    if (dos.ListNames("C:\\" + path)) {
      out.merge(TreeOf(dos, path));
      continue;
    }
    DosFile f(dos, "C:\\" + path, OpenMode::kReadExisting);
    std::string bytes(static_cast<size_t>(f.Size()), '\0');
    bytes.resize(f.ReadAt(1, bytes.data(), bytes.size()));
    std::string host = "/d/" + path;
    std::replace(host.begin(), host.end(), '\\', '/');
    out[host] = bytes;
  }
  return out;
}

// Sizes and differing ranges from one tree to another, as Changes tells them.
std::map<std::string, std::string> TreeDiff(const std::map<std::string, std::string>& before,
                                            const std::map<std::string, std::string>& after) {
  std::map<std::string, std::string> out;
  std::set<std::string> paths;
  for (const auto& [p, b] : before) paths.insert(p);
  for (const auto& [p, b] : after) paths.insert(p);
  for (const std::string& p : paths) {
    auto b = before.find(p), a = after.find(p);
    if (b != before.end() && a != after.end() && b->second == a->second) continue;
    std::string d = (b == before.end() ? "-" : std::to_string(b->second.size())) + " -> " +
                    (a == after.end() ? "-" : std::to_string(a->second.size()));
    if (b != before.end() && a != after.end()) {
      const size_t both = std::min(b->second.size(), a->second.size());
      for (size_t i = 0; i < both;) {
        if (b->second[i] == a->second[i]) {
          ++i;
          continue;
        }
        size_t j = i;
        while (j < both && b->second[j] != a->second[j]) ++j;
        d += " @" + std::to_string(i + 1) + "+" + std::to_string(j - i);
        i = j;
      }
    }
    out[p] = d;
  }
  return out;
}

std::map<std::string, std::string> ChangesOf(OverlayDos& dry) {
  std::map<std::string, std::string> out;
  for (const Change& c : dry.Changes()) {
    std::string d = (c.before ? std::to_string(*c.before) : "-") + " -> " + (c.after ? std::to_string(*c.after) : "-");
    for (const auto& [at, n] : c.differs) d += " @" + std::to_string(at) + "+" + std::to_string(n);
    out[c.path] = d;
  }
  return out;
}

struct Scenario {
  const char* name;
  std::function<void(MemoryDos&)> seed;
  std::function<std::string(Dos&)> run;  // what it read on its way
};

std::string ReadFrom(DosFile& f, int64_t pos, size_t n) {
  std::string bytes(n, '\0');
  bytes.resize(f.ReadAt(pos, bytes.data(), n));
  return bytes;
}

// Runs of file operations on the host and on the overlay over the same
// files: the same reads on the way, the same files at the end, told as
// the changes, and nothing changed underneath.
TEST(OverlayAsTheHost, ViewAndChangesAreWhatTheHostComesTo) {
  const std::vector<Scenario> scenarios = {
      {"made, renamed, made again under the first name",
       [](MemoryDos&) {},
       [](Dos& d) {
         {
           DosFile a(d, "C:\\A.DAT", OpenMode::kReadWrite);
           a.WriteAt(1, "first");
         }
         d.Rename("C:\\A.DAT", "C:\\B.DAT");
         DosFile a(d, "C:\\A.DAT", OpenMode::kCreateNew);
         a.WriteAt(1, "second");
         DosFile b(d, "C:\\B.DAT", OpenMode::kReadExisting);
         return ReadFrom(b, 1, 10);
       }},
      {"renamed onto a file underneath that is open",
       [](MemoryDos& m) {
         m.SetFile("/d/OLD.DAT", "old bytes");
         m.SetFile("/d/NEW.TMP", "new");
       },
       [](Dos& d) {
         DosFile old(d, "C:\\OLD.DAT", OpenMode::kReadExisting);
         d.Rename("C:\\NEW.TMP", "C:\\OLD.DAT");
         DosFile now(d, "C:\\old.dat", OpenMode::kReadExisting);
         return ReadFrom(old, 1, 20) + "|" + ReadFrom(now, 1, 20);
       }},
      {"two spellings underneath, renamed onto and written",
       [](MemoryDos& m) {
         m.SetFile("/d/FOO.DAT", "upper");
         m.SetFile("/d/foo.dat", "lower");
         m.SetFile("/d/src.dat", "source");
       },
       [](Dos& d) {
         std::string seen;
         {
           DosFile f(d, "C:\\Foo.Dat", OpenMode::kReadWrite);
           seen = ReadFrom(f, 1, 10);
           f.WriteAt(3, "W");
         }
         d.Rename("C:\\SRC.DAT", "C:\\FOO.DAT");
         DosFile f(d, "C:\\FOO.DAT", OpenMode::kReadExisting);
         return seen + "|" + ReadFrom(f, 1, 10);
       }},
      {"deleted while open, made again, the old one written still",
       [](MemoryDos& m) { m.SetFile("/d/GONE.DAT", "0123456789"); },
       [](Dos& d) {
         DosFile old(d, "C:\\GONE.DAT", OpenMode::kReadWrite);
         d.Delete("C:\\GONE.DAT");
         old.WriteAt(2, "x");
         DosFile again(d, "C:\\GONE.DAT", OpenMode::kReadWrite);
         again.WriteAt(1, "new");
         return ReadFrom(old, 1, 20) + "|" + ReadFrom(again, 1, 20);
       }},
      {"a second name written, the first deleted, the second renamed",
       [](MemoryDos& m) { m.SetFile("/d/ONE.DAT", "shared"); },
       [](Dos& d) {
         if (!d.Link("C:\\ONE.DAT", "C:\\TWO.DAT")) return std::string("no link");
         {
           DosFile two(d, "C:\\TWO.DAT", OpenMode::kReadWrite);
           two.WriteAt(7, "!");
         }
         DosFile one(d, "C:\\ONE.DAT", OpenMode::kReadExisting);
         const std::string seen = ReadFrom(one, 1, 10);
         d.Delete("C:\\ONE.DAT");
         d.Rename("C:\\TWO.DAT", "C:\\THREE.DAT");
         return seen;
       }},
      {"cut, grown, written past, gathered and scattered across pieces",
       [](MemoryDos& m) { m.SetFile("/d/BIG.DAT", std::string(5000, 'b')); },
       [](Dos& d) {
         DosFile f(d, "C:\\BIG.DAT", OpenMode::kReadWrite);
         f.Truncate(3000);
         f.Truncate(4000);
         f.WriteAt(4500, "past");
         f.WriteAt(100, "one");
         f.WriteGather(98, {"ab", "cdefg", "", "h"});
         f.Truncate(102);
         f.WriteAt(200, "end");
         std::string a(3, '\0'), b(150, '\0');
         const size_t got = f.ReadScatter(97, {{a.data(), a.size()}, {b.data(), b.size()}});
         return a + "|" + b.substr(0, got - 3) + "|" + std::to_string(f.Size());
       }},
  };
  for (const Scenario& sc : scenarios) {
    SCOPED_TRACE(sc.name);
    MemoryDos host, under;
    for (MemoryDos* m : {&host, &under}) {
      m->SetEnv("KELP_DRIVE_C", "/d");
      m->AddDir("/d");
      sc.seed(*m);
    }
    const auto start = TreeOf(host);
    const std::string hostSaw = sc.run(host);
    std::string drySaw;
    {
      OverlayDos dry(under);
      drySaw = sc.run(dry);
      EXPECT_EQ(drySaw, hostSaw);
      EXPECT_EQ(TreeOf(dry), TreeOf(host));
      EXPECT_EQ(ChangesOf(dry), TreeDiff(start, TreeOf(host)));
    }
    EXPECT_EQ(TreeOf(under), start) << "the disk underneath is as it was";
  }
}

}  // namespace
}  // namespace kelp
