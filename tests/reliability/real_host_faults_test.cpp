// Failures while a batch lands on a real host layer: a write that fails
// there is reported as the run's error, and the next run finishes the walk
// with every message imported once.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "command/kelp_main.h"
#include "platform/dos_path.h"
#include "platform/faulty_dos.h"
#include "platform/posix_dos.h"
#include "support/packets.h"
#include "support/sandbox.h"

namespace kelp {
namespace {

using test::Hdr;
using test::MessageText;
using test::Packet;
using test::Sandbox;

// Runs KELP in this process on the box (console to /dev/null), through
// `dos` wrapped around the real host layer.
class InProcessRun {
 public:
  explicit InProcessRun(const Sandbox& box) {
    const char* drive = getenv("KELP_DRIVE_C");
    savedDrive_ = drive ? drive : "";
    hadDrive_ = drive != nullptr;
    char cwd[4096];
    EXPECT_NE(getcwd(cwd, sizeof cwd), nullptr);
    savedCwd_ = cwd;
    setenv("KELP_DRIVE_C", box.Path("c").c_str(), 1);
    EXPECT_EQ(chdir(box.Path("cwd").c_str()), 0);
  }
  ~InProcessRun() {
    if (hadDrive_) setenv("KELP_DRIVE_C", savedDrive_.c_str(), 1);
    else unsetenv("KELP_DRIVE_C");
    EXPECT_EQ(chdir(savedCwd_.c_str()), 0);
  }
  // The console comes back also when a planned kill ends the run.
  int Run(Dos& dos, const std::vector<std::string>& args) {
    std::fflush(nullptr);
    struct Quiet {
      int saved = dup(1);
      Quiet() {
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        dup2(null, 1);
        close(null);
      }
      ~Quiet() {
        dup2(saved, 1);
        close(saved);
      }
    } quiet;
    const int status = RunKelp(args, dos);
    dos.Flush();
    return status;
  }

 private:
  std::string savedDrive_, savedCwd_;
  bool hadDrive_ = false;
};

TEST(RealHostFaults, FailedLandingIsReportedAndTheNextRunFinishesTheWalk) {
  // Posts and e-mail only (no hand-off, so no second run), several windows
  // of LOCAL.NET long.
  std::string local;
  std::vector<std::string> titles;
  for (int i = 0; local.size() < (size_t{12} << 20); ++i) {
    const std::string t = "m" + std::to_string(i);
    titles.push_back(t);
    NetHeader h = i % 5 == 0 ? Hdr(kEmail, 0, 1234, 1, 99) : Hdr(kPost, 10, 0, 0, 99);
    local += Packet(h, {}, MessageText(t, "ANN #7 @99", "Mon Jan 07 14:05:33 1991", std::string(300 + (i * 37) % 1000, 'x')));
  }
  struct Case {
    const char* path;
    int64_t failAt;
    const char* why;
  };
  const Case cases[] = {
      {".bin", 3, "a body write of the second batch"},
      {".dat", 4, "a record write, after that batch's bodies landed"},
      {"local.chk", 5, "a checkpoint write"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    test::TarnSetup setup;
    setup.bases = {{"EMAIL", 0, 0}, {"GENERAL", 10, 0}};
    Sandbox box(setup);
    box.Write("c/NET/LOCAL.NET", local);
    InProcessRun run(box);
    {
      PosixDos posix;
      FaultyDos faulty(posix);
      FaultPlan plan;
      plan.ops = kFaultWrite;
      plan.pathContains = c.path;
      plan.failAt = c.failAt;
      faulty.SetPlan(plan);
      EXPECT_EQ(run.Run(faulty, {"U", "C:\\TARN"}), 1);
      EXPECT_TRUE(faulty.Fired());
    }
    EXPECT_TRUE(box.Exists("c/NET/kelpu.wrk")) << "kept for the next run, under the walk's own name";
    {
      PosixDos posix;
      ASSERT_EQ(run.Run(posix, {"U", "C:\\TARN"}), 0);
    }
    std::map<std::string, int> seen;
    for (const char* base : {"email", "general"})
      for (const auto& r : test::ParseBase(box.Read(std::string("c/TARN/MSGS/") + base + ".dat"),
                                           box.Read(std::string("c/TARN/MSGS/") + base + ".bin"))) {
        EXPECT_TRUE(r.bodyInside);
        ++seen[r.rec.title.substr(0, r.rec.title.find('\0'))];
      }
    int wrong = 0;
    for (const std::string& t : titles) wrong += seen[t] != 1;
    EXPECT_EQ(wrong, 0) << "messages lost or imported twice";
    EXPECT_EQ(seen.size(), titles.size());
    EXPECT_FALSE(box.Exists("c/NET/LOCAL.NET"));
    EXPECT_FALSE(box.Exists("c/NET/local.net"));
  }
}

// B puts its new scan positions in place by a rename onto KELPSCAN.DAT. A
// run killed at any step of it leaves the positions before it (a missing
// file would start the scan over at the import marks, past a local post
// written before an import), whatever the spelling of the file there.
// The files of the data directory that hold scan positions, old or new.
std::vector<std::string> ScanFiles(const Sandbox& box) {
  std::vector<std::string> names = box.List("c/TARN/DATA");
  std::erase_if(names, [](const std::string& n) { return LowerAscii(n).rfind("kelpscan.", 0) != 0; });
  return names;
}

TEST(RealHostFaults, KilledRenameLeavesTheScanPositionsInPlace) {
  test::TarnSetup setup;
  setup.bases = {{"EMAIL", 0, 0}, {"GENERAL", 10, 0}};
  MessageRecord post;
  post.authorUser = 1;
  post.originSystem = 1;
  for (const char* spelling : {"kelpscan.dat", "KELPSCAN.DAT"}) {
    SCOPED_TRACE(spelling);
    int kills = 0;
    for (int64_t k = 1;; ++k) {
      Sandbox box(setup);
      box.Write("c/NET/n10.net", "5\r\n");
      std::string dat, bin;
      post.title = test::Field("first", 64);
      test::AppendMessage(dat, bin, post, "sent by the first B");
      box.Write("c/TARN/MSGS/general.dat", dat);
      box.Write("c/TARN/MSGS/general.bin", bin);
      InProcessRun run(box);
      {
        // No network1 on this process's PATH: the packets wait (status 3).
        PosixDos posix;
        ASSERT_EQ(run.Run(posix, {"B", "C:\\TARN"}), 3);
      }
      ASSERT_EQ(ScanFiles(box), std::vector<std::string>{"kelpscan.dat"});
      const std::string before = box.Read("c/TARN/DATA/kelpscan.dat");
      std::filesystem::rename(box.Path("c/TARN/DATA/kelpscan.dat"), box.Path(std::string("c/TARN/DATA/") + spelling));
      post.title = test::Field("second", 64);
      test::AppendMessage(dat, bin, post, "moves the positions on");
      box.Write("c/TARN/MSGS/general.dat", dat);
      box.Write("c/TARN/MSGS/general.bin", bin);
      {
        PosixDos posix;
        FaultyDos faulty(posix);
        FaultPlan plan;
        plan.ops = kFaultRename;
        plan.pathContains = "KELPSCAN";
        plan.failAt = k;
        plan.kill = true;
        faulty.SetPlan(plan);
        try {
          run.Run(faulty, {"B", "C:\\TARN"});
        } catch (const FaultKill&) {
        }
        if (!faulty.Fired()) {
          EXPECT_EQ(ScanFiles(box), std::vector<std::string>{"kelpscan.dat"}) << "the run through";
          EXPECT_NE(box.Read("c/TARN/DATA/kelpscan.dat"), before);
          break;
        }
      }
      ++kills;
      // The old positions under their name, whatever its case, the new
      // ones beside them still.
      const std::vector<std::string> names = ScanFiles(box);
      ASSERT_EQ(names.size(), 2u) << "killed at " << k;
      std::map<std::string, std::string> left;
      for (const std::string& n : names) left[LowerAscii(n)] = box.Read("c/TARN/DATA/" + n);
      EXPECT_EQ(left["kelpscan.dat"], before) << "killed at " << k;
      EXPECT_NE(left["kelpscan.new"], before) << "killed at " << k;
    }
    EXPECT_EQ(kills, std::string(spelling) == "kelpscan.dat" ? 1 : 2) << "a kill at every step";
  }
}

}  // namespace
}  // namespace kelp
