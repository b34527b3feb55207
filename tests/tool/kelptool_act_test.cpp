// kelptool's subcommands that change the BBS: what they change, that kelp
// then does what they said, the run lock, and kills at every change.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>

#include "formats/message_record.h"
#include "formats/net_header.h"
#include "inbound/retoss.h"
#include "platform/dos_path.h"
#include "platform/faulty_dos.h"
#include "support/in_process.h"
#include "support/kill_at.h"
#include "support/packets.h"
#include "support/tarn_fixture.h"
#include "support/tool_capture.h"
#include "tool/tool.h"

namespace kelp {
namespace {

using test::Hdr;
using test::MessageText;
using test::Packet;
using Json = tool::Json;

// Changes a BBS through kelptool on a memory disk, then mostly lets kelp itself run on that disk
// to see whether the change has the promised effect. RunTool gives a command's status and output,
// SentTitles reads from P0.NET what B sent, and Tree takes the whole disk, so a refusal or a rerun
// is compared file by file. The kill tests build the same BBS again for each step k, stop the tool
// at its k-th change and compare what is left with runs that were never stopped.
const std::string kNet = "/r/c/NET/";
const std::string kMsgs = "/r/c/TARN/MSGS/";
const std::string kScan = "/r/c/TARN/DATA/kelpscan.dat";

using test::ToolResult;

// `mem` holds the disk, the console and the clock; `dos` is what the tool works through, either
// `mem` itself or a faulty layer over it. The time is read once, before the run, so the tool sees
// the same second throughout.
ToolResult RunTool(MemoryDos& mem, Dos& dos, const std::vector<std::string>& args) {
  const int64_t unix = tool::UtcSecondsOf(mem.NowValue());
  return test::CaptureTool(mem, [&] { return tool::RunKelpTool(args, dos, [unix] { return unix; }); });
}

// The standard BBS with GENERAL (subtype 10) sending to nodes 5 and 7.
void InstallBbs(MemoryDos& dos) {
  test::InstallStandardTarn(dos);
  // The three bases exist but are empty, which is what makes catchup call EMAIL and HOSTED
  // unchanged.
  for (const char* b : {"EMAIL", "GENERAL", "HOSTED"}) {
    dos.SetFile(kMsgs + b + ".DAT", "");
    dos.SetFile(kMsgs + b + ".BIN", "");
  }
  std::string nodes;
  for (int16_t n : {5, 7, 99}) {
    std::string rec(68, '\0');
    // Only the first byte is set, the low byte of the node number; the other 67 stay zero. That is
    // enough for the nodes used here, all below 128.
    rec[0] = static_cast<char>(n);
    nodes += rec;
  }
  dos.SetFile(kNet + "BBSDATA.NET", nodes);
  dos.SetFile(kNet + "N10.NET", "5\r\n7\r\n");
  for (const char* p : {"network1", "network2", "network3", "NETWORK"}) dos.SetFile(std::string("/r/bin/") + p, "#!");
  dos.SetEnv("PATH", "/r/bin");
  // A held lock is reported at once instead of being waited for.
  dos.SetEnv("KELP_LOCK_WAIT", "0");
}

// Local posts of GENERAL titled `titles`, none sent yet, dated as the
// import dates them.
void AddLocalPosts(MemoryDos& dos, const std::vector<std::pair<std::string, std::string>>& titlesAndDates) {
  // Starts from what the base holds, so a second call appends behind the first and record numbers
  // go on: three posts, then one more, make the new one record 4.
  std::string dat = dos.GetFile(kMsgs + "GENERAL.DAT").value_or("");
  std::string bin = dos.GetFile(kMsgs + "GENERAL.BIN").value_or("");
  for (const auto& [title, date] : titlesAndDates) {
    MessageRecord r;
    r.title = FitField(title, 64);
    r.originSystem = 1;
    r.dateText = FitField(date, 16);
    // Adds to both strings: the record to one and the body to the other. They are written back
    // together after the loop.
    test::AppendMessage(dat, bin, r, "body of " + title + "\r\n");
  }
  dos.SetFile(kMsgs + "GENERAL.DAT", dat);
  dos.SetFile(kMsgs + "GENERAL.BIN", bin);
}

// The titles of the posts in P0.NET, in order.
std::vector<std::string> SentTitles(MemoryDos& dos) {
  std::vector<std::string> titles;
  // The title is the packet's text up to its first NUL. The file is read as it stands, so packets
  // of an earlier B still count, and a missing file gives an empty list.
  for (const test::ParsedPacket& p : test::ParsePackets(dos.GetFile(kNet + "p0.net").value_or("")))
    titles.push_back(p.text.substr(0, p.text.find('\0')));
  return titles;
}

// Names and bytes only: file times, locks and the environment are not compared.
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
    // The flag has to come before the subcommand. A wrong status is reported with the output but
    // doesn't stop the parse, so the caller's own checks still run.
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
  // The base holds records 1 to 3, so the start moves from 1 to 4, one past the last. The second
  // half is the preview of the next B, which must name the three posts now passed over.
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
  // This becomes record 4, just where B starts after the catchup, so it alone is sent.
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
  // Status 1 is expected, as doctor has something to report.
  const Json doctor = ToolJson({"doctor", "C:\\TARN"}, 1);
  std::string named;
  for (const Json& f : doctor["findings"])
    if (f["check"] == "unsent") named = f["message"];
  // Cuts the advice out of the message, so that the command doctor names is compared word for word
  // with the one run below. Area 2 is GENERAL, the second base.
  const size_t at = named.find("kelptool base resend ");
  ASSERT_NE(at, std::string::npos) << named;
  EXPECT_EQ(named.substr(at), "kelptool base resend 2 C:\\TARN --from 1 has the next B send them");

  const Json j = ToolJson({"base", "resend", "2", "C:\\TARN", "--from", "1"});
  // The records are local 1, local 2, the import and local 3. The import is record 3 and carries
  // the sent bit, so B would start at 4. From record 1 it looks at all four and sends three,
  // leaving out the import.
  EXPECT_EQ(j["moved"][0]["was"], 4);
  EXPECT_EQ(j["moved"][0]["startsAt"], 1);
  EXPECT_EQ(j["pending"]["areas"][0]["send"], 3);
  EXPECT_FALSE(j["pending"]["areas"][0].contains("neverSent"));
  test::RunIn(dos, "B C:\\TARN");
  const std::vector<std::string> once = {"local 1", "local 2", "local 3"};
  EXPECT_EQ(SentTitles(dos), once);
  // The second B must add nothing: P0.NET still holds each title once.
  test::RunIn(dos, "B C:\\TARN");
  EXPECT_EQ(SentTitles(dos), once);
  // Doctor still ends with 1 here, so the level of the unsent finding is checked and not the
  // status.
  const Json findings = ToolJson({"doctor", "C:\\TARN"}, 1)["findings"];
  for (const Json& f : findings)
    if (f["check"] == "unsent") {
      EXPECT_EQ(f["level"], "OK") << f["message"];
    }
}

TEST_F(KelpToolAct, ResendBySinceAndWhatItRefuses) {
  // Records 1 to 4. The third has a date that can't be read, so a search by date has to cope with
  // it. The catchup below puts B at 5, from where a resend can only go back.
  AddLocalPosts(dos, {{"a", "Mon Jan 07 1991"}, {"b", "Sat Mar 02 1991"}, {"c", "in the BBS's own way"},
                      {"d", "Fri Mar 08 1991"}});
  ASSERT_EQ(Tool({"base", "catchup", "GENERAL", "C:\\TARN"}).status, 0);
  // The cases run in this order on one disk, each from the position the last one left: 5 to 2,
  // then unchanged four times, then 2 to 1. Moving a case changes what the later ones must say.
  // For 1992 the record with the unreadable date doesn't count as dated, so nothing moves.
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
      // Only the area's own line is compared; the preview of the next B follows it.
      EXPECT_EQ(r.out.substr(0, r.out.find('\n')), std::string("2. C:\\TARN\\MSGS\\GENERAL: ") + c.says);
    } else {
      EXPECT_EQ(r.err, c.says);
    }
  }
  // The two options exclude each other, even where each alone would be valid.
  EXPECT_EQ(Tool({"base", "resend", "GENERAL", "C:\\TARN", "--from", "1", "--since", "1991-01-01"}).status,
            tool::kToolUsage);
  // B starts at record 1 now, so all four posts go out, the one with the unreadable date too.
  test::RunIn(dos, "B C:\\TARN");
  EXPECT_EQ(SentTitles(dos), (std::vector<std::string>{"a", "b", "c", "d"}));
}

TEST_F(KelpToolAct, ABusyBbsIsLeftAlone) {
  AddLocalPosts(dos, {{"old", ""}});
  dos.SetFile("/r/c/TARN/DATA/kelp.lck", "");  // the lock's file stays
  const auto before = Tree(dos);
  {
    // Held in its own block: the lock is gone before the next call, so the second refusal can only
    // come from NETWORK1.BSY.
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
  // The file was added after the snapshot and has to go before the trees are compared.
  dos.RemoveFile(kNet + "NETWORK1.BSY");
  EXPECT_EQ(Tree(dos), before);
}

// --- pkt split, keep, cut ---

std::string Post(uint16_t minor, const std::string& title) {
  return Packet(Hdr(kPost, minor), {}, MessageText(title, "A #1 @99", "Mon Jan 07 14:05:33 1991", "x\r\n"));
}

TEST_F(KelpToolAct, SplitGivesTheWholePacketsAndTheTailThatMakeTheFile) {
  const std::string good = Post(10, "one") + Post(10, "two");
  // The third tail is a packet cut off after 30 bytes, so its header promises more text than the
  // file holds.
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
    // Each case needs a new disk, as split refuses to write over the .good and .tail files of the
    // case before.
    SetUp();
    dos.SetFile(kNet + "LOCAL.NET", good + c.tail);
    const Json j = ToolJson({"pkt", "split", "C:\\NET\\LOCAL.NET"});
    // The tail file is written even when there is no tail, with 0 bytes, so a script can count on
    // both files.
    EXPECT_EQ(j["written"], (Json{{{"file", "C:\\NET\\LOCAL.NET.good"}, {"packets", 2}, {"bytes", good.size()}},
                                  {{"file", "C:\\NET\\LOCAL.NET.tail"}, {"packets", 0}, {"bytes", c.tail.size()}}}));
    EXPECT_EQ(*dos.GetFile(kNet + "local.net.good") + *dos.GetFile(kNet + "local.net.tail"), good + c.tail);
    EXPECT_EQ(*dos.GetFile(kNet + "LOCAL.NET"), good + c.tail);
  }
  // Never over a file that is there, in any spelling; nothing is left of
  // the attempt.
  SetUp();
  dos.SetFile(kNet + "LOCAL.NET", good + "x");
  // In DOS terms this is the name split would give the tail. The comparison of trees below also
  // shows that no .good file stays behind when the tail can't be created.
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
  // The tool counts packets from 1, so packet 2 is p[1].
  const std::string p[] = {Post(10, "1"), Post(10, "2"), Post(10, "3"), Post(10, "4")};
  const std::string file = p[0] + p[1] + p[2] + p[3] + "junk";
  dos.SetFile(kNet + "P1.NET", file);
  // The numbers choose packets and don't order them: 3-4 with 1-3 gives all four, each once and in
  // the file's order. keep leaves the junk at the end out.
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
  // The last case is refused because the loop above already made p1.net.cut, so this table depends
  // on that one having run.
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

// Killed at any change, catchup or resend leaves B's positions as they were
// or as they are to be: the next B sends what it would have sent without
// the tool or what it sends after it, and the tool run again ends as one
// that was never stopped.
void PositionsKilledAtEveryChange(const std::function<void(MemoryDos&)>& setUp, const std::vector<std::string>& args) {
  MemoryDos reference;
  setUp(reference);
  ASSERT_EQ(RunTool(reference, reference, args).status, 0);
  // Taken before B runs, so it holds the tool's changes alone.
  const auto expected = Tree(reference);
  test::RunIn(reference, "B C:\\TARN");
  const std::vector<std::string> sentAfter = SentTitles(reference);
  MemoryDos untouched;
  setUp(untouched);
  test::RunIn(untouched, "B C:\\TARN");
  const std::vector<std::string> sentBefore = SentTitles(untouched);
  // If the tool made no difference to what B sends, the check in the loop would pass whatever the
  // kill left.
  ASSERT_NE(sentBefore, sentAfter);

  // True when the kill came.
  const auto killedAt = [&](MemoryDos& dos, int64_t k) {
    // The same setup and arguments lead to the same changes, so one k stops each disk at the same
    // place. The result is false once k is past the tool's last change, which ends the loop below.
    setUp(dos);
    return test::KilledAtChange(dos, k, [&](Dos& faulty) { RunTool(dos, faulty, args); });
  };
  int64_t k = 1;
  for (;; ++k) {
    MemoryDos dos;
    if (!killedAt(dos, k)) break;
    SCOPED_TRACE("killed at change " + std::to_string(k));
    // A second disk stopped at the same change: B alters the disk it runs on, and `dos` must stay
    // as the kill left it for the rerun.
    MemoryDos thenB;
    killedAt(thenB, k);
    test::RunIn(thenB, "B C:\\TARN");
    const std::vector<std::string> sent = SentTitles(thenB);
    EXPECT_TRUE(sent == sentBefore || sent == sentAfter) << ::testing::PrintToString(sent);
    // The rerun goes through the plain host. Its tree must match in names too, so a working file
    // left by the kill has to be gone.
    ASSERT_EQ(RunTool(dos, dos, args).status, 0);
    EXPECT_EQ(Tree(dos), expected);
  }
  std::printf("[ kill     ] kelptool %s %s: %d kills rerun and checked\n", args[0].c_str(), args[1].c_str(),
              static_cast<int>(k - 1));
  // The loop ends at the first k without a kill, so k - 1 kills came; above 2 means at least two.
  EXPECT_GT(k, 2) << "the sweep reached the positions' writes";
}

TEST(KelpToolActKill, CatchupKilledAtEveryChange) {
  PositionsKilledAtEveryChange(
      [](MemoryDos& dos) {
        // Untouched, B sends both posts; after the catchup it sends none.
        InstallBbs(dos);
        AddLocalPosts(dos, {{"old 1", ""}, {"old 2", ""}});
      },
      {"base", "catchup", "all", "C:\\TARN"});
}

TEST(KelpToolActKill, ResendKilledAtEveryChange) {
  PositionsKilledAtEveryChange(
      [](MemoryDos& dos) {
        // The other way round: the catchup in the setup makes an untouched B send nothing, and the
        // resend brings both posts back.
        InstallBbs(dos);
        AddLocalPosts(dos, {{"old 1", ""}, {"old 2", ""}});
        ASSERT_EQ(RunTool(dos, dos, {"base", "catchup", "all", "C:\\TARN"}).status, 0);
      },
      {"base", "resend", "2", "C:\\TARN", "--from", "1"});
}

// The dead-mail ledger: posts of subtype 45 and tag NEWS filed in deadmail
// by a U with KELP_DEADMAIL_LEDGER=1, and the table that later has an area
// for subtype 45 (NEWAREA).
const std::string kDeadDate = "Mon Jan 07 14:05:33 1991";
const std::string kTable = "/r/c/TARN/DATABASE.CFG";

// `date` goes into the header and is what the ledger's listing shows as first and last; the date
// in the text is the same for all.
std::string DeadPost(const std::string& title, uint32_t date) {
  NetHeader h = Hdr(kPost, 45);
  h.date = date;
  // The hidden line is left out of the body in the modern mode only.
  return Packet(h, {}, MessageText(title, "A #1 @9", kDeadDate, "\x04" "0R routing\r\nbody of " + title));
}

// With the area, U imports the posts of subtype 45 directly; without it they go to deadmail beside
// the post of subtype 46, which has no area either way.
void InstallDeadBbs(MemoryDos& dos, bool withNewArea) {
  test::TarnSetup setup = test::StandardTarnSetup();
  if (withNewArea) setup.bases.push_back({"NEWAREA", 45, 0});
  test::InstallStandardTarn(dos, setup);
  dos.SetEnv("KELP_LOCK_WAIT", "0");
  dos.SetEnv("KELP_DEADMAIL_LEDGER", "1");
  NetHeader other = Hdr(kPost, 46);
  other.date = 1700000000;
  // The post of subtype 46 lies between the two others, so a re-toss has to take packets from both
  // sides of one that stays. The second date is 86400 seconds, one day, after the first.
  dos.SetFile(kNet + "LOCAL.NET", DeadPost("one", 1600000000) + Packet(other, {}, MessageText("x", "A #1 @9", kDeadDate, "b")) +
                                      DeadPost("two", 1600086400));
}

// Replaces the table only; the dead mail, its ledger and the other bases stay. The area comes
// last, behind EMAIL, GENERAL and HOSTED, and so gets number 4.
void AddNewArea(MemoryDos& dos) {
  test::TarnSetup setup = test::StandardTarnSetup();
  setup.bases.push_back({"NEWAREA", 45, 0});
  dos.SetFile(kTable, test::DatabaseBytes(setup.bases));
}

// A post re-tossed once its area exists gets the record a direct import
// gives it (its body then lies where the base's .bin ends), and leaves the
// ledger; the post of another subtype stays.
TEST(KelpToolDead, RetossGivesTheRecordOfADirectImport) {
  for (bool wwiv5 : {false, true}) {
    SCOPED_TRACE(wwiv5 ? "modern" : "classic");
    MemoryDos direct, dead;
    InstallDeadBbs(direct, true);
    InstallDeadBbs(dead, false);
    if (wwiv5) {
      direct.SetEnv("KELP_WWIV5", "1");
      dead.SetEnv("KELP_WWIV5", "1");
    }
    test::RunIn(direct, "U C:\\TARN");
    test::RunIn(dead, "U C:\\TARN");
    // All three posts must be in the deadmail base and in the ledger, or the comparisons below
    // would start from the wrong input.
    ASSERT_EQ(test::ParseBase(*dead.GetFile("/r/cwd/deadmail.dat"), *dead.GetFile("/r/cwd/deadmail.bin")).size(), 3u);
    const std::string ledger = *dead.GetFile("/r/cwd/deadmail.net");
    const std::vector<test::ParsedPacket> kept = test::ParsePackets(ledger);
    ASSERT_EQ(kept.size(), 3u);

    // Before the area exists: listed, and nothing to re-toss.
    Json list = Json::parse(RunTool(dead, dead, {"--json", "dead", "list", "C:\\TARN"}).out);
    // One group for each subtype: 45 with two posts and 46 with one. Area 0 means that no area
    // takes the subtype.
    ASSERT_EQ(list["groups"].size(), 2u);
    EXPECT_EQ(list["groups"][0]["key"], "subtype 45");
    EXPECT_EQ(list["groups"][0]["count"], 2);
    EXPECT_EQ(list["groups"][0]["titles"], Json::array({"one", "two"}));
    EXPECT_EQ(list["groups"][0]["first"], tool::StampText(1600000000));
    EXPECT_EQ(list["groups"][0]["last"], tool::StampText(1600086400));
    EXPECT_EQ(list["groups"][0]["area"], 0);
    EXPECT_EQ(RunTool(dead, dead, {"dead", "retoss", "C:\\TARN"}).out, "Re-tossed 0 posts; 3 stay in deadmail.net\n");
    // A re-toss that moves nothing leaves the ledger the same to the byte.
    EXPECT_EQ(*dead.GetFile("/r/cwd/deadmail.net"), ledger);

    AddNewArea(dead);
    list = Json::parse(RunTool(dead, dead, {"--json", "dead", "list", "C:\\TARN"}).out);
    EXPECT_EQ(list["groups"][0]["area"], 4);
    EXPECT_EQ(list["groups"][1]["area"], 0);
    // Limited to subtype 45; the later call without a number takes whatever has an area.
    const ToolResult r = RunTool(dead, dead, {"dead", "retoss", "C:\\TARN", "45"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              " 3 / 45   (Post) --> C:\\TARN\\MSGS\\NEWAREA\n"
              " 3 / 45   (Post) --> C:\\TARN\\MSGS\\NEWAREA\n"
              "Re-tossed 2 posts; 1 stay in deadmail.net\n");
    const std::vector<test::ParsedPacket> left = test::ParsePackets(*dead.GetFile("/r/cwd/deadmail.net"));
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].minorType, 46);
    // Neither of these files beside the ledger may be there once the re-toss has ended.
    EXPECT_FALSE(dead.HasFile("/r/cwd/deadmail.chk"));
    EXPECT_FALSE(dead.HasFile("/r/cwd/deadmail.nwt"));
    // The same bases, byte for byte: a fresh base starts at the same place.
    ASSERT_EQ(test::ParseBase(*direct.GetFile(kMsgs + "newarea.dat"), *direct.GetFile(kMsgs + "newarea.bin")).size(), 2u);
    EXPECT_EQ(dead.GetFile(kMsgs + "newarea.dat"), direct.GetFile(kMsgs + "newarea.dat"));
    EXPECT_EQ(dead.GetFile(kMsgs + "newarea.bin"), direct.GetFile(kMsgs + "newarea.bin"));
    // Compares two truth values: the hidden line must be absent in the modern mode and present in
    // the classic one.
    EXPECT_EQ(dead.GetFile(kMsgs + "newarea.bin").value_or("").find("routing") == std::string::npos, wwiv5);
    // Nothing left to do the second time.
    EXPECT_EQ(RunTool(dead, dead, {"dead", "retoss", "C:\\TARN"}).out, "Re-tossed 0 posts; 1 stay in deadmail.net\n");
  }
}

// Killed at any change, a re-toss leaves the bases and the ledger as before
// or as after; the next re-toss (or U) ends as one never stopped.
TEST(KelpToolActKill, RetossKilledAtEveryChange) {
  // U runs while subtype 45 has no area, so the posts are dead first; the area is added only
  // afterwards, which gives the re-toss something to move.
  const auto setUp = [](MemoryDos& dos) {
    InstallDeadBbs(dos, false);
    test::RunIn(dos, "U C:\\TARN");
    AddNewArea(dos);
  };
  const std::vector<std::string> retoss = {"dead", "retoss", "C:\\TARN"};
  MemoryDos before;
  setUp(before);
  MemoryDos reference;
  setUp(reference);
  ASSERT_EQ(RunTool(reference, reference, retoss).status, 0);
  const auto expected = Tree(reference);
  const auto killedAt = [&](MemoryDos& dos, int64_t k) {
    setUp(dos);
    return test::KilledAtChange(dos, k, [&](Dos& faulty) { RunTool(dos, faulty, retoss); });
  };
  // These three have to change together: posts in the base but still in the ledger would be
  // imported twice, and posts in neither would be lost.
  const std::vector<std::string> files = {kMsgs + "newarea.dat", kMsgs + "newarea.bin", "/r/cwd/deadmail.net"};
  const auto state = [&](MemoryDos& dos) {
    std::vector<std::string> s;
    // A missing file reads as empty, so a base not yet created and one created with no bytes count
    // as the same state.
    for (const std::string& f : files) s.push_back(dos.GetFile(f).value_or(""));
    return s;
  };
  int64_t k = 1;
  for (;; ++k) {
    MemoryDos dos;
    if (!killedAt(dos, k)) break;
    SCOPED_TRACE("killed at change " + std::to_string(k));
    // What U or any kelptool that holds the BBS finds: settled first.
    MemoryDos settled;
    // Stopped at the same change as `dos`, which is kept unsettled so that the rerun below has to
    // do the settling itself.
    killedAt(settled, k);
    {
      // Qualified because inside a TEST body plain Run finds the member function of
      // ::testing::Test.
      kelp::Run run(settled);
      tool::LoadBbs(run, "C:\\TARN", false);
      run.writesFiles = true;
      SettleStoppedRetoss(run);
    }
    const std::vector<std::string> s = state(settled);
    // A mixture, such as a grown base beside the old ledger, matches neither state and fails.
    EXPECT_TRUE(s == state(before) || s == state(reference)) << "neither before nor after";
    // Run on the disk as the kill left it; the whole tree must then equal that of the reference,
    // with no working file over.
    ASSERT_EQ(RunTool(dos, dos, retoss).status, 0);
    EXPECT_EQ(Tree(dos), expected);
  }
  std::printf("[ kill     ] kelptool dead retoss: %d kills rerun and checked\n", static_cast<int>(k - 1));
  // At least three kills must have come, or the sweep ended too early to prove much.
  EXPECT_GT(k, 3) << "the sweep reached the batch";
}

}  // namespace
}  // namespace kelp
