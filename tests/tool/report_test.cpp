// kelptool report: the nights of KELP.LOG, from the lines kelp writes now
// and from logs of older releases and hand edits.
#include <gtest/gtest.h>

#include "formats/message_record.h"
#include "formats/net_header.h"
#include "support/in_process.h"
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

// Paths under /r/c are the emulated drive C:, so kNet is the C:\NET that U and B work in, and
// /r/cwd is where the log lies. Case does not matter in lookups: kLog is set in capitals here and
// read back as kelp.log further down.
const std::string kNet = "/r/c/NET/";
const std::string kLog = "/r/cwd/KELP.LOG";

using test::ToolResult;

// Each test gets a new in-memory disk, and the helpers run the tool in process on it. Runs within
// one test share that disk, so a log left by one command is what the next one reads.
class KelpToolReport : public ::testing::Test {
 protected:
  void SetUp() override {
    test::InstallStandardTarn(dos);
    // Both halves of the three bases are emptied, so the only post B can find to send is the one a
    // test adds itself.
    for (const char* b : {"EMAIL", "GENERAL", "HOSTED"}) {
      dos.SetFile(std::string("/r/c/TARN/MSGS/") + b + ".DAT", "");
      dos.SetFile(std::string("/r/c/TARN/MSGS/") + b + ".BIN", "");
    }
    dos.SetEnv("KELP_LOCK_WAIT", "0");
  }
  ToolResult Tool(const std::vector<std::string>& args) {
    return test::CaptureTool(dos, [&] { return tool::RunKelpTool(args, dos); });
  }
  Json ToolJson(std::vector<std::string> args) {
    // The switch goes in front of the command name, giving for example --json report C:\TARN.
    args.insert(args.begin(), "--json");
    const ToolResult r = Tool(args);
    // A bad status does not stop here; the output is still parsed, and text that is no JSON throws
    // and fails the test.
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return Json::parse(r.out);
  }
  MemoryDos dos;
};

// U and B as they run: the night is the evening's date (the fixture's
// clock stands at 03:00), areas named by the table.
TEST_F(KelpToolReport, CountsWhatUAndBLogged) {
  const std::string post = MessageText("t", "A #1 @99", "Mon Jan 07 14:05:33 1991", "x\r\n");
  // Two posts go to subtype 10, which the table knows as GENERAL, and one to 45, which has no area
  // and ends in deadmail.
  dos.SetFile(kNet + "LOCAL.NET", Packet(Hdr(kPost, 10), {}, post) + Packet(Hdr(kPost, 10), {}, post) +
                                      Packet(Hdr(kPost, 45), {}, post));
  ASSERT_EQ(test::RunIn(dos, "U C:\\TARN").status, 0);
  std::string dat, bin;
  MessageRecord r;
  r.title = FitField("local", 64);
  r.originSystem = 1;
  test::AppendMessage(dat, bin, r, "body\r\n");
  dos.SetFile("/r/c/TARN/MSGS/HOSTED.DAT", dat);
  dos.SetFile("/r/c/TARN/MSGS/HOSTED.BIN", bin);
  // HOSTED is subtype 23 in the expected report, and this is the file for that number, naming node
  // 5 as the one to send to.
  dos.SetFile(kNet + "N23.NET", "5\r\n");
  test::RunIn(dos, "B C:\\TARN");
  // Checks the wording U really logs, so that a changed message fails here and not as a puzzling
  // count below.
  ASSERT_NE(dos.GetFile("/r/cwd/kelp.log").value_or("").find("Deadmail: subtype 45 x1"), std::string::npos);

  const Json j = ToolJson({"report", "C:\\TARN"});
  // Both runs carry the clock's 03:00 on 23 December, so they fall together into the night of the
  // 22nd.
  ASSERT_EQ(j["nights"].size(), 1u) << j.dump(1);
  const Json& n = j["nights"][0];
  EXPECT_EQ(n["night"], "2026-12-22");
  EXPECT_EQ(n["runs"], 2);
  // The post filed in deadmail is imported too.
  EXPECT_EQ(n["in"]["local"], 3);
  // Arriving posts are logged by subtype and outgoing ones by base path, so each list has its own
  // key and the area table supplies the rest.
  EXPECT_EQ(n["in"]["areas"], Json::parse(R"([{"subtype":10,"count":2,"area":"GENERAL"}])"));
  EXPECT_EQ(n["out"]["sent"], 1);
  EXPECT_EQ(n["out"]["areas"],
            Json::parse(R"([{"base":"C:\\TARN\\MSGS\\HOSTED","count":1,"area":"HOSTED","subtype":23}])"));
  EXPECT_EQ(n["deadmail"], Json::parse(R"({"count":1,"by":[{"what":"subtype 45","count":1}]})"));
  EXPECT_EQ(n["otherLines"], 0) << "every line U and B write is recognised";
}

// A log of many releases: two-digit years, LF alone, an end-of-file mark,
// lines before any header, lines no release explained, nights out of order.
const char kOldLog[] =
    "left over from a rotation\r\n"
    "*garbage\r\n"
    "*03-01-97 22:15:00\n"
    "Subtype 10 4\n"
    "Mail Received: Local 4 Sent 1 Halcyon Email Routed 2\n"
    "E-mail to unknown user 99 from 1234 kept for user 99 x2\n"
    "... and 3 more e-mail to unknown users\n"
    "Deadmail: subtype 45 x3, tag FOO x1, others x2\n"
    " \n"
    "something a hand editor wrote\n"
    "*03-02-1997 01:10:09\r\n"
    "Call to 5 failed after 3 attempts\r\n"
    "NETWORK ended with status 1\r\n"
    "Stopped: Disk full (write C:\\TARN\\MSGS\\GENERAL.DAT)\r\n"
    "*02-27-1997 23:00:00\r\n"
    "C:\\TARN\\MSGS\\GENERAL 7\r\n"
    "Mail Sent: 7\r\n"
    "Answering WWIVnet call\r\n"
    "KELP ended by signal 9\r\n"
    "\x1A";

TEST_F(KelpToolReport, ReadsOlderAndEditedLogsTolerantly) {
  dos.SetFile(kLog, kOldLog);
  const ToolResult r = Tool({"report", "C:\\TARN"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The nights come out sorted although the log has the oldest last. The header of 2 March at
  // 01:10 joins 1 March at 22:15, hence two runs. E-mail 7 is 2 routed plus 2 and 3 to unknown
  // users; Dead 6 is 3 + 1 + 2. The transfer program's failure has its own line and stays out of
  // Calls failed, and the 7 sent on 27 February is not added to the same 7 listed by area.
  EXPECT_EQ(r.out,
            "Night       Runs  In  Out  E-mail  Dead  Calls failed  Stops\n"
            "1997-02-27     1   0    7       0     0             0      1\n"
            "    out  GENERAL (subtype 10): 7\n"
            "    call answered: 1\n"
            "    stop 23:00:00 KELP ended by signal 9\n"
            "1997-03-01     2   4    0       7     6             1      1\n"
            "    in   GENERAL (subtype 10): 4\n"
            "    in   passed on to other nodes: 1\n"
            "    mail e-mail routed: 2\n"
            "    mail e-mail to unknown users: 5\n"
            "    dead subtype 45: 3\n"
            "    dead tag FOO: 1\n"
            "    dead others: 2\n"
            "    call Call to 5 failed after 3 attempts\n"
            "    call transfer program failed: 1 attempts\n"
            "    stop 01:10:09 Stopped: Disk full (write C:\\TARN\\MSGS\\GENERAL.DAT)\n"
            "2 lines before the first run's header were not counted\n");
  const Json j = ToolJson({"report", "C:\\TARN"});
  // Only the hand editor's line counts; the line holding a single space does not.
  EXPECT_EQ(j["nights"][1]["otherLines"], 1);
  // The second of these starts with a star but has no date, so it opens no run.
  EXPECT_EQ(j["linesBeforeFirstRun"], 2);
}

TEST_F(KelpToolReport, SinceAndWhatItRefuses) {
  dos.SetFile(kLog, kOldLog);
  // The limit is inclusive and compares nights, not the dates in the headers.
  const Json j = ToolJson({"report", "C:\\TARN", "--since", "1997-03-01"});
  ASSERT_EQ(j["nights"].size(), 1u);
  EXPECT_EQ(j["nights"][0]["night"], "1997-03-01");
  // With nothing left to show, a sentence replaces the table.
  EXPECT_EQ(Tool({"report", "C:\\TARN", "--since", "1998-01-01"}).out, "No runs in the log since 1998-01-01.\n");

  const ToolResult bad = Tool({"report", "C:\\TARN", "--since", "March"});
  EXPECT_EQ(bad.status, tool::kToolUsage);
  EXPECT_EQ(bad.err, "kelptool: --since March is no date YYYY-MM-DD\n");
  // The log has to go only now, since the checks above need it.
  dos.RemoveFile(kLog);
  const ToolResult none = Tool({"report", "C:\\TARN"});
  EXPECT_EQ(none.status, tool::kToolFailed);
  EXPECT_NE(none.err.find("no KELP.LOG"), std::string::npos) << none.err;
}

// Without a loadable area table the log is still reported, unnamed.
TEST_F(KelpToolReport, ReportsWithoutTheAreaTable) {
  dos.SetFile(kLog, kOldLog);
  dos.RemoveFile("/r/c/TARN/DATABASE.CFG");
  const Json j = ToolJson({"report", "C:\\TARN"});
  EXPECT_NE(j["areaTable"].get<std::string>().find("not loaded"), std::string::npos);
  // The whole object is compared, so this also proves that area and subtype are left out, not
  // filled with a guess.
  EXPECT_EQ(j["nights"][0]["out"]["areas"][0], Json::parse(R"({"base":"C:\\TARN\\MSGS\\GENERAL","count":7})"));
}

TEST_F(KelpToolReport, HtmlIsOneSelfContainedPage) {
  // The added header directly follows the old end-of-file mark, so reading has to go on past that
  // mark. At 02:00 on 5 March it belongs to the night of the 4th, the third one.
  dos.SetFile(kLog, std::string(kOldLog) + "*03-05-1997 02:00:00\r\nHand-off stopped after 10 rounds\r\n");
  ASSERT_EQ(Tool({"report", "C:\\TARN", "--html", "/r/cwd/Nights.html"}).status, 0);
  const std::string page = dos.GetFile("/r/cwd/nights.html").value_or("");
  ASSERT_FALSE(page.empty());
  // No temporary file may stay beside the finished page.
  EXPECT_FALSE(dos.HasFile("/r/cwd/nights.html.tmp"));
  EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
  EXPECT_NE(page.find("<svg"), std::string::npos);
  // Two bars a night, three nights.
  size_t bars = 0;
  // Counts every rect in the page, so a background or legend drawn with one would break the sum of
  // 3 x 2.
  for (size_t at = page.find("<rect"); at != std::string::npos; at = page.find("<rect", at + 1)) ++bars;
  EXPECT_EQ(bars, 6u);
  for (const char* outside : {"<script", "src=", "href=", "<link", "@import"})
    EXPECT_EQ(page.find(outside), std::string::npos) << outside;
  // Log text is escaped.
  EXPECT_NE(page.find("C:\\TARN\\MSGS\\GENERAL"), std::string::npos);
  // A log with markup characters replaces the old one, and the second run has to overwrite the
  // page already there.
  dos.SetFile(kLog, "*03-05-1997 02:00:00\r\nStopped: <b>&\r\n");
  ASSERT_EQ(Tool({"report", "C:\\TARN", "--html", "/r/cwd/nights.html"}).status, 0);
  EXPECT_NE(dos.GetFile("/r/cwd/nights.html")->find("Stopped: &lt;b&gt;&amp;"), std::string::npos);
}

}  // namespace
}  // namespace kelp
