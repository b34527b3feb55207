// kelptool's subcommands that change the BBS: what they change, that kelp
// then does what they said, the run lock, and kills at every change.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "formats/message_record.h"
#include "formats/net_header.h"
#include "platform/dos_path.h"
#include "platform/faulty_dos.h"
#include "support/in_process.h"
#include "support/packets.h"
#include "support/tarn_fixture.h"
#include "tool/tool.h"

namespace kelp {
namespace {

using test::Hdr;
using test::MessageText;
using test::Packet;
using Json = tool::Json;

const std::string kNet = "/r/c/NET/";
const std::string kMsgs = "/r/c/TARN/MSGS/";
const std::string kScan = "/r/c/TARN/DATA/kelpscan.dat";

struct ToolResult {
  int status = 0;
  std::string out, err;
};

ToolResult RunTool(MemoryDos& mem, Dos& dos, const std::vector<std::string>& args) {
  const size_t out = mem.Console().size(), err = mem.Errors().size();
  ToolResult r;
  const int64_t unix = tool::UtcSecondsOf(mem.NowValue());
  r.status = tool::RunKelpTool(args, dos, [unix] { return unix; });
  r.out = mem.Console().substr(out);
  r.err = mem.Errors().substr(err);
  return r;
}

// The standard BBS with GENERAL (subtype 10) sending to nodes 5 and 7.
void InstallBbs(MemoryDos& dos) {
  test::InstallStandardTarn(dos);
  for (const char* b : {"EMAIL", "GENERAL", "HOSTED"}) {
    dos.SetFile(kMsgs + b + ".DAT", "");
    dos.SetFile(kMsgs + b + ".BIN", "");
  }
  std::string nodes;
  for (int16_t n : {5, 7, 99}) {
    std::string rec(68, '\0');
    rec[0] = static_cast<char>(n);
    nodes += rec;
  }
  dos.SetFile(kNet + "BBSDATA.NET", nodes);
  dos.SetFile(kNet + "N10.NET", "5\r\n7\r\n");
  for (const char* p : {"network1", "network2", "network3", "NETWORK"}) dos.SetFile(std::string("/r/bin/") + p, "#!");
  dos.SetEnv("PATH", "/r/bin");
  dos.SetEnv("KELP_LOCK_WAIT", "0");
}

// Local posts of GENERAL titled `titles`, none sent yet, dated as the
// import dates them.
void AddLocalPosts(MemoryDos& dos, const std::vector<std::pair<std::string, std::string>>& titlesAndDates) {
  std::string dat = dos.GetFile(kMsgs + "GENERAL.DAT").value_or("");
  std::string bin = dos.GetFile(kMsgs + "GENERAL.BIN").value_or("");
  for (const auto& [title, date] : titlesAndDates) {
    MessageRecord r;
    r.title = FitField(title, 64);
    r.originSystem = 1;
    r.dateText = FitField(date, 16);
    test::AppendMessage(dat, bin, r, "body of " + title + "\r\n");
  }
  dos.SetFile(kMsgs + "GENERAL.DAT", dat);
  dos.SetFile(kMsgs + "GENERAL.BIN", bin);
}

// The titles of the posts in P0.NET, in order.
std::vector<std::string> SentTitles(MemoryDos& dos) {
  std::vector<std::string> titles;
  for (const test::ParsedPacket& p : test::ParsePackets(dos.GetFile(kNet + "p0.net").value_or("")))
    titles.push_back(p.text.substr(0, p.text.find('\0')));
  return titles;
}

std::map<std::string, std::string> Tree(MemoryDos& dos) {
  std::map<std::string, std::string> files;
  for (const std::string& f : dos.Files()) files[f] = *dos.GetFile(f);
  return files;
}

class KelpToolAct : public ::testing::Test {
 protected:
  void SetUp() override {
    dos = MemoryDos();
    InstallBbs(dos);
  }
  ToolResult Tool(const std::vector<std::string>& args) { return RunTool(dos, dos, args); }
  Json ToolJson(std::vector<std::string> args, int expectedStatus = 0) {
    args.insert(args.begin(), "--json");
    const ToolResult r = Tool(args);
    EXPECT_EQ(r.status, expectedStatus) << r.out << r.err;
    return Json::parse(r.out);
  }
  MemoryDos dos;
};

TEST_F(KelpToolAct, CatchupThenBSendsNothingAndThenOnlyWhatCameAfter) {
  AddLocalPosts(dos, {{"old 1", ""}, {"old 2", ""}, {"old 3", ""}});
  const ToolResult r = Tool({"base", "catchup", "all", "C:\\TARN"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "1. C:\\TARN\\MSGS\\EMAIL: unchanged: the base is empty\n"
            "2. C:\\TARN\\MSGS\\GENERAL: B now starts at record 4 (it started at 1)\n"
            "3. C:\\TARN\\MSGS\\HOSTED: unchanged: the base is empty\n"
            "The next B:\n"
            "1. C:\\TARN\\MSGS\\EMAIL: B looks at 0, sends 0\n"
            "2. C:\\TARN\\MSGS\\GENERAL: B looks at 0, sends 0; never sends the 3 local posts before record 4 (the "
            "first is record 1): B's position is past them\n"
            "3. C:\\TARN\\MSGS\\HOSTED: B looks at 0, sends 0\n"
            "B would send 0 messages\n");
  EXPECT_FALSE(dos.HasFile(kNet + "p0.chk"));
  EXPECT_FALSE(dos.HasFile("/r/c/TARN/DATA/kelpscan.new"));
  test::RunIn(dos, "B C:\\TARN");
  EXPECT_EQ(SentTitles(dos), std::vector<std::string>{});
  AddLocalPosts(dos, {{"new", ""}});
  test::RunIn(dos, "B C:\\TARN");
  EXPECT_EQ(SentTitles(dos), std::vector<std::string>{"new"});
  // Caught up again, with nothing new: unchanged.
  EXPECT_EQ(ToolJson({"base", "catchup", "GENERAL", "C:\\TARN"})["moved"][0]["unchanged"],
            "B starts after the last record already");
}

// A BBS whose U ran before its first B: the imported post carries the sent
// bit, so B starts after it and the local posts before it stay back until
// the resend that doctor names.
TEST_F(KelpToolAct, ResendAfterUBeforeBSendsTheNeverSentLocalPostsOnce) {
  AddLocalPosts(dos, {{"local 1", ""}, {"local 2", ""}});
  dos.SetFile(kNet + "LOCAL.NET",
              Packet(Hdr(kPost, 10), {}, MessageText("imported", "A #1 @99", "Mon Jan 07 14:05:33 1991", "x\r\n")));
  ASSERT_EQ(test::RunIn(dos, "U C:\\TARN").status, 0);
  AddLocalPosts(dos, {{"local 3", ""}});
  const Json doctor = ToolJson({"doctor", "C:\\TARN"}, 1);
  std::string named;
  for (const Json& f : doctor["findings"])
    if (f["check"] == "unsent") named = f["message"];
  const size_t at = named.find("kelptool base resend ");
  ASSERT_NE(at, std::string::npos) << named;
  EXPECT_EQ(named.substr(at), "kelptool base resend 2 C:\\TARN --from 1 has the next B send them");

  const Json j = ToolJson({"base", "resend", "2", "C:\\TARN", "--from", "1"});
  EXPECT_EQ(j["moved"][0]["was"], 4);
  EXPECT_EQ(j["moved"][0]["startsAt"], 1);
  EXPECT_EQ(j["pending"]["areas"][0]["send"], 3);
  EXPECT_FALSE(j["pending"]["areas"][0].contains("neverSent"));
  test::RunIn(dos, "B C:\\TARN");
  const std::vector<std::string> once = {"local 1", "local 2", "local 3"};
  EXPECT_EQ(SentTitles(dos), once);
  test::RunIn(dos, "B C:\\TARN");
  EXPECT_EQ(SentTitles(dos), once);
  const Json findings = ToolJson({"doctor", "C:\\TARN"}, 1)["findings"];
  for (const Json& f : findings)
    if (f["check"] == "unsent") {
      EXPECT_EQ(f["level"], "OK") << f["message"];
    }
}

TEST_F(KelpToolAct, ResendBySinceAndWhatItRefuses) {
  AddLocalPosts(dos, {{"a", "Mon Jan 07 1991"}, {"b", "Sat Mar 02 1991"}, {"c", "in the BBS's own way"},
                      {"d", "Fri Mar 08 1991"}});
  ASSERT_EQ(Tool({"base", "catchup", "GENERAL", "C:\\TARN"}).status, 0);
  const struct {
    std::vector<std::string> args;
    const char* says;  // the area's line, or standard error
    int status;
  } cases[] = {
      {{"--since", "1991-03-01"}, "B now starts at record 2 (it started at 5)", 0},
      // Never forward: B starts before record 4 now.
      {{"--from", "4"}, "unchanged: B starts at record 2 already", 0},
      {{"--since", "1991-03-05"}, "unchanged: B starts at record 2 already", 0},
      {{"--since", "1992-01-01"}, "unchanged: no record is dated 1992-01-01 or later", 0},
      {{"--from", "9"}, "unchanged: the base holds 4 records", 0},
      {{"--from", "1"}, "B now starts at record 1 (it started at 2)", 0},
      {{}, "kelptool: resend takes one of --from N and --since DATE\n", tool::kToolUsage},
      {{"--since", "1991-3-1"}, "kelptool: --since 1991-3-1 is no date YYYY-MM-DD\n", tool::kToolUsage},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"base", "resend", "GENERAL", "C:\\TARN"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(::testing::PrintToString(args));
    const ToolResult r = Tool(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.status == 0) {
      EXPECT_EQ(r.out.substr(0, r.out.find('\n')), std::string("2. C:\\TARN\\MSGS\\GENERAL: ") + c.says);
    } else {
      EXPECT_EQ(r.err, c.says);
    }
  }
  EXPECT_EQ(Tool({"base", "resend", "GENERAL", "C:\\TARN", "--from", "1", "--since", "1991-01-01"}).status,
            tool::kToolUsage);
  test::RunIn(dos, "B C:\\TARN");
  EXPECT_EQ(SentTitles(dos), (std::vector<std::string>{"a", "b", "c", "d"}));
}

TEST_F(KelpToolAct, ABusyBbsIsLeftAlone) {
  AddLocalPosts(dos, {{"old", ""}});
  dos.SetFile("/r/c/TARN/DATA/kelp.lck", "");  // the lock's file stays
  const auto before = Tree(dos);
  {
    std::unique_ptr<DosLock> held = dos.Lock("C:\\TARN\\DATA\\kelp.lck", 0);
    ASSERT_TRUE(held);
    const ToolResult r = Tool({"base", "catchup", "all", "C:\\TARN"});
    EXPECT_EQ(r.status, 75);
    EXPECT_EQ(r.err, "kelptool: KELP is already running on this BBS; try again later\n");
  }
  dos.SetFile(kNet + "NETWORK1.BSY", "");
  const ToolResult r = Tool({"base", "resend", "all", "C:\\TARN", "--from", "1"});
  EXPECT_EQ(r.status, 75);
  EXPECT_EQ(r.err, "kelptool: a network program is running (NETWORK1.BSY); try again later\n");
  dos.RemoveFile(kNet + "NETWORK1.BSY");
  EXPECT_EQ(Tree(dos), before);
}

// --- pkt split, keep, cut ---

std::string Post(uint16_t minor, const std::string& title) {
  return Packet(Hdr(kPost, minor), {}, MessageText(title, "A #1 @99", "Mon Jan 07 14:05:33 1991", "x\r\n"));
}

TEST_F(KelpToolAct, SplitGivesTheWholePacketsAndTheTailThatMakeTheFile) {
  const std::string good = Post(10, "one") + Post(10, "two");
  const struct {
    std::string tail;
    const char* why;
  } cases[] = {
      {"", "clean"},
      {"x", "one trailing byte"},
      {Packet(Hdr(kPost, 10), {}, "0123456789").substr(0, 30), "text runs past the end"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    SetUp();
    dos.SetFile(kNet + "LOCAL.NET", good + c.tail);
    const Json j = ToolJson({"pkt", "split", "C:\\NET\\LOCAL.NET"});
    EXPECT_EQ(j["written"], (Json{{{"file", "C:\\NET\\LOCAL.NET.good"}, {"packets", 2}, {"bytes", good.size()}},
                                  {{"file", "C:\\NET\\LOCAL.NET.tail"}, {"packets", 0}, {"bytes", c.tail.size()}}}));
    EXPECT_EQ(*dos.GetFile(kNet + "local.net.good") + *dos.GetFile(kNet + "local.net.tail"), good + c.tail);
    EXPECT_EQ(*dos.GetFile(kNet + "LOCAL.NET"), good + c.tail);
  }
  // Never over a file that is there, in any spelling; nothing is left of
  // the attempt.
  SetUp();
  dos.SetFile(kNet + "LOCAL.NET", good + "x");
  dos.SetFile(kNet + "Local.Net.Tail", "mine");
  const auto before = Tree(dos);
  const ToolResult r = Tool({"pkt", "split", "C:\\NET\\LOCAL.NET"});
  EXPECT_EQ(r.status, tool::kToolFailed);
  EXPECT_EQ(r.err, "kelptool: Access denied: create C:\\NET\\LOCAL.NET.tail (/r/c/NET/Local.Net.Tail)\n");
  EXPECT_EQ(Tree(dos), before);
  ASSERT_EQ(Tool({"pkt", "split", "C:\\NET\\LOCAL.NET", "--good", "C:\\NET\\A.NET", "--tail", "C:\\NET\\B.NET"}).status, 0);
  EXPECT_EQ(*dos.GetFile(kNet + "a.net"), good);
  EXPECT_EQ(*dos.GetFile(kNet + "b.net"), "x");
}

TEST_F(KelpToolAct, KeepAndCutWriteTheNamedPacketsOrTheOthers) {
  const std::string p[] = {Post(10, "1"), Post(10, "2"), Post(10, "3"), Post(10, "4")};
  const std::string file = p[0] + p[1] + p[2] + p[3] + "junk";
  dos.SetFile(kNet + "P1.NET", file);
  const struct {
    std::vector<std::string> args;
    std::string wrote;
  } cases[] = {
      {{"keep", "C:\\NET\\P1.NET", "2", "4", "-o", "C:\\NET\\K1"}, p[1] + p[3]},
      {{"keep", "C:\\NET\\P1.NET", "3-4", "1-3", "-o", "C:\\NET\\K2"}, p[0] + p[1] + p[2] + p[3]},
      // The damaged tail, no packet, stays with what is not cut.
      {{"cut", "C:\\NET\\P1.NET", "2-3", "-o", "C:\\NET\\C1"}, p[0] + p[3] + "junk"},
      {{"cut", "C:\\NET\\P1.NET", "1-4"}, "junk"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"pkt"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(::testing::PrintToString(args));
    const ToolResult r = Tool(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string out = c.args.size() > 3 && c.args[c.args.size() - 2] == "-o"
                                ? "/r/c/NET/" + LowerAscii(c.args.back().substr(7))
                                : kNet + "p1.net.cut";
    EXPECT_EQ(dos.GetFile(out).value_or("(none)"), c.wrote);
  }
  EXPECT_EQ(*dos.GetFile(kNet + "P1.NET"), file);
  const auto before = Tree(dos);
  const struct {
    std::vector<std::string> args;
    int status;
    const char* err;
  } refused[] = {
      {{"keep", "C:\\NET\\P1.NET", "5"}, tool::kToolFailed, "kelptool: C:\\NET\\P1.NET holds 4 whole packets, not 5\n"},
      {{"keep", "C:\\NET\\P1.NET", "3-2"}, tool::kToolUsage, "kelptool: \"3-2\" is no packet number N or range N-M (from 1)\n"},
      {{"cut", "C:\\NET\\P1.NET", "0"}, tool::kToolUsage, "kelptool: \"0\" is no packet number N or range N-M (from 1)\n"},
      {{"cut", "C:\\NET\\P1.NET", "1"}, tool::kToolFailed,
       "kelptool: Access denied: create C:\\NET\\P1.NET.cut (/r/c/NET/p1.net.cut)\n"},
  };
  for (const auto& c : refused) {
    std::vector<std::string> args = {"pkt"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(::testing::PrintToString(args));
    const ToolResult r = Tool(args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_EQ(Tree(dos), before);
}

// Killed at any change, catchup leaves B's positions as they were or as
// they are to be: the next B sends all the old posts or none of them, and
// catchup run again ends as one that was never stopped.
TEST(KelpToolActKill, CatchupKilledAtEveryChange) {
  const auto setUp = [](MemoryDos& dos) {
    InstallBbs(dos);
    AddLocalPosts(dos, {{"old 1", ""}, {"old 2", ""}});
  };
  const std::vector<std::string> catchup = {"base", "catchup", "all", "C:\\TARN"};
  MemoryDos reference;
  setUp(reference);
  ASSERT_EQ(RunTool(reference, reference, catchup).status, 0);
  const auto expected = Tree(reference);
  MemoryDos untouched;
  setUp(untouched);
  test::RunIn(untouched, "B C:\\TARN");
  const std::vector<std::string> sentBefore = SentTitles(untouched);
  ASSERT_EQ(sentBefore.size(), 2u);

  // True when the kill came.
  const auto killedAt = [&](MemoryDos& dos, int64_t k) {
    setUp(dos);
    FaultyDos faulty(dos);
    FaultPlan plan;
    plan.ops = kFaultChanges;
    plan.failAt = k;
    plan.kill = true;
    faulty.SetPlan(plan);
    try {
      RunTool(dos, faulty, catchup);
    } catch (const FaultKill&) {
    }
    return faulty.Fired();
  };
  int64_t k = 1;
  for (;; ++k) {
    MemoryDos dos;
    if (!killedAt(dos, k)) break;
    SCOPED_TRACE("killed at change " + std::to_string(k));
    MemoryDos thenB;
    killedAt(thenB, k);
    test::RunIn(thenB, "B C:\\TARN");
    const std::vector<std::string> sent = SentTitles(thenB);
    EXPECT_TRUE(sent.empty() || sent == sentBefore) << ::testing::PrintToString(sent);
    ASSERT_EQ(RunTool(dos, dos, catchup).status, 0);
    EXPECT_EQ(Tree(dos), expected);
  }
  std::printf("[ kill     ] kelptool base catchup: %d kills rerun and checked\n", static_cast<int>(k - 1));
  EXPECT_GT(k, 2) << "the sweep reached the positions' writes";
}

}  // namespace
}  // namespace kelp
