// The real kelptool binary beside the real kelp on a scratch BBS: the
// sysop's view of a damaged LOCAL.NET agrees with what U then does, and it
// changes nothing.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <string>

#include "support/packets.h"
#include "support/sandbox.h"

namespace kelp {
namespace {

#ifndef KELPTOOL_BINARY
#define KELPTOOL_BINARY "kelptool"
#endif

struct ToolRun {
  int status = -1;
  std::string out;
};

// kelptool in the sandbox's current directory, with its drive mapping.
ToolRun RunTool(const test::Sandbox& box, const std::string& args, const std::string& env = "") {
  const std::string command = "cd '" + box.Path("cwd") + "' && KELP_DRIVE_C='" + box.Path("c") + "' " + env + " " +
                              KELPTOOL_BINARY + " " + args + " 2>&1";
  ToolRun r;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return r;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
  const int status = pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

TEST(KelptoolE2E, PktCheckAgreesWithTheUnbundleAndChangesNothing) {
  test::Sandbox box(test::StandardTarnSpec());
  box.Write("c/NET/bbsdata.idx", "123456");
  const std::string good = test::Packet(test::Hdr(kPost, 10), {},
                                        test::MessageText("P", "A #1 @9", "Mon Jan 07 14:05:33 1991", "body"));
  box.Write("c/NET/LOCAL.NET", good + "tail");
  const ToolRun check = RunTool(box, "pkt check 'C:\\NET\\LOCAL.NET'");
  EXPECT_EQ(check.status, 1) << check.out;
  const std::string damage = "Damaged packet at byte " + std::to_string(good.size() + 1) + " of LOCAL.NET";
  EXPECT_NE(check.out.find(damage), std::string::npos) << check.out;
  EXPECT_EQ(box.List("c/NET"), (std::vector<std::string>{"LOCAL.NET", "bbsdata.idx"})) << "nothing written";

  box.AddStub("network1");
  box.AddStub("network2");
  box.AddStub("network3");
  auto u = box.Run({"U", "C:\\TARN"});
  EXPECT_NE(u.out.find(damage + ": 4 bytes kept in LOCAL.BAD"), std::string::npos) << u.out;
  EXPECT_EQ(box.Read("c/NET/local.bad"), "tail");
}

// A header's date in local time is the zone's time on that date: summer
// time in June, whatever the zone's offset is today.
TEST(KelptoolE2E, PktListShowsEachDateInTheZoneOfItsDay) {
  test::Sandbox box(test::StandardTarnSpec());
  NetHeader june = test::Hdr(kPost, 10);
  june.date = 1781700000;  // 2026-06-17 12:40:00 UTC
  NetHeader january = june;
  january.date = 1768653600;  // 2026-01-17 12:40:00 UTC
  box.Write("c/NET/P0.NET", test::Packet(june, {}, "t") + test::Packet(january, {}, "t"));
  const ToolRun list = RunTool(box, "pkt list 'C:\\NET\\P0.NET'", "TZ=EST5EDT,M3.2.0,M11.1.0");
  EXPECT_EQ(list.status, 0) << list.out;
  EXPECT_NE(list.out.find("2026-06-17 08:40:00 (2026-06-17 12:40:00 UTC)"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("2026-01-17 07:40:00 (2026-01-17 12:40:00 UTC)"), std::string::npos) << list.out;
}

}  // namespace
}  // namespace kelp
