// Whole runs in-process: banner, usage, mode line, dispatch, end of run and
// the fatal report.
#include "command/kelp_main.h"

#include <gtest/gtest.h>

#include "platform/faulty_dos.h"
#include "support/in_process.h"
#include "support/tarn_fixture.h"

namespace kelp {
namespace {

using test::Banner;
using test::InstallTarn;
using test::RunIn;
using test::TarnSetup;

const char* kShortUsage = "Usage:\nKELP <command> <full path to TARN directory>\n";

TEST(KelpMain, ShortUsagePausesOneSecondAndReadsNothing) {
  for (const char* tail : {"", "U", "U  /LINK"}) {
    SCOPED_TRACE(tail);
    MemoryDos dos;
    InstallTarn(dos, TarnSetup{});
    dos.ClearLog();
    auto r = RunIn(dos, tail);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.console, Banner() + kShortUsage);
    EXPECT_EQ(dos.SleptMs(), 1000);
    for (const auto& line : dos.Log()) EXPECT_EQ(line.rfind("sleep", 0), 0u) << line;
  }
}

TEST(KelpMain, KeyEndsTheUsagePause) {
  MemoryDos dos;
  dos.SetTerminal(true, true);
  dos.PushKeys(1, 300);
  RunIn(dos, "U");
  EXPECT_GE(dos.SleptMs(), 300);
  EXPECT_LT(dos.SleptMs(), 400);
  EXPECT_EQ(dos.ClearScreenCount(), 1);
}

TEST(KelpMain, UnknownCommandShowsFullUsageAndProbesPacketFiles) {
  MemoryDos dos;
  InstallTarn(dos, TarnSetup{});
  dos.SetFile("/r/c/NET/P0.NET", "");
  dos.SetFile("/r/c/NET/P1.NET", "x");
  dos.SetFile("/r/c/NET/BBSDATA.IDX", "123456");
  auto r = RunIn(dos, "X C:\\TARN");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.console, Banner() +
                           "Running WWIVnet Mode @1234 C:\\NET\\\n\n"
                           "Usage:\nKELP <command> <full path to TARN directory>\n\n"
                           "Commands:\n"
                           "B     Bundle mail for WWIV\n"
                           "U     Unbundle mail to TARN\n"
                           "D#### Dial WWIV System # & unbundle if successful\n"
                           "A     Answer WWIVnet & unbundle if successful\n\n");
  EXPECT_FALSE(dos.HasFile("/r/c/NET/P0.NET")) << "empty packet file removed";
  EXPECT_TRUE(dos.HasFile("/r/c/NET/P1.NET"));
  EXPECT_EQ(dos.SleptMs(), 0) << "no pause after the full usage";
}

TEST(KelpMain, ModeLineShowsPlainNodeAndDirectory) {
  TarnSetup setup;
  setup.host.linkNode = -5;
  MemoryDos dos;
  InstallTarn(dos, setup);
  dos.SetFile("/r/c/LINK/BBSDATA.IDX", "123456");
  auto r = RunIn(dos, "x c:\\tarn /link");
  EXPECT_NE(r.console.find("Running WWIVLink Mode @5 C:\\LINK\\\n\n"), std::string::npos) << r.console;
}

TEST(KelpMain, MissingIndexIsRebuiltBeforeDispatch) {
  MemoryDos dos;
  InstallTarn(dos, TarnSetup{});
  dos.SetFile("/r/c/NET/BBSDATA.IND", std::string("\x05\x00\x03\x00", 4));
  dos.SetFile("/r/c/NET/BBSDATA.IDX", "");
  auto r = RunIn(dos, "X C:\\TARN");
  EXPECT_NE(r.console.find("Creating BBSDATA.IDX\n"), std::string::npos);
  ASSERT_TRUE(dos.HasFile("/r/c/NET/bbsdata.idx"));
  EXPECT_EQ(dos.GetFile("/r/c/NET/bbsdata.idx")->size(), 12u);
}

// The start-up look at the files a failed run may remove is no step of the
// run: a file it cannot look at changes nothing the run shows or does.
TEST(KelpMain, LeftoverLookThatFailsLeavesTheRunAsItWas) {
  MemoryDos plain;
  InstallTarn(plain, TarnSetup{});
  plain.SetFile("/r/c/NET/BBSDATA.IDX", "123456");
  const auto expected = RunIn(plain, "X C:\\TARN");

  MemoryDos dos;
  InstallTarn(dos, TarnSetup{});
  dos.SetFile("/r/c/NET/BBSDATA.IDX", "123456");
  FaultyDos faulty(dos);
  FaultPlan plan;
  plan.ops = kFaultSize;
  plan.pathContains = "LO.NET";
  plan.failAt = 1;  // the first look only: the end of the run probes it again
  plan.code = DosCode::kAccessDenied;
  faulty.SetPlan(plan);
  auto r = RunIn(dos, faulty, "X C:\\TARN");
  EXPECT_TRUE(faulty.Fired());
  EXPECT_EQ(r.status, expected.status);
  EXPECT_EQ(r.console, expected.console);
  EXPECT_FALSE(dos.HasFile("/r/cwd/kelp.log"));
}

TEST(KelpMain, FatalReportAndExitStatusOne) {
  struct Case {
    const char* tail;
    const char* message;
    const char* why;
  };
  const Case cases[] = {
      {"U C:\\NOWHERE", "Path not found", "missing home directory"},
      {"U Q:\\TARN", "Path not found", "drive without a mapping"},
      {"U C:\\EMPTY", "File not found", "missing configuration file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    MemoryDos dos;
    InstallTarn(dos, TarnSetup{});
    dos.AddDir("/r/c/EMPTY");
    auto r = RunIn(dos, c.tail);
    EXPECT_EQ(r.status, 1);
    std::string head = Banner() + "\n" + c.message + " in module KELP     at address ";
    ASSERT_EQ(r.console.substr(0, head.size()), head);
    std::string address = r.console.substr(head.size());
    EXPECT_EQ(address.size(), 10u) << "XXXX:XXXX and a line end: " << address;
    // The same failure gives the same address.
    MemoryDos again;
    InstallTarn(again, TarnSetup{});
    again.AddDir("/r/c/EMPTY");
    EXPECT_EQ(RunIn(again, c.tail).console, r.console);
  }
}

// A file that was not there when its open failed was to be made: the
// report says "create" on standard error and in the log, so the sysop looks
// at the directory, not for a missing file.
TEST(KelpMain, FailedOpenOfAMissingFileIsNamedCreate) {
  struct Case {
    bool present;
    const char* verb;
  };
  for (const Case& c : {Case{false, "create"}, Case{true, "open"}}) {
    SCOPED_TRACE(c.verb);
    MemoryDos dos;
    test::InstallStandardTarn(dos, TarnSetup{});
    dos.SetFile("/r/c/NET/CALLOUT.NET", "@12\r\n");
    if (c.present) dos.SetFile("/r/c/NET/BBSDATA.NET", "");
    FaultyDos faulty(dos);
    FaultPlan plan;
    plan.ops = kFaultOpen;
    plan.pathContains = "BBSDATA.NET";
    plan.failAt = 1;
    plan.code = DosCode::kAccessDenied;
    faulty.SetPlan(plan);
    auto r = RunIn(dos, faulty, "D12 C:\\TARN");
    ASSERT_TRUE(faulty.Fired());
    EXPECT_EQ(r.status, 1);
    const std::string what = std::string(c.verb) + " C:\\NET\\BBSDATA.NET";
    EXPECT_EQ(dos.Errors(), "kelp: Access denied: " + what + " (" + dos.HostPathOf("C:\\NET\\BBSDATA.NET") + ")\n");
    const std::string log = dos.GetFile("/r/cwd/kelp.log").value_or("");
    EXPECT_NE(log.find("\r\nStopped: Access denied (" + what + ")\r\n"), std::string::npos) << log;
  }
}

TEST(KelpMain, HitAnyKeyOnlyOnATerminal) {
  MemoryDos dos;
  dos.SetTerminal(true, true);
  dos.PushKeys(2);
  auto r = RunIn(dos, "U C:\\NOWHERE");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.console.find("\n\nHit any key to return to system\n\n"), std::string::npos);
  MemoryDos piped;
  EXPECT_EQ(RunIn(piped, "U C:\\NOWHERE").console.find("Hit any key"), std::string::npos);
}

TEST(KelpMain, CommandsDispatchOnTheFirstLetter) {
  // A dial to a node not in CALLOUT.NET is silent; a missing CALLOUT.NET is
  // "File not found" -- either way the dial command ran, not the usage.
  for (const char* tail : {"U C:\\TARN", "UNBUNDLE C:\\TARN", "b C:\\TARN", "D1 C:\\TARN", "Z1 C:\\TARN", "A C:\\TARN"}) {
    SCOPED_TRACE(tail);
    MemoryDos dos;
    InstallTarn(dos, TarnSetup{});
    dos.SetFile("/r/c/NET/BBSDATA.IDX", "123456");
    dos.SetFile("/r/c/NET/CALLOUT.NET", "");
    auto r = RunIn(dos, tail);
    EXPECT_EQ(r.console.find("Commands:"), std::string::npos);
  }
}

}  // namespace
}  // namespace kelp

namespace kelp {
namespace {

// --help and --version need no BBS: they read and write no file, print no
// banner and end with 0. The help is the full usage unchanged, then what it
// leaves out: the second dial command, /LINK and --version.
TEST(KelpMain, HelpAndVersionTouchNoBbs) {
  const std::string fullUsage =
      "Usage:\nKELP <command> <full path to TARN directory>\n\n"
      "Commands:\n"
      "B     Bundle mail for WWIV\n"
      "U     Unbundle mail to TARN\n"
      "D#### Dial WWIV System # & unbundle if successful\n"
      "A     Answer WWIVnet & unbundle if successful\n\n";
  const std::string help = fullUsage +
                           "Z#### Dial as D#### with the transfer program's other option\n"
                           "/LINK after the TARN directory: WWIVLink instead of WWIVnet\n"
                           "--version prints the version\n"
                           "The manual: man kelp\n";
  const struct {
    std::vector<std::string> args;
    std::string console;
  } cases[] = {
      {{"--help"}, help},
      {{"-h"}, help},
      {{"/?", "C:\\TARN"}, help},
      {{"--version"}, "kelp 5.31\n"},
      {{"--version", "U", "C:\\TARN"}, "kelp 5.31\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    MemoryDos dos;
    dos.SetTerminal(true, true);
    EXPECT_EQ(RunKelp(c.args, dos), 0);
    EXPECT_EQ(dos.Console(), c.console);
    EXPECT_EQ(dos.ClearScreenCount(), 0);
    EXPECT_EQ(dos.Log(), std::vector<std::string>{}) << "no file, clock or pause";
  }
}

// A node index that a full disk cut short is rebuilt by the next run.
TEST(KelpMain, NodeIndexCutShortIsRebuiltAtStartUp) {
  MemoryDos dos;
  test::InstallTarn(dos, test::TarnSetup{});
  dos.SetFile("/r/c/NET/BBSDATA.IND", std::string("\x05\x00\x07\x00\x09\x00", 6));
  dos.SetFile("/r/c/NET/BBSDATA.IDX", std::string("\x05\x00\x01\x00\x00\x00", 6));
  auto r = test::RunIn(dos, "B C:\\TARN");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.console.find("Creating BBSDATA.IDX"), std::string::npos);
  EXPECT_EQ(dos.GetFile("/r/c/NET/bbsdata.idx"),
            std::string("\x05\x00\x01\x00\x00\x00\x07\x00\x02\x00\x00\x00\x09\x00\x03\x00\x00\x00", 18));
}

}  // namespace
}  // namespace kelp
