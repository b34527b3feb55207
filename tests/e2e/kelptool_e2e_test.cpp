// The real kelptool binary beside the real kelp on a scratch BBS: the
// sysop's view of a damaged LOCAL.NET agrees with what U then does, and it
// changes nothing.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "formats/message_record.h"
#include "formats/net_header.h"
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
  test::Sandbox box(test::StandardTarnSetup());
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

// The real replay: the kept file's post lands, and the hand-off's second
// run (KELP, which is kelptool itself here) runs as kelp would.
TEST(KelptoolE2E, ReplayImportsAKeptFileAndItsHandOffRunsAsKelp) {
  test::Sandbox box(test::StandardTarnSetup());
  box.Write("c/NET/bbsdata.idx", "123456");
  box.AddStub("network1");
  box.AddStub("network2", "rm -f '" + box.Path("c/NET/local.net") + "'");  // takes what it is given
  box.AddStub("network3");
  const std::string kept =
      test::Packet(test::Hdr(kPost, 10), {}, test::MessageText("P", "A #1 @9", "Mon Jan 07 14:05:33 1991", "body")) +
      test::Packet(test::Hdr(kBbsListFile, 3), {}, "L");  // passed on: LO.NET goes to network2, then KELP U
  box.Write("kept.net", kept);
  const ToolRun r = RunTool(box, "replay '" + box.Path("kept.net") + "' --import 'C:\\TARN'",
                            "PATH='" + box.Path("bin") + ":/usr/bin:/bin'");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(box.Read("c/TARN/MSGS/general.bin").find("body"), std::string::npos);
  EXPECT_EQ(box.Read("kept.net"), kept);
  const std::string log = box.Read("cwd/kelp.log");
  size_t runs = 0;
  for (size_t at = log.find("Mail Received:"); at != std::string::npos; at = log.find("Mail Received:", at + 1)) ++runs;
  EXPECT_EQ(runs, 2u) << "the replay's U and its second run\n" << log;
  EXPECT_NE(box.Calls().find("network2"), std::string::npos) << box.Calls();
}

// A header's date in local time is the zone's time on that date: summer
// time in June, whatever the zone's offset is today.
TEST(KelptoolE2E, PktListShowsEachDateInTheZoneOfItsDay) {
  test::Sandbox box(test::StandardTarnSetup());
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

// --- memory: a huge text goes out as it is read ---

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer reserves far more address space than any limit allows: the
// output is still checked, on a smaller text.
constexpr bool kLimited = false;
constexpr int64_t kBigText = int64_t{8} << 20;
#else
constexpr bool kLimited = true;
constexpr int64_t kBigText = int64_t{256} << 20;
#endif
// The address space kelptool may use, a small part of the text's size.
constexpr int kLimitKb = 32 << 10;

// A line of printable bytes, control bytes, UTF-8 and a byte that is none,
// then a lone CR; an odd length, so that the reads' pieces end at every
// place in it, inside the UTF-8 sequence too.
const std::string kBlock = "Line \x01 caf\xC3\xA9 \xE9 \"q\" \\ end\r\nlone\rcr!\r\n";
const int64_t kBlocks = kBigText / static_cast<int64_t>(kBlock.size());

// Writes `head` then kBlocks copies of kBlock to a file.
void WriteBig(const std::string& path, const std::string& head) {
  std::ofstream f(path, std::ios::binary);
  f << head;
  std::string chunk;
  for (int i = 0; i < 4096; ++i) chunk += kBlock;
  int64_t left = kBlocks;
  for (; left >= 4096; left -= 4096) f.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
  f.write(chunk.data(), static_cast<std::streamsize>(left * static_cast<int64_t>(kBlock.size())));
  ASSERT_TRUE(f.good()) << path;
}

// What must follow the head of an output: each text of `parts` the given
// number of times, then nothing. Checked as the bytes come, never held.
struct Part {
  std::string text;
  int64_t times = 1;
};
class ExpectedRest {
 public:
  explicit ExpectedRest(std::vector<Part> parts) : parts_(std::move(parts)) {}
  void Feed(std::string_view got) {
    while (!got.empty() && mismatch_.empty()) {
      if (part_ < parts_.size() && times_ == parts_[part_].times) {
        ++part_;
        times_ = 0;
        continue;
      }
      if (part_ == parts_.size()) {
        mismatch_ = "more bytes than expected at byte " + std::to_string(at_) + ": " + std::string(got.substr(0, 80));
        return;
      }
      const std::string_view want = std::string_view(parts_[part_].text).substr(off_);
      const size_t n = std::min(want.size(), got.size());
      if (got.substr(0, n) != want.substr(0, n)) {
        mismatch_ = "at byte " + std::to_string(at_) + " (part " + std::to_string(part_) + ", copy " +
                    std::to_string(times_) + "): got \"" + std::string(got.substr(0, std::min<size_t>(n, 80))) +
                    "\", expected \"" + std::string(want.substr(0, std::min<size_t>(n, 80))) + "\"";
        return;
      }
      got.remove_prefix(n);
      at_ += static_cast<int64_t>(n);
      off_ += n;
      if (off_ == parts_[part_].text.size()) {
        off_ = 0;
        ++times_;
      }
    }
  }
  // Empty when every expected byte came and no other.
  std::string Verdict() const {
    if (!mismatch_.empty()) return mismatch_;
    size_t part = part_;
    if (part < parts_.size() && times_ == parts_[part].times && off_ == 0) ++part;
    if (part < parts_.size()) return "the output ends early, after byte " + std::to_string(at_);
    return "";
  }

 private:
  std::vector<Part> parts_;
  size_t part_ = 0, off_ = 0;
  int64_t times_ = 0, at_ = 0;
  std::string mismatch_;
};

struct BigRun {
  int status = -1;
  std::string head;  // the output up to and with `marker`
  std::string err;
  std::string verdict;
};

// kelptool under the address-space limit, its output checked as it comes:
// `marker` ends the head, `rest` must follow it.
BigRun RunBig(const test::Sandbox& box, const std::string& args, const std::string& marker, std::vector<Part> rest) {
  const std::string limit = kLimited ? "ulimit -v " + std::to_string(kLimitKb) + " && " : "";
  const std::string command = "cd '" + box.Path("cwd") + "' && export KELP_DRIVE_C='" + box.Path("c") + "' && " +
                              limit + "exec " + KELPTOOL_BINARY + " " + args + " 2>'" + box.Path("err.txt") + "'";
  BigRun r;
  ExpectedRest expected(std::move(rest));
  FILE* p = popen(command.c_str(), "r");
  if (!p) return r;
  std::vector<char> buf(size_t{1} << 20);
  bool inHead = true;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) {
    std::string_view got(buf.data(), n);
    if (inHead) {
      r.head.append(got);
      const size_t end = r.head.find(marker);
      if (end == std::string::npos) continue;
      inHead = false;
      got = std::string_view(r.head).substr(end + marker.size());
      expected.Feed(got);
      r.head.resize(end + marker.size());
      continue;
    }
    expected.Feed(got);
  }
  const int status = pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.err = box.Read("err.txt");
  r.verdict = inHead ? "no \"" + marker + "\" in the output" : expected.Verdict();
  return r;
}

// The lines that pkt show makes of one kBlock.
const std::vector<std::string> kBlockLines = {"Line \\x01 caf\\xC3\\xA9 \\xE9 \"q\" \\ end\\x0D\\x0A", "lone\\x0D",
                                              "cr!\\x0D\\x0A"};

TEST(KelptoolE2E, PktShowOfAHugePostNeedsNoMoreMemoryThanASmallOne) {
  test::Sandbox box(test::StandardTarnSetup());
  const std::string first("Huge title\0\r\n", 13);
  NetHeader h = test::Hdr(kPost, 10);
  h.textLength = static_cast<uint32_t>(first.size() + kBlock.size() * static_cast<size_t>(kBlocks));
  std::string header(kNetHeaderSize, '\0');
  EncodeNetHeader(h, reinterpret_cast<uint8_t*>(header.data()));
  WriteBig(box.Path("c/NET/P0.NET"), header + first);
  const std::string textLength = std::to_string(h.textLength);

  std::string lines;
  for (const std::string& l : kBlockLines) lines += "    " + l + "\n";
  const BigRun text = RunBig(box, "pkt show 1 'C:\\NET\\P0.NET'", "  text:\n",
                             {{"    Huge title\\x00\\x0D\\x0A\n"}, {lines, kBlocks}});
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.err, "");
  EXPECT_EQ(text.verdict, "");
  EXPECT_NE(text.head.find("\n  textLength: " + textLength + "\n"), std::string::npos) << text.head;
  EXPECT_NE(text.head.find("\n  title: Huge title\n"), std::string::npos) << text.head;

  std::string jsonLines;
  for (const std::string& l : kBlockLines) jsonLines += ",\n    " + nlohmann::json(l).dump();
  const BigRun json = RunBig(box, "--json pkt show 1 'C:\\NET\\P0.NET'", "\"text\": [",
                             {{"\n    \"Huge title\\\\x00\\\\x0D\\\\x0A\""}, {jsonLines, kBlocks}, {"\n  ]\n}\n"}});
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.err, "");
  EXPECT_EQ(json.verdict, "");
  const nlohmann::json head = nlohmann::json::parse(json.head + "]}", nullptr, false);
  ASSERT_FALSE(head.is_discarded()) << json.head;
  EXPECT_EQ(head["title"], "Huge title");
  EXPECT_EQ(head["textLength"], h.textLength);
}

TEST(KelptoolE2E, BaseDumpOfAHugeBodyNeedsNoMoreMemoryThanASmallOne) {
  test::TarnSetup setup = test::StandardTarnSetup();
  test::Sandbox box(setup);
  MessageRecord r;
  r.title = FitField("huge", 64);
  r.textPos = 1;
  r.textLen = static_cast<int32_t>(kBlock.size() * static_cast<size_t>(kBlocks));
  box.Write("c/TARN/MSGS/general.dat", test::RecordBytes(r));
  WriteBig(box.Path("c/TARN/MSGS/general.bin"), "");

  const std::string visible = "Line \\x01 caf\xC3\xA9 \xE9 \"q\" \\ end\\x0D\\x0Alone\\x0Dcr!\\x0D\\x0A";
  const BigRun text = RunBig(box, "base dump GENERAL 'C:\\TARN' --bodies", "  body: ", {{visible, kBlocks}, {"\n"}});
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.err, "");
  EXPECT_EQ(text.verdict, "");
  EXPECT_NE(text.head.find("\n  textLen: " + std::to_string(r.textLen) + "\n"), std::string::npos) << text.head;

  // In JSON the byte that is no UTF-8 becomes U+FFFD, wherever a piece ends.
  const std::string quoted = nlohmann::json(visible).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  ASSERT_NE(quoted.find("\xEF\xBF\xBD"), std::string::npos);
  const BigRun json = RunBig(box, "--json base dump GENERAL 'C:\\TARN' --bodies", "\"body\":\"",
                             {{quoted.substr(1, quoted.size() - 2), kBlocks}, {"\"}\n"}});
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.err, "");
  EXPECT_EQ(json.verdict, "");
  EXPECT_NE(json.head.find("\"textLen\":" + std::to_string(r.textLen) + ",\"bodyInside\":true,\"body\":\""),
            std::string::npos)
      << json.head.substr(0, 2000);
}

}  // namespace
}  // namespace kelp

namespace kelp {
namespace {

std::map<std::string, std::string> TreeBytes(const test::Sandbox& box) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(box.root())) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    out[e.path().string()] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return out;
}

// The binary's dry U: kelp's console, the summary after it, the status kelp
// would end with, and not a byte of the BBS changed, the lock file not made.
TEST(KelptoolE2E, DryUnbundlePrintsTheRunAndItsChangesAndChangesNothing) {
  test::Sandbox box(test::StandardTarnSetup());
  box.Write("c/NET/bbsdata.idx", "123456");
  box.Write("c/NET/LOCAL.NET", test::Packet(test::Hdr(kPost, 10), {},
                                            test::MessageText("P", "A #1 @9", "Mon Jan 07 14:05:33 1991", "body")));
  box.AddStub("network1", "touch \"" + box.Path("ran") + "\"");
  const auto before = TreeBytes(box);
  const ToolRun dry = RunTool(box, "dry U 'C:\\TARN'", "PATH='" + box.Path("bin") + ":/usr/bin:/bin'");
  EXPECT_EQ(dry.status, 0) << dry.out;
  EXPECT_NE(dry.out.find(" 3 / 10   (Post) --> C:\\TARN\\MSGS\\GENERAL\n 1 mail received by TARN.\n"), std::string::npos)
      << dry.out;
  EXPECT_NE(dry.out.find("kelptool dry: nothing was changed on disk; kelp would end with status 0\nFiles:\n"),
            std::string::npos);
  EXPECT_NE(dry.out.find("  created  " + box.Path("c/TARN/MSGS/general.dat") + "  181 bytes\n"), std::string::npos)
      << dry.out;
  EXPECT_EQ(TreeBytes(box), before);
}

}  // namespace
}  // namespace kelp
