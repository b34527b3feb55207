// The real kelp binary in a scratch BBS: exit status, console bytes, the
// fatal report, DOS path rules on disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/packets.h"
#include "support/sandbox.h"

namespace kelp {
namespace {

using test::Sandbox;

TEST(StartupE2E, UsageExitsTwoAndHelpTouchesNoBbs) {
  Sandbox box;
  auto shortUsage = box.Run({"U"});
  EXPECT_EQ(shortUsage.status, 2);
  EXPECT_NE(shortUsage.out.find("Usage:\nKELP <command> <full path to TARN directory>\n"), std::string::npos);
  EXPECT_EQ(shortUsage.out.find("\x1b["), std::string::npos) << "no screen clearing off a terminal";

  auto full = box.Run({"X", "c:\\tarn"});
  EXPECT_EQ(full.status, 2);
  EXPECT_NE(full.out.find("Running WWIVnet Mode @1234 C:\\NET\\\n\nUsage:"), std::string::npos) << full.out;
  EXPECT_NE(full.out.find("D#### Dial WWIV System # & unbundle if successful\n"), std::string::npos);

  // Help needs no BBS: no drive mapping, no configuration, no lock, no index.
  const std::string fullUsage = full.out.substr(full.out.find("Usage:"));
  for (const char* flag : {"--help", "-h", "/?", "-?"}) {
    SCOPED_TRACE(flag);
    Sandbox bare;
    std::filesystem::remove_all(bare.Path("c"));
    auto help = bare.Run({flag});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, fullUsage +
                            "Z#### Dial as D#### with the transfer program's other option\n"
                            "/LINK after the TARN directory: WWIVLink instead of WWIVnet\n"
                            "--version prints the version\n"
                            "The manual: man kelp\n");
    EXPECT_EQ(bare.List("cwd"), std::vector<std::string>{});
  }
}

// Each fatal cause: the DOS line on standard output as ever, a line on
// standard error naming the operation, the DOS path as the run used it and
// the host path it resolves to, and the reason in KELP.LOG.
TEST(StartupE2E, FatalReportNamesTheFailedOperation) {
  const std::string email = test::Packet(test::Hdr(kEmail, 0, 1234, 1, 99), {},
                                         test::MessageText("Hi", "JOE #7 @99", "Mon Jan 07 14:05:33 1991",
                                                           std::string(600000, 'm')));
  struct Case {
    const char* why;
    std::vector<std::string> args;
    std::function<void(Sandbox&)> damage;
    const char* message;
    std::string what;  // operation and DOS path
    std::string host;  // relative to the sandbox root, or the text shown instead
  };
  const Case cases[] = {
      {"missing configuration file", {"U", "C:\\TARN"},
       [](Sandbox& b) { std::filesystem::remove(b.Path("c/TARN/NETHOST.CFG")); }, "File not found",
       "open C:\\TARN\\NETHOST.CFG", "c/TARN/NETHOST.CFG"},
      {"missing drive variable", {"U", "D:\\TARN"}, [](Sandbox&) {}, "Path not found",
       "open D:\\TARN\\SYSPATHS.CFG", "no KELP_DRIVE_D set"},
      {"wrong TARN directory", {"U", "C:\\TARM"}, [](Sandbox&) {}, "Path not found",
       "open C:\\TARM\\SYSPATHS.CFG", "c/TARM/SYSPATHS.CFG"},
      {"missing message-base directory", {"U", "C:\\TARN"},
       [&](Sandbox& b) {
         std::filesystem::remove_all(b.Path("c/TARN/MSGS"));
         b.Write("c/NET/LOCAL.NET", email);
       },
       "Path not found", "open C:\\TARN\\MSGS\\EMAIL.dat", "c/TARN/MSGS/EMAIL.dat"},
      {"disk full", {"U", "C:\\TARN"},
       [&](Sandbox& b) {
         b.fileSizeLimit = 400000;
         b.Write("c/NET/LOCAL.NET", email);
       },
       "Disk full", "write C:\\TARN\\MSGS\\EMAIL.bin", "c/TARN/MSGS/email.bin"},
      {"missing CALLOUT.NET", {"D12", "C:\\TARN"}, [](Sandbox&) {}, "File not found",
       "open C:\\NET\\CALLOUT.NET", "c/NET/CALLOUT.NET"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Sandbox box;
    box.Write("c/NET/bbsdata.idx", "123456");
    c.damage(box);
    auto r = box.Run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(std::string("\n") + c.message + " in module KELP     at address "), std::string::npos)
        << r.out;
    const std::string host = c.host.rfind("no ", 0) == 0 ? c.host : box.Path(c.host);
    EXPECT_EQ(r.err, "kelp: " + std::string(c.message) + ": " + c.what + " (" + host + ")\n");
    const std::string log = box.Read("cwd/kelp.log");
    EXPECT_NE(log.find("\r\nStopped: " + std::string(c.message) + " (" + c.what + ")\r\n"), std::string::npos)
        << log;
  }
}

// The console names the base before its files are opened, so a base that
// cannot be opened is named on the screen too, by U and by B alike.
TEST(StartupE2E, MissingBaseIsNamedOnTheConsole) {
  struct Case {
    const char* command;
    std::string before;  // the console just before the fatal report
  };
  const Case cases[] = {
      {"U", " 2 / 0   (Email) --> C:\\TARN\\MSGS\\EMAIL\n"},
      {"B", "\n\nC:\\TARN\\MSGS\\EMAIL --> 0  "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    Sandbox box;
    box.Write("c/NET/bbsdata.idx", "123456");
    std::filesystem::remove_all(box.Path("c/TARN/MSGS"));
    box.Write("c/NET/LOCAL.NET", test::Packet(test::Hdr(kEmail, 0, 1234, 1, 99), {},
                                              test::MessageText("Hi", "JOE #7 @99", "Mon Jan 07 14:05:33 1991", "b")));
    auto r = box.Run({c.command, "C:\\TARN"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(c.before + "\nPath not found in module KELP"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "kelp: Path not found: open C:\\TARN\\MSGS\\EMAIL.dat (" + box.Path("c/TARN/MSGS/EMAIL.dat") +
                         ")\n");
  }
}

// A network directory that does not exist: the mode line names it, and the
// first file the run looks for there, the node index, is the one reported.
TEST(StartupE2E, MissingNetworkDirectoryFailsAtTheNodeIndex) {
  test::TarnSetup setup;
  setup.host.netDir = "D:\\NONET";
  Sandbox box(setup);
  std::filesystem::create_directory(box.Path("d"));
  auto r = box.Run({"U", "C:\\TARN"}, {{"KELP_DRIVE_D", box.Path("d")}});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Running WWIVnet Mode @1234 D:\\NONET\\\n\n\nPath not found in module KELP     at address "),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.err,
            "kelp: Path not found: open D:\\NONET\\BBSDATA.IDX (" + box.Path("d/NONET/BBSDATA.IDX") + ")\n");
  const std::string log = box.Read("cwd/kelp.log");
  EXPECT_NE(log.find("\r\nStopped: Path not found (open D:\\NONET\\BBSDATA.IDX)\r\n"), std::string::npos) << log;
  EXPECT_EQ(box.List("d"), std::vector<std::string>{});
}

TEST(StartupE2E, PathsIgnoreCaseAndNewFilesAreLowerCase) {
  Sandbox box;
  // The configuration names C:\NET; the directory on disk is spelt "Net".
  std::filesystem::rename(box.Path("c/NET"), box.Path("c/Net"));
  box.Write("c/Net/BbsData.Ind", std::string("\x07\x00\x00\x00\x02\x00", 6));
  auto r = box.Run({"x", "C:/tarn"});
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_NE(r.out.find("Creating BBSDATA.IDX\nLoading WWIV Index...\nSorting...\nWriting New Index...\nDone!\n\n"),
            std::string::npos);
  EXPECT_EQ(box.Read("c/Net/bbsdata.idx"), std::string("\x02\x00\x03\x00\x00\x00\x07\x00\x01\x00\x00\x00", 12));
}

}  // namespace
}  // namespace kelp
