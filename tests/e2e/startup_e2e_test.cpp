// The real kelp binary in a scratch BBS: exit status, console bytes, the
// fatal report, DOS path rules on disk.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/sandbox.h"

namespace kelp {
namespace {

using test::Sandbox;

TEST(StartupE2E, UsageAndUnknownCommandExitZero) {
  Sandbox box;
  auto shortUsage = box.Run({"U"});
  EXPECT_EQ(shortUsage.status, 0);
  EXPECT_NE(shortUsage.out.find("Usage:\nKELP <command> <full path to TARN directory>\n"), std::string::npos);
  EXPECT_EQ(shortUsage.out.find("\x1b["), std::string::npos) << "no screen clearing off a terminal";

  auto full = box.Run({"X", "c:\\tarn"});
  EXPECT_EQ(full.status, 0);
  EXPECT_NE(full.out.find("Running WWIVnet Mode @1234 C:\\NET\\\n\nUsage:"), std::string::npos) << full.out;
  EXPECT_NE(full.out.find("D#### Dial WWIV System # & unbundle if successful\n"), std::string::npos);
}

TEST(StartupE2E, FatalReportExitsOne) {
  Sandbox box;
  auto missingDir = box.Run({"U", "C:\\NOWHERE"});
  EXPECT_EQ(missingDir.status, 1);
  EXPECT_NE(missingDir.out.find("\nPath not found in module KELP     at address "), std::string::npos) << missingDir.out;
  EXPECT_EQ(missingDir.out.find("Hit any key"), std::string::npos);

  std::filesystem::remove(box.Path("c/TARN/NETHOST.CFG"));
  auto missingFile = box.Run({"U", "C:\\TARN"});
  EXPECT_EQ(missingFile.status, 1);
  EXPECT_NE(missingFile.out.find("\nFile not found in module KELP     at address "), std::string::npos);
  EXPECT_FALSE(box.Exists("c/TARN/nethost.cfg")) << "configuration files are never created";
  EXPECT_EQ(box.List("cwd"), std::vector<std::string>{}) << "nothing written";
}

TEST(StartupE2E, PathsIgnoreCaseAndNewFilesAreLowerCase) {
  Sandbox box;
  // The configuration names C:\NET; the directory on disk is spelt "Net".
  std::filesystem::rename(box.Path("c/NET"), box.Path("c/Net"));
  box.Write("c/Net/BbsData.Ind", std::string("\x07\x00\x00\x00\x02\x00", 6));
  auto r = box.Run({"x", "C:/tarn"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Creating BBSDATA.IDX\nLoading WWIV Index...\nSorting...\nWriting New Index...\nDone!\n\n"),
            std::string::npos);
  EXPECT_EQ(box.Read("c/Net/bbsdata.idx"), std::string("\x02\x00\x03\x00\x00\x00\x07\x00\x01\x00\x00\x00", 12));
}

}  // namespace
}  // namespace kelp
