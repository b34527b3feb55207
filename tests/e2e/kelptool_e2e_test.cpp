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
ToolRun RunTool(const test::Sandbox& box, const std::string& args) {
  const std::string command = "cd '" + box.Path("cwd") + "' && KELP_DRIVE_C='" + box.Path("c") + "' " +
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

}  // namespace
}  // namespace kelp
