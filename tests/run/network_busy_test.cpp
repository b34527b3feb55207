// WWIV's busy files in whole runs on the in-memory DOS: a fresh mark in
// NetDir holds the run as a held run lock does, a stale one is ignored, and
// one that goes while the run waits lets it go on.
#include "run/network_busy.h"

#include <gtest/gtest.h>

#include <map>

#include "platform/faulty_dos.h"
#include "support/in_process.h"
#include "support/packets.h"
#include "support/tarn_fixture.h"

namespace kelp {
namespace {

const std::string kNet = "/r/c/NET/";

// Every file but the run lock, which any run makes.
std::map<std::string, std::string> Files(const MemoryDos& dos) {
  std::map<std::string, std::string> out;
  for (const std::string& path : dos.Files())
    if (path != "/r/c/TARN/DATA/kelp.lck") out[path] = *dos.GetFile(path);
  return out;
}

// The clock of InstallStandardTarn, less `seconds`.
LocalTime Ago(int seconds) {
  MemoryDos clock;
  clock.SetNow({2026, 12, 13, 3, 0, 0, 0, 0});
  clock.Sleep((10 * 86400 - seconds) * 1000);
  return clock.Now();
}

// A mark made by a network program `age` seconds before the run.
void Mark(MemoryDos& dos, const std::string& name, int age) {
  dos.SetFile(kNet + name, "");
  dos.SetFileTime(kNet + name, Ago(age));
}

// A network program that ends while KELP waits: its mark goes after the
// run has slept `sleeps` times.
class EndsWhileWaiting : public FaultyDos {
 public:
  EndsWhileWaiting(MemoryDos& mem, std::string mark, int sleeps)
      : FaultyDos(mem), mem_(mem), mark_(std::move(mark)), sleeps_(sleeps) {}
  void Sleep(int ms) override {
    FaultyDos::Sleep(ms);
    if (--sleeps_ == 0) mem_.RemoveFile(mark_);
  }

 private:
  MemoryDos& mem_;
  std::string mark_;
  int sleeps_;
};

TEST(NetworkBusy, FreshMarkHoldsEveryCommandThenStopsItHavingChangedNothing) {
  struct Case {
    const char* tail;
    const char* round;  // KELP_ROUND: the hand-off's second run waits too
  };
  const Case cases[] = {{"B C:\\TARN", nullptr}, {"U C:\\TARN", nullptr}, {"U C:\\TARN", "1"},
                        {"D1 C:\\TARN", nullptr}, {"A C:\\TARN", nullptr}, {"X C:\\TARN", nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tail) + (c.round ? " in round 1" : ""));
    MemoryDos dos;
    test::InstallStandardTarn(dos);
    dos.SetFile(kNet + "CALLOUT.NET", "@1 &\r\n");
    dos.SetFile(kNet + "LOCAL.NET", test::Packet(test::Hdr(kEmail, 0, 1234, 5), {}, "mail"));
    dos.SetFile(kNet + "P0.NET", test::Packet(test::Hdr(kEmail, 0, 5, 1, 1234), {}, "out"));
    dos.SetFile(kNet + "N10.NET", "5\r\n");
    Mark(dos, "network1.bsy", 60);
    dos.SetEnv("KELP_LOCK_WAIT", "0");
    if (c.round) dos.SetEnv("KELP_ROUND", c.round);
    const auto before = Files(dos);
    auto r = test::RunIn(dos, c.tail);
    EXPECT_EQ(r.status, 75);
    EXPECT_EQ(r.console, test::Banner() + "A network program is running (network1.bsy)\n");
    EXPECT_TRUE(dos.ProgramsRun().empty());
    EXPECT_TRUE(Files(dos) == before);
  }
}

TEST(NetworkBusy, OnlyAFreshMarkOfAnyCaseCounts) {
  struct Case {
    const char* name;
    int age;  // seconds
    bool holds;
  };
  const Case cases[] = {
      {"network1.bsy", 0, true},
      {"NETWORK.BSY", 86399, true},
      {"Network2.Bsy", 86400, false},  // 24 hours old: stale
      {"network3.bsy", 3 * 86400, false},
      {"network1.bsy.old", 0, false},
      {"bsy", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryDos dos;
    test::InstallStandardTarn(dos);
    Mark(dos, c.name, c.age);
    dos.SetEnv("KELP_LOCK_WAIT", "0");
    auto r = test::RunIn(dos, "X C:\\TARN");
    if (c.holds) {
      EXPECT_EQ(r.status, 75);
      EXPECT_EQ(r.console, test::Banner() + "A network program is running (" + c.name + ")\n");
    } else {
      EXPECT_EQ(r.status, 2);
      EXPECT_NE(r.console.find("Running WWIVnet Mode @1234"), std::string::npos) << r.console;
    }
  }
  // A mark that turns 24 hours old while the run waits lets it go on.
  MemoryDos aging;
  test::InstallStandardTarn(aging);
  Mark(aging, "network1.bsy", 86400 - 5);
  aging.SetEnv("KELP_LOCK_WAIT", "30");
  EXPECT_EQ(test::RunIn(aging, "X C:\\TARN").status, 2);
  EXPECT_EQ(aging.SleptMs(), 5000);
  // A directory of that name is no mark.
  MemoryDos dos;
  test::InstallStandardTarn(dos);
  dos.AddDir(kNet + "network1.bsy");
  dos.SetEnv("KELP_LOCK_WAIT", "0");
  EXPECT_EQ(test::RunIn(dos, "X C:\\TARN").status, 2);
}

TEST(NetworkBusy, WaitLastsKelpLockWaitSeconds) {
  for (const char* wait : {"", "5", "abc"}) {
    SCOPED_TRACE(wait);
    MemoryDos dos;
    test::InstallStandardTarn(dos);
    Mark(dos, "network2.bsy", 0);
    if (*wait) dos.SetEnv("KELP_LOCK_WAIT", wait);
    EXPECT_EQ(test::RunIn(dos, "B C:\\TARN").status, 75);
    EXPECT_EQ(dos.SleptMs(), std::string(wait) == "5" ? 5000 : 300000);
  }
}

TEST(NetworkBusy, MarkGoneWhileWaitingLetsTheRunGoOn) {
  MemoryDos dos;
  test::InstallStandardTarn(dos);
  Mark(dos, "network.bsy", 10);
  EndsWhileWaiting ends(dos, kNet + "network.bsy", 3);
  auto r = test::RunIn(dos, ends, "A C:\\TARN");
  EXPECT_EQ(r.status, 0) << r.console;
  EXPECT_EQ(dos.SleptMs(), 3000);
  ASSERT_EQ(dos.ProgramsRun().size(), 2u);
  EXPECT_EQ(dos.ProgramsRun()[1], std::vector<std::string>{"NETWORK1"});
}

// A mark made during the run (the transfer program left network2 running)
// holds the next network program.
TEST(NetworkBusy, MarkMadeDuringTheRunHoldsTheNextNetworkProgram) {
  MemoryDos dos;
  test::InstallStandardTarn(dos);
  dos.OnProgram([](MemoryDos& d, const std::vector<std::string>& argv, const auto&) {
    if (argv[0] == "NETWORK") d.SetFile(kNet + "network2.bsy", "");
    return true;
  });
  dos.SetEnv("KELP_LOCK_WAIT", "7");
  auto r = test::RunIn(dos, "A C:\\TARN");
  EXPECT_EQ(r.status, 75);
  EXPECT_EQ(r.console.substr(r.console.size() - 45), "\nA network program is running (network2.bsy)\n");
  ASSERT_EQ(dos.ProgramsRun().size(), 1u) << "NETWORK1 not started";
  EXPECT_EQ(dos.ProgramsRun()[0][0], "NETWORK");
  EXPECT_EQ(dos.SleptMs(), 7000);
}

}  // namespace
}  // namespace kelp

namespace kelp {
namespace {

// In U's hand-off too: a mark that network1 leaves holds network2, and the
// run stops having handed LO.NET to no one.
TEST(NetworkBusy, MarkLeftByNetwork1HoldsTheHandOff) {
  MemoryDos dos;
  test::InstallStandardTarn(dos);
  dos.SetFile(kNet + "N23.NET", "12\r\n");
  dos.OnProgram([](MemoryDos& d, const std::vector<std::string>& argv, const auto&) {
    if (argv[0] == "network1") d.SetFile(kNet + "network1.bsy", "");
    return true;
  });
  dos.SetFile(kNet + "LOCAL.NET",
              test::Packet(test::Hdr(kPrePost, 23, 1234, 0, 99), {},
                           test::MessageText("Q", "BOB #7 @99", "Mon Jan 07 14:05:33 1991", "pre")) +
                  test::Packet(test::Hdr(kBbsListFile, 3, 0, 0, 1), {}, "BBSLIST"));
  dos.SetEnv("KELP_LOCK_WAIT", "3");
  auto r = test::RunIn(dos, "U C:\\TARN");
  EXPECT_EQ(r.status, 75);
  EXPECT_NE(r.console.find("\nA network program is running (network1.bsy)\n"), std::string::npos) << r.console;
  ASSERT_EQ(dos.ProgramsRun().size(), 1u) << "network2 not started";
  EXPECT_EQ(dos.ProgramsRun()[0][0], "network1");
  EXPECT_TRUE(dos.HasFile(kNet + "lo.net")) << "kept for the next hand-off";
  EXPECT_FALSE(dos.HasFile(kNet + "local.net"));
}

}  // namespace
}  // namespace kelp
