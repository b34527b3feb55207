// kelptool dry in-process on the memory host: what the e2e comparison with
// real runs does not reach (a busy BBS, a file walked as LOCAL.NET, the
// command word).
#include <gtest/gtest.h>

#include <map>

#include <nlohmann/json.hpp>

#include "support/packets.h"
#include "support/tarn_fixture.h"
#include "support/tool_capture.h"
#include "tool/tool.h"

namespace kelp {
namespace {

using test::Hdr;
using test::MessageText;
using test::Packet;

std::map<std::string, std::string> Disk(const MemoryDos& mem) {
  std::map<std::string, std::string> out;
  for (const std::string& f : mem.Files()) out[f] = *mem.GetFile(f);
  return out;
}

TEST(KelptoolDry, BusyBbsGivesSeventyFiveAsKelpDoes) {
  MemoryDos mem;
  test::InstallStandardTarn(mem);
  mem.SetEnv("KELP_LOCK_WAIT", "0");
  std::unique_ptr<DosLock> other = mem.Lock("C:\\TARN\\DATA\\KELP.LCK", 0);
  ASSERT_NE(other, nullptr);
  const auto disk = Disk(mem);
  const test::ToolResult r = test::CaptureTool(mem, [&] { return tool::RunKelpTool({"dry", "b", "C:\\TARN"}, mem); });
  EXPECT_EQ(r.status, 75);
  EXPECT_NE(r.out.find("KELP is already running on this BBS\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "kelp: KELP is already running on this BBS; try again later\n");
  EXPECT_EQ(Disk(mem), disk);
  EXPECT_EQ(test::CaptureTool(mem, [&] { return tool::RunKelpTool({"dry", "D1", "C:\\TARN"}, mem); }).status,
            tool::kToolUsage)
      << "only U and B run dry";
}

// replay FILE TARN: a dry U that walks FILE in place of LOCAL.NET; FILE
// stays as it is and the summary tells the run's changes against it. With
// KELP_KEEP the kept copy would be a second name of the claimed LOCAL.NET,
// made in memory only.
TEST(KelptoolDry, ReplayWithoutImportWalksTheFileAsLocalNetAndOnlyReadsIt) {
  MemoryDos mem;
  test::InstallStandardTarn(mem);
  const std::string kept =
      Packet(Hdr(kPost, 10, 0, 0, 99), {}, MessageText("Kept", "ANN #7 @99", "Mon Jan 07 14:05:33 1991", "again"));
  mem.SetFile("/r/c/NET/kelpkeep/1.net", kept);
  mem.SetFile("/r/c/NET/LOCAL.NET", "today's, not walked");
  mem.SetEnv("KELP_KEEP", "2");
  const auto disk = Disk(mem);
  const test::ToolResult r = test::CaptureTool(
      mem, [&] { return tool::RunKelpTool({"--json", "replay", "C:\\NET\\KELPKEEP\\1.NET", "C:\\TARN"}, mem); });
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const nlohmann::json s = nlohmann::json::parse(r.out);
  EXPECT_NE(s["console"].get<std::string>().find(" 3 / 10   (Post) --> C:\\TARN\\MSGS\\GENERAL\n"), std::string::npos);
  std::map<std::string, std::string> changes;
  std::vector<std::string> seconds;
  for (const auto& f : s["files"]) {
    changes[f["path"]] = f["change"];
    if (f.contains("linkedFrom") && f["linkedFrom"] == "/r/c/NET/kelpu.wrk" && f["after"] == kept.size())
      seconds.push_back(f["path"]);
  }
  EXPECT_EQ(changes["/r/c/NET/LOCAL.NET"], "deleted");
  EXPECT_EQ(changes["/r/c/TARN/MSGS/general.dat"], "created");
  EXPECT_EQ(changes.count("/r/c/NET/kelpkeep/1.net"), 0u);
  EXPECT_EQ(seconds.size(), 1u) << r.out;
  EXPECT_EQ(Disk(mem), disk);
}

}  // namespace
}  // namespace kelp
