// Command U in-process: the walk, routing, import fields, redistribution,
// closing steps and hand-off, on a MemoryDos TARN.
#include "inbound/local_window.h"
#include "inbound/unbundle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "formats/message_record.h"
#include "platform/dos_path.h"
#include "platform/faulty_dos.h"
#include "platform/forwarding_dos.h"
#include "support/in_process.h"
#include "support/kill_at.h"
#include "support/packets.h"
#include "support/tarn_fixture.h"

namespace kelp {
namespace {

using test::Field;
using test::Hdr;
using test::MessageText;
using test::Packet;
using test::ParseBase;
using test::ParsePackets;

const char* kNet = "/r/c/NET/";
const char* kMsgs = "/r/c/TARN/MSGS/";
// The import cuts this line in two: "Mon Jan 07 1991 " becomes the date text and "14:05" the time,
// with the seconds dropped.
const std::string kDate = "Mon Jan 07 14:05:33 1991";

// Each test fills `dos`, writes LOCAL.NET with SetLocal, runs the command with Run, and then reads
// the result through Base (parsed records), File (raw bytes) or Walk (console). All state lives in
// `dos`, so a second Run in the same test goes on from what the first one left.
class Unbundle : public ::testing::Test {
 protected:
  // Starting from a new MemoryDos drops files, environment and the list of programs run. Tests
  // with a table of cases call this again for each case. BIG is added for the highest subtype a
  // 16-bit field can hold.
  void SetUp() override {
    dos = MemoryDos();
    test::TarnSetup setup = test::StandardTarnSetup();
    setup.bases.push_back({"BIG", 65535, 0});
    test::InstallStandardTarn(dos, setup);
  }
  // Replaces the whole file. `dir` is the directory of the network the run serves, so a run with
  // /LINK needs /r/c/LINK/ here.
  void SetLocal(const std::string& bytes, const char* dir = "/r/c/NET/") {
    dos.SetFile(std::string(dir) + "LOCAL.NET", bytes);
  }
  // A missing file reads as empty and gives no records, so a base that was never written shows up
  // as a size of 0 instead of stopping the test.
  std::vector<test::ParsedRecord> Base(const std::string& name) {
    return ParseBase(dos.GetFile(kMsgs + name + ".dat").value_or(""),
                     dos.GetFile(kMsgs + name + ".bin").value_or(""));
  }
  // The marker keeps a missing file apart from one that was created empty; several tests expect
  // exactly "".
  std::string File(const std::string& path) { return dos.GetFile(path).value_or("<missing>"); }
  test::RunResult Run(const std::string& tail = "U C:\\TARN") { return test::RunIn(dos, tail); }
  // The console after the banner and mode line.
  std::string Walk(const test::RunResult& r) {
    // The search for the blank line starts at the mode line, so an earlier blank line in the
    // banner does not count. The two characters skipped are the line ends themselves, and the text
    // starts with the blank that opens the first walk line.
    size_t at = r.console.find("\n\n", r.console.find(" Mode @"));
    return r.console.substr(at + 2);
  }
  MemoryDos dos;
};

// A run without mail still has its closing steps: the totals line, a 76-byte statistics file of
// zeros and the log entry. The packet files it opens on the way must be gone again, and with
// nothing to hand off no program is started.
TEST_F(Unbundle, EmptyLocalNetStillClosesTheRun) {
  auto r = Run();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Walk(r), " 0 mail received by TARN.\n");
  EXPECT_EQ(File("/r/cwd/kelp.log"),
            "*12-23-2026 03:00:00\r\nMail Received: Local 0 Sent 0 Halcyon Email Routed 0\r\n \r\n");
  EXPECT_EQ(File("/r/c/TARN/DATA/stattarn.dat"), std::string(76, '\0'));
  EXPECT_FALSE(dos.HasFile("/r/c/NET/local.net"));
  EXPECT_FALSE(dos.HasFile("/r/c/NET/p1.net")) << "empty files probed away";
  EXPECT_FALSE(dos.HasFile("/r/c/NET/lo.net"));
  EXPECT_TRUE(dos.ProgramsRun().empty());
}

// The closing's lines go to the log as every line does: from an end-of-file
// mark in its last 128 bytes, over what follows it.
TEST_F(Unbundle, TotalsLinesGoFromTheLogsEndMark) {
  const std::string totals = "*12-23-2026 03:00:00\r\nMail Received: Local 0 Sent 0 Halcyon Email Routed 0\r\n \r\n";
  // The mark is at byte 5 of 306, and the last 128 bytes start at byte 178, so it is out of reach
  // and the totals go to the very end. In the 106-byte case the mark is within reach, and the
  // totals overwrite from byte 5.
  const std::string far = "old\r\n\x1A" + std::string(300, 'j');
  const std::pair<std::string, std::string> cases[] = {
      {"old\r\n\x1A", "old\r\n" + totals},
      {"old\r\n\x1A" + std::string(100, 'j'), "old\r\n" + totals},
      {far, far + totals},
  };
  for (const auto& [before, after] : cases) {
    SetUp();
    dos.SetFile("/r/cwd/kelp.log", before);
    ASSERT_EQ(Run().status, 0);
    EXPECT_EQ(File("/r/cwd/kelp.log"), after) << before.size() << " bytes before";
  }
}

TEST_F(Unbundle, ImportsTheWorkedEmailExample) {
  // The arguments after the subtype are the receiving system and user, then the sending system and
  // user. 1234 is this node's own number, so the mail is from user 7 to user 5 of the same node.
  NetHeader h = Hdr(kEmail, 0, 1234, 5, 1234, 7);
  SetLocal(Packet(h, {}, MessageText("Hi", "JOE SMITH #7 @1234", kDate, "Hello\r\nthere")));
  auto r = Run();
  EXPECT_EQ(Walk(r), " 2 / 0   (Email) --> C:\\TARN\\MSGS\\EMAIL\n 1 mail received by TARN.\n");
  auto recs = Base("email");
  ASSERT_EQ(recs.size(), 1u);
  const MessageRecord& m = recs[0].rec;
  EXPECT_EQ(m.authorUser, 7);
  EXPECT_EQ(m.addresseeUser, 5);
  // The name runs up to the # and keeps the blank before it; Field then pads it to the record's 16
  // characters.
  EXPECT_EQ(m.authorName, Field("JOE SMITH ", 16));
  EXPECT_EQ(m.addresseeName, "Jane Doe        ");
  // On this network node 1234 is stored as 11234, that is 10000 more, while our own node as the
  // destination is stored as 1. The /LINK test has -1234 for the same sender.
  EXPECT_EQ(m.originSystem, 11234);
  EXPECT_EQ(m.destSystem, 1);
  EXPECT_EQ(m.originLabel, Field("WWIVnet @1234", 16));
  // The NUL that ends the title in the packet is stored too, and the blanks follow it. The length
  // given to the string constructor is what keeps that NUL in the expected value.
  EXPECT_EQ(m.title, Field(std::string("Hi\0", 3), 64));
  EXPECT_EQ(m.forwardedMark, 0);
  EXPECT_EQ(m.dateText, "Mon Jan 07 1991 ");
  EXPECT_EQ(m.timeText, "14:05");
  EXPECT_EQ(m.sentFlags, 2);
  EXPECT_EQ(m.textPos, 1);
  EXPECT_EQ(recs[0].body, "\nHello\r\nthere") << "body starts with the LF after the date line's CR";
  // One imported e-mail turns the bytes at 68 and 72 into 1, low byte first. Comparing to the end
  // of the file also holds its size at 76.
  EXPECT_EQ(File("/r/c/TARN/DATA/stattarn.dat").substr(60),
            std::string("\0\0\0\0\0\0\0\0\x01\0\0\0\x01\0\0\0", 16));
}

TEST_F(Unbundle, WwivLinkModeNumbersAndMarksByItsNetwork) {
  // On this network our own node is 77, so the mail is still for us and user 5's name is looked
  // up. The sender has the same number as in the worked example, so the differing origin and flags
  // come from the network alone.
  NetHeader h = Hdr(kEmail, 0, 77, 5, 1234, 7);
  SetLocal(Packet(h, {}, MessageText("Hi", "JOE #7 @1234", kDate, "x")), "/r/c/LINK/");
  auto r = Run("U C:\\TARN /LINK");
  EXPECT_EQ(r.status, 0);
  auto recs = Base("email");
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].rec.originSystem, -1234);
  EXPECT_EQ(recs[0].rec.originLabel, Field("WWIVLink @1234", 16));
  EXPECT_EQ(recs[0].rec.sentFlags, 4);
  EXPECT_EQ(recs[0].rec.addresseeName, "Jane Doe        ");
}

// Each import starts from a fresh record: what an e-mail to us set (the
// addressee, our system, "Net Analysis") is not left in the next message,
// and a negative sending node shows its digits only.
TEST_F(Unbundle, EachImportStartsFromAFreshRecord) {
  // Both packets are in one LOCAL.NET, so they pass through the same run one after the other. The
  // first fills the fields that the second must show blank or 0.
  SetLocal(Packet(Hdr(kEmail, 0, 1234, 5, 1234, -1), {}, MessageText("Hi", "sysop", kDate, "x")) +
           Packet(Hdr(kPost, 10, 0, 0, -3, 7), {}, MessageText("T", "  ann @3", "", "")));
  Run();
  ASSERT_EQ(Base("email").size(), 1u);
  auto recs = Base("general");
  ASSERT_EQ(recs.size(), 1u);
  const MessageRecord& m = recs[0].rec;
  EXPECT_EQ(m.addresseeUser, 0);
  EXPECT_EQ(m.destSystem, 0);
  EXPECT_EQ(m.addresseeName, std::string(16, ' '));
  EXPECT_EQ(m.authorName, Field("ann ", 16));
  EXPECT_EQ(m.originLabel, Field("WWIVnet @3", 16));
  EXPECT_EQ(m.dateText, std::string(16, ' ')) << "no date line";
  EXPECT_EQ(m.timeText, std::string(5, ' '));
}

// The origin label names the sending node as its network numbers it: in
// the WWIV 5 mode node 40000 (the 16-bit field's -25536) is "@40000"; the
// legacy mode keeps the digits of the signed number.
TEST_F(Unbundle, OriginLabelNamesTheNodeAsItsNetworkNumbersIt) {
  for (const bool wwiv5 : {false, true}) {
    SCOPED_TRACE(wwiv5 ? "WWIV 5" : "legacy");
    dos.SetEnv("KELP_WWIV5", wwiv5 ? "1" : "");
    // This loop does not call SetUp, so the base of the first pass has to go; otherwise the second
    // pass would find two records.
    dos.RemoveFile("/r/c/TARN/MSGS/email.dat");
    dos.RemoveFile("/r/c/TARN/MSGS/email.bin");
    SetLocal(Packet(Hdr(kEmail, 0, 1234, 5, -25536, 7), {}, MessageText("Hi", "JOE #7 @40000", kDate, "x")));
    ASSERT_EQ(Run().status, 0);
    auto recs = Base("email");
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].rec.originLabel, Field(wwiv5 ? "WWIVnet @40000" : "WWIVnet @25536", 16));
  }
}

// Two areas of the table that name one message base (in letters of either
// case) share it: their messages follow each other in its files instead of
// being written over each other.
TEST_F(Unbundle, AreasNamingOneBaseShareIt) {
  test::TarnSetup setup;
  setup.bases = {{"EMAIL", 0, 0}, {"GENERAL", 10, 0}, {"general", 11, 0}};
  test::InstallTarn(dos, setup);
  std::string local;
  // The subtypes alternate 10, 11, 10, 11, so each message goes to the shared base through the
  // other area than the one before. The bodies are 10 to 13 characters long, so a text position
  // taken from the wrong area's count would show in the bodies.
  for (int i = 0; i < 4; ++i)
    local += Packet(Hdr(kPost, i % 2 ? 11 : 10, 0, 0, 99), {},
                    MessageText("t" + std::to_string(i), "ANN #7 @99", kDate, std::string(10 + i, 'a' + i)));
  SetLocal(local);
  ASSERT_EQ(Run().status, 0);
  auto recs = Base("general");
  ASSERT_EQ(recs.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(recs[static_cast<size_t>(i)].rec.title.substr(0, 3), "t" + std::to_string(i) + std::string(1, '\0'));
    EXPECT_EQ(recs[static_cast<size_t>(i)].body, "\n" + std::string(10 + i, 'a' + i));
  }
}

// A post goes to the first area of its subtype; a subtype no area has
// sends it to deadmail.
TEST_F(Unbundle, PostsGoToTheFirstAreaOfTheirSubtype) {
  test::TarnSetup setup;
  // Subtype 10 stands twice and GENERAL comes first. The post of subtype 8 lies between 7 and 10,
  // so it must go to deadmail and not to the nearest area.
  setup.bases = {{"EMAIL", 0, 0}, {"OTHER", 7, 0}, {"GENERAL", 10, 0}, {"SECOND", 10, 0}};
  test::InstallTarn(dos, setup);
  SetLocal(Packet(Hdr(kPost, 10, 0, 0, 99), {}, MessageText("a", "ANN #7 @99", kDate, "x")) +
           Packet(Hdr(kPost, 8, 0, 0, 99), {}, MessageText("b", "ANN #7 @99", kDate, "y")));
  ASSERT_EQ(Run().status, 0);
  EXPECT_EQ(Base("general").size(), 1u);
  EXPECT_EQ(Base("second").size(), 0u);
  EXPECT_EQ(Base("other").size(), 0u);
  EXPECT_EQ(ParseBase(File("/r/cwd/deadmail.dat"), File("/r/cwd/deadmail.bin")).size(), 1u);
}

// Packets a little larger than the walk's window, whose body or
// text alone would fit it, after packets the window holds: every part of
// them is read past the window, which stays where the batch's views are.
TEST_F(Unbundle, PacketsJustOverTheWindowComeWhole) {
  // Gives the pre-post below one subscriber, so its large text has to be copied to p1.net as well
  // as imported.
  dos.SetFile(std::string(kNet) + "N23.NET", "12\r\n");
  const size_t kText = kLocalWindow + 10;
  // The filler is the wanted length less that of the title, sender and date lines, so the whole
  // text comes to exactly kLocalWindow + 10 bytes.
  const std::string big(kText - MessageText("B", "ANN #7 @99", kDate, "").size(), 'b');
  const std::string pre(kText - MessageText("Q", "ANN #7 @99", kDate, "").size(), 'q');
  SetLocal(Packet(Hdr(kPost, 10, 0, 0, 99), {}, MessageText("a", "ANN #7 @99", kDate, "small")) +
           Packet(Hdr(kPost, 10, 0, 0, 99), {}, MessageText("B", "ANN #7 @99", kDate, big)) +
           Packet(Hdr(kPost, 10, 0, 0, 99), {}, MessageText("c", "ANN #7 @99", kDate, "after")) +
           Packet(Hdr(kPrePost, 23, 1234, 0, 99), {}, MessageText("Q", "ANN #7 @99", kDate, pre)));
  auto r = Run();
  ASSERT_EQ(r.status, 0) << r.console.substr(r.console.size() - std::min<size_t>(r.console.size(), 300));
  auto general = Base("general");
  ASSERT_EQ(general.size(), 3u);
  EXPECT_EQ(general[0].body, "\nsmall");
  EXPECT_EQ(general[1].body, "\n" + big);
  EXPECT_EQ(general[2].body, "\nafter");
  auto hosted = Base("hosted");
  ASSERT_EQ(hosted.size(), 1u);
  EXPECT_EQ(hosted[0].body, "\n" + pre);
  auto p1 = ParsePackets(File("/r/c/NET/p1.net"));
  // One packet for the one subscriber, node 12, with the text whole. The copy and the import in
  // HOSTED are both read from the same oversized text.
  ASSERT_EQ(p1.size(), 1u);
  EXPECT_EQ(p1[0].text, MessageText("Q", "ANN #7 @99", kDate, pre));
}

TEST_F(Unbundle, AuthorNameRules) {
  struct Case {
    std::string text;
    int16_t fromUser;
    std::string name;
    const char* why;
  };
  // In the second case the # found is the one in the body, so the name would run on past the
  // sender line; cut to 16 characters it is the 13 of "joe smith @99", then CR, LF and the M of
  // "Mon". In the last case there is no title to skip, and the 16 characters before the # come
  // from the start of the text.
  const Case cases[] = {
      {MessageText("T", "  joe smith @99", kDate, "b"), 7, "joe smith ", "no #: first letter to the @"},
      {MessageText("T", "joe smith @99", kDate, "see #5"), 7, "joe smith @99\r\nM", "no # in the sender line: up to the body's #"},
      {MessageText("T", "sysop", kDate, "b"), -1, "Net Analysis", "user -1 without #"},
      {MessageText("T", "NC #1 @1", kDate, "b"), -1, "NC ", "user -1 with a #"},
      {"no title at all #3\r\n" + kDate + "\r\nb", 7, "no title at all ", "no NUL: the whole text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    SetUp();
    dos.RemoveFile(std::string(kMsgs) + "general.dat");
    dos.RemoveFile(std::string(kMsgs) + "general.bin");
    SetLocal(Packet(Hdr(kPost, 10, 0, 0, 99, c.fromUser), {}, c.text));
    Run();
    auto recs = Base("general");
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].rec.authorName, Field(c.name, 16));
    // Mail from user -1 is given to user 1 of this node, even when it is a post whose header names
    // no addressee.
    if (c.fromUser == -1) {
      EXPECT_EQ(recs[0].rec.addresseeUser, 1);
      EXPECT_EQ(recs[0].rec.destSystem, 1);
    }
  }
}

TEST_F(Unbundle, TitlesAndDateLines) {
  // The length of 2 keeps the NUL that ends the title; a plain literal would stop before it and
  // the text would have no title.
  std::string noCr = std::string("T\0", 2) + "name #1 @2 no line end";
  SetLocal(Packet(Hdr(kPost, 10), {}, MessageText("Five5", "A #1 @2", kDate, "body")) +
           Packet(Hdr(kPost, 10), {}, noCr));
  Run();
  auto recs = Base("general");
  ASSERT_EQ(recs.size(), 2u);
  // Five characters, the NUL and 58 blanks make the 64 of the title field.
  EXPECT_EQ(recs[0].rec.title, std::string("Five5") + '\0' + std::string(58, ' '));
  EXPECT_EQ(recs[0].body, "\nbody");
  // No CR at all: the date stays blank and the rest from character 2 is body.
  EXPECT_EQ(recs[1].rec.dateText, Field(" ", 16));
  EXPECT_EQ(recs[1].rec.timeText, Field("", 5));
  // What follows the title is "name #1 ...", and the body starts at its second character, so just
  // the "n" is lost.
  EXPECT_EQ(recs[1].body, "ame #1 @2 no line end");
}

TEST_F(Unbundle, GatewayAddresses) {
  struct Case {
    std::string body;
    int32_t user;
    int16_t system;
    bool routed;
  };
  // The address is read from *** to the number after the @. A part without digits gives 1 (&), as
  // do the user 12000 and the system 9E99, while 12.5 gives 12. If the stars or the @ after them
  // are missing, the mail stays with user 2 of this node, stored as system 1.
  const Case cases[] = {
      {"hi ***15@23 please", 15, 23, true},
      {"***&@&", 1, 1, true},
      {"***12000@5", 1, 5, true},
      {"***12.5@7", 12, 7, true},
      {"***3@9E99", 3, 1, true},
      {"*** no at", 2, 1, false},
      {"no stars @ all", 2, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    SetUp();
    dos.RemoveFile(std::string(kMsgs) + "email.dat");
    dos.RemoveFile(std::string(kMsgs) + "email.bin");
    dos.RemoveFile("/r/cwd/kelp.log");
    SetLocal(Packet(Hdr(kEmail, 0, 1234, 2), {}, MessageText("T", "A #1 @99", kDate, c.body)));
    Run();
    auto recs = Base("email");
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].rec.addresseeUser, c.user);
    EXPECT_EQ(recs[0].rec.destSystem, c.system);
    // A re-addressed mail gets a blank addressee name, since the user is one of another system. A
    // mail that stays here takes user 2's name from the user file, whose filler is the letter u.
    EXPECT_EQ(recs[0].rec.addresseeName, c.routed ? Field("", 16) : std::string(16, 'u'));
    EXPECT_NE(File("/r/cwd/kelp.log").find(c.routed ? "Routed 1" : "Routed 0"), std::string::npos);
  }
}

TEST_F(Unbundle, AddresseeNameLimits) {
  // User 0 and a user beyond the end of userfile.dat give blanks; a name cut
  // by the end of the file is padded with blanks.
  dos.SetFile("/r/c/TARN/DATA/USERFILE.DAT", std::string(370 + 20, 'n'));
  // Records are 370 bytes long and the name starts 16 bytes into each. User 2's record starts at
  // 370 and its name at 386, and the file ends at 390, so four letters are left. User 9's record
  // would start past the end.
  SetLocal(Packet(Hdr(kEmail, 0, 1234, 0), {}, MessageText("T", "A #1 @9", kDate, "b")) +
           Packet(Hdr(kEmail, 0, 1234, 9), {}, MessageText("T", "A #1 @9", kDate, "b")) +
           Packet(Hdr(kEmail, 0, 1234, 2), {}, MessageText("T", "A #1 @9", kDate, "b")));
  Run();
  auto recs = Base("email");
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_EQ(recs[0].rec.addresseeName, Field("", 16));
  EXPECT_EQ(recs[1].rec.addresseeName, Field("", 16));
  EXPECT_EQ(recs[2].rec.addresseeName, "nnnn            ");
}

// A missing user file does not stop the run: it is created with no bytes, the lookup finds no
// record in it, and the mail is imported with a blank name.
TEST_F(Unbundle, MissingUserFileIsCreatedEmpty) {
  dos.RemoveFile("/r/c/TARN/DATA/USERFILE.DAT");
  SetLocal(Packet(Hdr(kEmail, 0, 1234, 5), {}, MessageText("T", "A #1 @9", kDate, "b")));
  Run();
  EXPECT_EQ(File("/r/c/TARN/DATA/userfile.dat"), "");
  EXPECT_EQ(Base("email")[0].rec.addresseeName, Field("", 16));
}

// Subtypes 0 and 65535 are ordinary values here: a post of subtype 0 goes to EMAIL, whose area has
// that subtype, and 65535 goes to BIG. 4242 matches no area, so its message goes to the deadmail
// files in the current directory.
TEST_F(Unbundle, AreaMatchingAndDeadmail) {
  SetLocal(Packet(Hdr(kPost, 10), {}, MessageText("a", "A #1 @9", kDate, "1")) +
           Packet(Hdr(kPost, 65535), {}, MessageText("b", "A #1 @9", kDate, "2")) +
           Packet(Hdr(kPost, 0), {}, MessageText("c", "A #1 @9", kDate, "3")) +
           Packet(Hdr(kPost, 4242), {}, MessageText("d", "A #1 @9", kDate, "4")));
  auto r = Run();
  EXPECT_EQ(Walk(r),
            " 3 / 10   (Post) --> C:\\TARN\\MSGS\\GENERAL\n"
            " 3 / 65535   (Post) --> C:\\TARN\\MSGS\\BIG\n"
            " 3 / 0   (Post) --> C:\\TARN\\MSGS\\EMAIL\n"
            " 3 / 4242   (Post) --> deadmail\n"
            " 4 mail received by TARN.\n");
  EXPECT_EQ(Base("general").size(), 1u);
  EXPECT_EQ(Base("big").size(), 1u);
  EXPECT_EQ(Base("email").size(), 1u);
  auto dead = ParseBase(File("/r/cwd/deadmail.dat"), File("/r/cwd/deadmail.bin"));
  ASSERT_EQ(dead.size(), 1u);
  EXPECT_EQ(dead[0].body, "\n4");
  std::string log = File("/r/cwd/kelp.log");
  // The subtype lines do not follow the order of the packets, which came as 10, 65535, 0. The post
  // in deadmail has no subtype line but is part of the 4 received.
  EXPECT_NE(log.find("Subtype 0 1\r\nSubtype 10 1\r\nSubtype 65535 1\r\nMail Received: Local 4"), std::string::npos) << log;
}

// The closing lines after the totals line, up to the one-blank line.
std::string OddityLines(const std::string& log) {
  // Searches from the end, so with several runs in one log the lines of the last run are returned.
  const size_t totals = log.rfind("Mail Received: Local");
  if (totals == std::string::npos) return "<no totals>";
  const size_t from = log.find("\r\n", totals) + 2;
  // The line of one blank closes a run's entry. When it follows the totals line directly the
  // result is an empty string, which the cases without oddities expect; a log without totals gives
  // the marker above instead.
  return log.substr(from, log.find(" \r\n", from) - from);
}

TEST_F(Unbundle, ClosingLinesCountDeadmailBySubtypeInTheOrderFirstSeen) {
  auto post = [](uint16_t minor, uint16_t type = kPost) {
    return Packet(Hdr(type, minor), {}, MessageText("p", "A #1 @9", kDate, "b"));
  };
  // Subtype 45 comes three times, the last time as a pre-post, and both types count together. It
  // leads the line because it was seen first, not because it has the most. Five of the six go to
  // deadmail, and subtype 10 goes to its area.
  SetLocal(post(45) + post(10) + post(7) + post(45) + post(45, kPrePost) + post(4242));
  Run();
  const std::string log = File("/r/cwd/kelp.log");
  EXPECT_NE(log.find("\r\nSubtype 10 1\r\nMail Received: Local 6 Sent 0 Halcyon Email Routed 0\r\n"
                     "Deadmail: subtype 45 x3, subtype 7 x1, subtype 4242 x1\r\n \r\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(ParseBase(File("/r/cwd/deadmail.dat"), File("/r/cwd/deadmail.bin")).size(), 5u);
}

// With KELP_DEADMAIL_LEDGER=1 each post filed in deadmail is also kept as
// it came in deadmail.net; nothing else of the run differs from one without.
TEST_F(Unbundle, DeadmailLedgerKeepsTheDeadPacketsAsTheyCame) {
  const std::string dead1 = Packet(Hdr(kPost, 45), {}, MessageText("p", "A #1 @9", kDate, "b"));
  const std::string dead2 = Packet(Hdr(kPrePost, 7, 1234), {}, MessageText("q", "A #1 @9", kDate, "c"));
  // The two dead packets, a post and a pre-post, stand apart with live ones between and after
  // them, so the ledger has to pick them out and keep their order.
  const std::string local =
      dead1 + Packet(Hdr(kPost, 10), {}, MessageText("g", "A #1 @9", kDate, "d")) + dead2 +
      Packet(Hdr(kEmail, 0, 1234, 1), {}, MessageText("e", "A #1 @9", kDate, "e"));
  // Copied before LOCAL.NET and the setting are in place, so the two systems differ in nothing but
  // KELP_DEADMAIL_LEDGER when they run.
  MemoryDos plain = dos;
  SetLocal(local);
  plain.SetFile("/r/c/NET/LOCAL.NET", local);
  dos.SetEnv("KELP_DEADMAIL_LEDGER", "1");
  const test::RunResult kept = Run();
  const test::RunResult without = test::RunIn(plain, "U C:\\TARN");
  EXPECT_EQ(File("/r/cwd/deadmail.net"), dead1 + dead2);
  EXPECT_FALSE(plain.HasFile("/r/cwd/deadmail.net"));
  EXPECT_EQ(kept.console, without.console);
  EXPECT_EQ(kept.status, without.status);
  // With the ledger itself taken away, both systems must hold the same files with the same bytes.
  // Comparing the two name lists as well finds a file that only the run with the ledger made.
  dos.RemoveFile("/r/cwd/deadmail.net");
  for (const std::string& f : plain.Files()) EXPECT_EQ(dos.GetFile(f), plain.GetFile(f)) << f;
  EXPECT_EQ(dos.Files(), plain.Files());
}

// E-mail to this node for a user that userfile.dat (six users here) holds
// no record of: kept for that user, or given to the one it went to.
TEST_F(Unbundle, ClosingLinesNameEmailForUnknownUsers) {
  struct Case {
    const char* what;
    NetHeader h;
    std::string body;
    int64_t userFileBytes;  // -1: the standard six users
    std::string lines;
  };
  const NetHeader analysis = Hdr(kEmail, 0, 1234, 99, 77, -1);
  // User 6's record starts at 5 * 370 = 1850 and its name fills bytes 16 to 31 of it. With 20
  // bytes of the record the name is cut and the user counts as unknown; with 32 it is whole and no
  // line is written. A file of 370 bytes holds user 1 alone, so user 2 is unknown unless the
  // gateway address sends the mail elsewhere.
  const std::vector<Case> cases = {
      {"a user on file", Hdr(kEmail, 0, 1234, 5, 77), "b", -1, ""},
      {"past the file", Hdr(kEmail, 0, 1234, 99, 77), "b", -1, "E-mail to unknown user 99 from 77 kept for user 99\r\n"},
      {"user 0", Hdr(kEmail, 0, 1234, 0, 77), "b", -1, "E-mail to unknown user 0 from 77 kept for user 0\r\n"},
      {"a name cut short by the file's end", Hdr(kEmail, 0, 1234, 6, 77), "b", 5 * 370 + 20,
       "E-mail to unknown user 6 from 77 kept for user 6\r\n"},
      {"the last record's name whole", Hdr(kEmail, 0, 1234, 6, 77), "b", 5 * 370 + 32, ""},
      {"for another node", Hdr(kEmail, 0, 555, 99, 77), "b", -1, ""},
      {"from user -1", analysis, "b", -1, "E-mail to unknown user 99 from 77 given to user 1\r\n"},
      {"re-addressed by a gateway address", Hdr(kEmail, 0, 1234, 2, 77), "***15@23", 370, ""},
      {"to the gateway without an address", Hdr(kEmail, 0, 1234, 2, 77), "no address", 370,
       "E-mail to unknown user 2 from 77 kept for user 2\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    // A case with a size gets the standard six-user file cut to that many bytes; -1 leaves the one
    // SetUp installed.
    if (c.userFileBytes >= 0)
      dos.SetFile("/r/c/TARN/DATA/USERFILE.DAT", test::UserFileBytes(6, 'u', 5, "Jane Doe").substr(0, c.userFileBytes));
    SetLocal(Packet(c.h, {}, MessageText("Hi", "JOE #7 @77", kDate, c.body)));
    ASSERT_EQ(Run().status, 0);
    EXPECT_EQ(OddityLines(File("/r/cwd/kelp.log")), c.lines);
  }
}

TEST_F(Unbundle, ClosingLinesCountEachUnknownUserAndSenderOnce) {
  auto mail = [](int16_t user, int16_t from) {
    return Packet(Hdr(kEmail, 0, 1234, user, from), {}, MessageText("Hi", "JOE #7 @1", kDate, "b"));
  };
  // Entries are kept by user and sender together: 99 from 1234 comes three times and 99 from 42
  // once. User 5 is on file and gives no line. The deadmail line comes first although its post is
  // last, and a count is added to an e-mail line just when it is above one.
  SetLocal(mail(99, 1234) + mail(5, 1234) + mail(99, 1234) + mail(99, 42) + mail(99, 1234) +
           Packet(Hdr(kPost, 45), {}, MessageText("p", "A #1 @9", kDate, "b")));
  Run();
  EXPECT_EQ(OddityLines(File("/r/cwd/kelp.log")),
            "Deadmail: subtype 45 x1\r\n"
            "E-mail to unknown user 99 from 1234 kept for user 99 x3\r\n"
            "E-mail to unknown user 99 from 42 kept for user 99\r\n");
}

// Many distinct entries: the first 20 are listed, the rest summed.
TEST_F(Unbundle, ClosingLinesListTheFirstTwentyEntries) {
  // Makes 23 subtypes and 23 unknown users, both numbered 100 to 122, so three of each are past
  // the limit of 20.
  std::string local;
  for (int i = 0; i < 23; ++i) {
    local += Packet(Hdr(kPost, static_cast<uint16_t>(100 + i)), {}, MessageText("p", "A #1 @9", kDate, "b"));
    local += Packet(Hdr(kEmail, 0, 1234, static_cast<int16_t>(100 + i), 77), {}, MessageText("e", "A #1 @9", kDate, "b"));
  }
  local += Packet(Hdr(kPost, 122), {}, MessageText("p", "A #1 @9", kDate, "b"));  // one more of the 23rd
  local += Packet(Hdr(kPost, 100), {}, MessageText("p", "A #1 @9", kDate, "b"));  // and of the first
  SetLocal(local);
  Run();
  std::string want = "Deadmail:";
  for (int i = 0; i < 20; ++i) want += " subtype " + std::to_string(100 + i) + (i == 0 ? " x2," : " x1,");
  // The rest is a sum of posts, not of subtypes: 120 and 121 came once and 122 twice, which makes
  // 4. The extra post of subtype 100 raises its own listed count to 2.
  want += " others x4\r\n";
  for (int i = 0; i < 20; ++i) want += "E-mail to unknown user " + std::to_string(100 + i) + " from 77 kept for user " + std::to_string(100 + i) + "\r\n";
  want += "... and 3 more e-mail to unknown users\r\n";
  EXPECT_EQ(OddityLines(File("/r/cwd/kelp.log")), want);
}

// Today's WWIV types: a new post by a tag no area has, e-mail by a name no
// user has.
TEST_F(Unbundle, ClosingLinesInTheWwiv5ModeGiveTagsAndNames) {
  dos.SetEnv("KELP_WWIV5", "1");
  // In this mode the tag stands before the text and ends with a NUL; the lambda below puts the
  // name of an e-mail by name in the same place.
  auto newPost = [](const std::string& tag) {
    return Packet(Hdr(kNewPost, 0, 1234, 0, 12), {}, tag + '\0' + MessageText("N", "AL #3 @12", kDate, "b"));
  };
  auto byName = [](const std::string& name, int16_t from) {
    return Packet(Hdr(kEmailByName, 0, 1234, 0, from), {}, name + '\0' + MessageText("E", "BO #4 @99", kDate, "b"));
  };
  // The tag "10" finds GENERAL and "jane doe" finds user 5 in another case, so neither appears
  // among the lines.
  SetLocal(newPost("FOO") + newPost("10") + Packet(Hdr(kPost, 45), {}, MessageText("p", "A #1 @9", kDate, "b")) +
           newPost("FOO") + byName("SOMEONE", 1234) + byName("jane doe", 1234) + byName("SOMEONE", 1234) +
           byName(std::string("Bad\r\nName") + std::string(40, 'x'), 9) +
           // Node 40000, as the 16-bit field holds it: named as the network numbers it.
           byName("SOMEONE", -25536) +
           Packet(Hdr(kEmail, 0, 1234, 99, -25536), {}, MessageText("E", "BO #4 @40000", kDate, "b")));
  ASSERT_EQ(Run().status, 0);
  EXPECT_EQ(OddityLines(File("/r/cwd/kelp.log")),
            "Deadmail: tag FOO x2, subtype 45 x1\r\n"
            "E-mail to unknown user SOMEONE from 1234 given to user 1 x2\r\n"
            "E-mail to unknown user Bad??Name" + std::string(21, 'x') + " from 9 given to user 1\r\n"
            "E-mail to unknown user SOMEONE from 40000 given to user 1\r\n"
            "E-mail to unknown user 99 from 40000 kept for user 99\r\n");
  // All six e-mails are imported, the ones for unknown names too; the lines report them and hold
  // nothing back.
  EXPECT_EQ(Base("email").size(), 6u);
}

TEST_F(Unbundle, LargeTextsAreImportedWholeInTwoPieces) {
  std::string head = MessageText("Big", "A #1 @9", kDate, "");
  // Sizes on both sides of 12000 and well past it, each imported in a freshly set up system.
  for (size_t total : {12000u, 12001u, 20000u, 30001u, 70000u}) {
    SCOPED_TRACE(total);
    SetUp();
    dos.RemoveFile(std::string(kMsgs) + "general.dat");
    dos.RemoveFile(std::string(kMsgs) + "general.bin");
    std::string text = head;
    // The letters repeat after 26, so a piece that is lost, doubled or shifted by anything but a
    // multiple of 26 changes the body.
    for (size_t i = 0; text.size() < total; ++i) text += static_cast<char>('a' + i % 26);
    SetLocal(Packet(Hdr(kPost, 10), {}, text) + Packet(Hdr(kPost, 10), {}, MessageText("n", "B #2 @9", kDate, "next")));
    Run();
    auto recs = Base("general");
    ASSERT_EQ(recs.size(), 2u);
    // The body includes the LF that ends the date line, which is the last byte of `head`; hence
    // the -1 here and the +1 in the length below. The second packet proves that the walk went on
    // at the right byte after the large one.
    EXPECT_EQ(recs[0].body, text.substr(head.size() - 1));
    EXPECT_EQ(recs[0].rec.textLen, static_cast<int32_t>(total - head.size() + 1));
    EXPECT_EQ(recs[1].body, "\nnext");
  }
}

TEST_F(Unbundle, PrePostIsRedistributedThenImported) {
  // 99 is the sender, 1234 this node, and 70000 does not fit 16 bits, so 12 and 34 are left. The 0
  // ends the list, and 56 after it is not read.
  dos.SetFile(std::string(kNet) + "N23.NET", "12\r\n99\r\n1234\r\n70000\r\n34\r\n0\r\n56\r\n");
  NetHeader h = Hdr(kPrePost, 23, 1234, 0, 99, 7);
  // A value other than the default, so the check on the copy shows that the field is carried over.
  h.method = 3;
  std::string text = MessageText("Pre", "A #7 @99", kDate, "body");
  SetLocal(Packet(h, {1234}, text));
  auto r = Run();
  EXPECT_EQ(Walk(r).substr(0, 48), " 5 / 23   (Pre-Post) --> C:\\TARN\\MSGS\\HOSTED\n 1 ");
  auto p1 = ParsePackets(File(std::string(kNet) + "p1.net"));
  ASSERT_EQ(p1.size(), 1u);
  // The copy leaves as an ordinary post. Its receivers stand in the list with toSystem 0, and the
  // sender, subtype and text stay those of the packet that came in.
  EXPECT_EQ(p1[0].mainType, kPost);
  EXPECT_EQ(p1[0].toSystem, 0);
  EXPECT_EQ(p1[0].list, (std::vector<int16_t>{12, 34})) << "sender, own node, overflow skipped; 0 ends";
  EXPECT_EQ(p1[0].fromSystem, 99);
  EXPECT_EQ(p1[0].fromUser, 7);
  EXPECT_EQ(p1[0].minorType, 23);
  EXPECT_EQ(p1[0].date, 671749653u);
  EXPECT_EQ(p1[0].method, 3);
  EXPECT_EQ(p1[0].text, text);
  EXPECT_EQ(Base("hosted").size(), 1u);
  EXPECT_NE(File("/r/cwd/kelp.log").find("Local 1 Sent 1 "), std::string::npos);
  // The copy in p1.net is work for network1 alone; nothing was passed on, so the other network
  // programs are not started.
  ASSERT_EQ(dos.ProgramsRun().size(), 1u);
  EXPECT_EQ(dos.ProgramsRun()[0][0], "network1");
}

TEST_F(Unbundle, PrePostWithoutSubscribersIsOnlyImported) {
  // The one subscriber is the sender itself, so nobody is left to send to. Subtype 23 has no list
  // file at all, which comes to the same, except that the file is made.
  dos.SetFile(std::string(kNet) + "N10.NET", "99\r\n");
  SetLocal(Packet(Hdr(kPrePost, 10, 0, 0, 99), {}, MessageText("P", "A #7 @99", kDate, "b")) +
           Packet(Hdr(kPrePost, 23, 0, 0, 99), {}, MessageText("Q", "A #7 @99", kDate, "b")));
  Run();
  EXPECT_FALSE(dos.HasFile(std::string(kNet) + "p1.net"));
  EXPECT_EQ(File(std::string(kNet) + "n23.net"), "") << "missing list file created empty";
  EXPECT_EQ(Base("general").size(), 1u);
  EXPECT_EQ(Base("hosted").size(), 1u);
  EXPECT_NE(File("/r/cwd/kelp.log").find("Local 2 Sent 0 "), std::string::npos);
}

TEST_F(Unbundle, NetworkDataAndUnknownPacketsArePassedOn) {
  std::string bbslist = Packet(Hdr(kBbsListFile, 3), {}, std::string(40000, 'L'));
  std::string seven = Packet(Hdr(7, 0), {5, 6}, "by name");
  std::string rest = Packet(Hdr(kSubsFile, 1), {}, "s") + Packet(Hdr(kConnectFile, 2), {}, "c") +
                     Packet(Hdr(kNetInfoFromNc, 0), {}, "n") + Packet(Hdr(kNetInfoFromGc, 0), {}, "g") +
                     Packet(Hdr(0, 0), {}, "z");
  SetLocal(bbslist + seven + rest);
  std::vector<std::string> seenLocal;
  // Plays the part of network2: it notes local.net as the program would find it and then deletes
  // it, so that nothing is left there for another round. Returning true says that the program was
  // found.
  dos.OnProgram([&](MemoryDos& d, const std::vector<std::string>& argv, const auto&) {
    if (argv[0] == "network2") {
      seenLocal.push_back(d.GetFile(std::string(kNet) + "local.net").value_or("<missing>"));
      d.RemoveFile(std::string(kNet) + "local.net");
    }
    return true;
  });
  auto r = Run();
  EXPECT_EQ(Walk(r),
            " 11 / 3   (BBSLIST.3) \n"
            " 7 / 0   (Unknown-Passing to NETWORK2 for Processing)\n"
            " 9 / 1   (SUBS.1) \n"
            " 12 / 2   (CONNECT.2) \n"
            " 1 / 0   (NetInfo from NC) \n"
            " 14 / 0   (NetInfo from GC)\n"
            " 0 / 0   (Unknown-Passing to NETWORK2 for Processing)\n"
            " 0 mail received by TARN.\n");
  ASSERT_EQ(seenLocal.size(), 1u);
  // All seven packets come out in their first order and byte for byte, the destination list of the
  // type 7 packet and the 40000-byte text included.
  EXPECT_EQ(seenLocal[0], bbslist + seven + rest) << "LO.NET moved to local.net, packets unchanged";
  EXPECT_FALSE(dos.HasFile(std::string(kNet) + "lo.net"));
  std::string log = File("/r/cwd/kelp.log");
  // Just the three numbered files get a "Got" line in the log, in the order of the packets and
  // before the totals.
  EXPECT_NE(log.find("Got BBSLIST.3\r\nGot SUBS.1\r\nGot CONNECT.2\r\nMail Received"), std::string::npos) << log;
}

TEST_F(Unbundle, HandOffRunsInOrderAndKeepsTheNetwork) {
  dos.SetFile("/r/c/LINK/N23.NET", "12\r\n");
  dos.SetFile("/r/c/LINK/BBSDATA.IND", std::string("\x05\x00", 2));
  test::TarnSetup setup;
  setup.bases = {{"EMAIL", 0, 0}, {"HOSTED", 0, 23}};
  test::InstallTarn(dos, setup);
  // The pre-post with its subscriber gives network1 something to send, and the BBS list gives
  // network2 something to process, so one run needs the whole chain.
  SetLocal(Packet(Hdr(kPrePost, 23, 0, 0, 99), {}, MessageText("P", "A #7 @99", kDate, "b")) +
               Packet(Hdr(kBbsListFile, 3), {}, "L"),
           "/r/c/LINK/");
  std::vector<std::string> order;
  dos.OnProgram([&](MemoryDos& d, const std::vector<std::string>& argv, const auto& env) {
    std::string line;
    for (const auto& a : argv) line += (line.empty() ? "" : " ") + a;
    for (const auto& [k, v] : env) line += " [" + k + "=" + v + "]";
    // Records whether the index file exists when each program starts. It is there just for the
    // second KELP, so it is made after network3 and before the next round.
    line += d.HasFile("/r/c/LINK/bbsdata.idx") ? " idx" : "";
    order.push_back(line);
    return true;
  });
  Run("U C:\\TARN /LINK");
  // The callback consumes nothing, so local.net still holds a packet and KELP is started again.
  // That run needs /LINK to stay on the same network, and KELP_ROUND to count the rounds.
  EXPECT_EQ(order, (std::vector<std::string>{"network1", "network2", "network3 Y",
                                             "KELP U C:\\TARN /LINK [KELP_ROUND=1] idx"}));
}

TEST_F(Unbundle, HandOffStopsAfterTenRounds) {
  // Nine rounds are behind this run, which makes it the tenth: it still does its own work and
  // starts the network programs, but not another KELP.
  dos.SetEnv("KELP_ROUND", "9");
  SetLocal(Packet(Hdr(kBbsListFile, 3), {}, "L"));
  Run();
  for (const auto& argv : dos.ProgramsRun()) EXPECT_NE(argv[0], "KELP");
  EXPECT_NE(File("/r/cwd/kelp.log").find("Hand-off stopped after 10 rounds\r\n"), std::string::npos);
  // A header of 24 bytes and the one byte of text.
  EXPECT_EQ(File("/r/c/NET/local.net").size(), 25u) << "packets left where the network programs left them";
}

TEST_F(Unbundle, DamagedTailIsKeptInLocalBad) {
  std::string good = Packet(Hdr(kPost, 10), {}, MessageText("a", "A #1 @9", kDate, "1"));
  struct Case {
    std::string tail;
    const char* why;
  };
  // A header has 24 bytes, so 1 and 23 bytes are too few for one. The third tail has a whole
  // header and 6 of its 10 bytes of text, the fourth a header and one of three 2-byte list
  // entries.
  const Case cases[] = {
      {"x", "one trailing byte"},
      {std::string(23, 'y'), "23 bytes"},
      {Packet(Hdr(kPost, 10), {}, "0123456789").substr(0, 30), "text runs past the end"},
      {Packet(Hdr(kPost, 10), {1, 2, 3}, "").substr(0, 26), "list runs past the end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    SetUp();
    dos.RemoveFile("/r/cwd/kelp.log");
    dos.RemoveFile(std::string(kMsgs) + "general.dat");
    dos.RemoveFile(std::string(kMsgs) + "general.bin");
    // LOCAL.BAD already has contents, so the check below shows that the tail is added after them
    // and does not replace them.
    dos.SetFile(std::string(kNet) + "LOCAL.BAD", "old");
    SetLocal(good + c.tail);
    auto r = Run();
    // The position is counted from 1, so the first damaged byte is one more than the length of the
    // good part.
    std::string line = "Damaged packet at byte " + std::to_string(good.size() + 1) +
                       " of LOCAL.NET: " + std::to_string(c.tail.size()) + " bytes kept in LOCAL.BAD";
    EXPECT_NE(Walk(r).find("GENERAL\n" + line + "\n 1 mail received"), std::string::npos) << Walk(r);
    EXPECT_NE(File("/r/cwd/kelp.log").find(line + "\r\nSubtype 10 1\r\n"), std::string::npos);
    EXPECT_EQ(File(std::string(kNet) + "LOCAL.BAD"), "old" + c.tail);
    EXPECT_EQ(Base("general").size(), 1u);
  }
}

TEST_F(Unbundle, FailedWriteLeavesNoHalfMessageAndKeepsLocalNet) {
  std::string local = Packet(Hdr(kPost, 10), {}, MessageText("a", "A #1 @9", kDate, "first")) +
                      Packet(Hdr(kPost, 10), {}, MessageText("b", "B #1 @9", kDate, "second"));
  SetLocal(local);
  // With one packet to a batch, the first message is finished before the second one's write fails;
  // in a shared batch both would depend on the same writes.
  dos.SetEnv("KELP_BATCH", "1");
  FaultyDos faulty(dos);
  FaultPlan plan;
  plan.ops = kFaultWrite;
  plan.pathContains = "general.bin";
  plan.failAt = 2;  // the second body, in the second batch
  // Some bytes of the second body reach the file before the error, so the run has to cut them off
  // again for general.bin to end at "\nfirst".
  plan.partialWrite = true;
  faulty.SetPlan(plan);
  auto r = test::RunIn(dos, faulty, "U C:\\TARN");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.console.find("\nDisk full in module KELP     at address "), std::string::npos);
  auto recs = Base("general");
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].body, "\nfirst");
  EXPECT_EQ(File(std::string(kMsgs) + "general.bin"), "\nfirst");
  EXPECT_EQ(File(std::string(kNet) + "kelpu.wrk"), local) << "kept, under the walk's own name";
  EXPECT_FALSE(dos.HasFile(std::string(kNet) + "LOCAL.NET"));
  // The packet files the run made and left empty are gone; the checkpoint
  // the rerun needs stays.
  EXPECT_FALSE(dos.HasFile(std::string(kNet) + "p1.net"));
  EXPECT_FALSE(dos.HasFile(std::string(kNet) + "lo.net"));
  EXPECT_TRUE(dos.HasFile(std::string(kNet) + "local.chk"));
  // Runs without the fault and goes on from the kept work file and checkpoint. Two records, not
  // three, show that the first message is not imported again.
  EXPECT_EQ(Run().status, 0);
  EXPECT_EQ(Base("general").size(), 2u);
}

// A network program that is not there: the run finishes what it can, says
// so in the log once, starts no second run, and ends with status 3.
TEST_F(Unbundle, NetworkProgramNotFoundLeavesTheWorkUndone) {
  dos.SetFile(std::string(kNet) + "N23.NET", "12\r\n");
  SetLocal(Packet(Hdr(kPrePost, 23, 0, 0, 99), {}, MessageText("P", "A #7 @99", kDate, "b")) +
           Packet(Hdr(kBbsListFile, 3), {}, "L"));
  // Returning false says that the program could not be found. The attempt is still listed in
  // ProgramsRun, and network3 is started after it all the same.
  dos.OnProgram([](MemoryDos&, const std::vector<std::string>& argv, const auto&) { return argv[0] != "network2"; });
  auto r = Run();
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.console.find("Bad command or file name\n"), std::string::npos);
  std::vector<std::string> run;
  for (const auto& argv : dos.ProgramsRun()) run.push_back(argv[0]);
  EXPECT_EQ(run, (std::vector<std::string>{"network1", "network2", "network3"})) << "no second run";
  const std::string log = File("/r/cwd/kelp.log");
  EXPECT_NE(log.find("\r\nnetwork2 not found on PATH\r\n"), std::string::npos) << log;
  // The first and the last place found are the same, so the text stands in the log once.
  EXPECT_EQ(log.find("not found on PATH"), log.rfind("not found on PATH"));
  EXPECT_EQ(File(std::string(kNet) + "local.net"), Packet(Hdr(kBbsListFile, 3), {}, "L"))
      << "left for network2's next run";
}

}  // namespace
}  // namespace kelp

namespace kelp {
namespace {

// The checkpoint's slots hold the largest batch (as many files as a batch
// may write) beside two states of a large area table.
TEST(UnbundleCheckpoint, FullBatchOfALargeAreaTableFits) {
  MemoryDos dos;
  test::TarnSetup setup;
  setup.bases = {{"EMAIL", 0, 0}};
  for (int i = 1; i <= 30000; ++i) setup.bases.push_back({"A" + std::to_string(i), i, 0});
  test::InstallStandardTarn(dos, setup);
  std::string local;
  // Each post goes to a different area, so the batch touches 600 bases, each with a .dat and a
  // .bin file, while the table of 30000 areas makes the saved state large.
  for (int i = 1; i <= 600; ++i)
    local += Packet(Hdr(kPost, static_cast<uint16_t>(i)), {}, MessageText("t", "A #1 @9", kDate, "b"));
  dos.SetFile("/r/c/NET/LOCAL.NET", local);
  auto r = test::RunIn(dos, "U C:\\TARN");
  EXPECT_EQ(r.status, 0) << r.console.substr(r.console.size() - 200);
  EXPECT_NE(r.console.find(" 600 mail received by TARN."), std::string::npos);
}

// A BBS of 100 areas (or `areas`) with two posts for each, the rounds one
// after the other, and an e-mail between them: more bases than 64
// descriptors hold.
void ManyAreas(MemoryDos& dos, int areas = 100) {
  test::TarnSetup setup;
  setup.bases = {{"EMAIL", 0, 0}};
  for (int i = 1; i <= areas; ++i) setup.bases.push_back({"A" + std::to_string(i), i, 0});
  test::InstallStandardTarn(dos, setup);
  std::string local;
  // A base gets its second post after all the other areas have had their first, so a run that
  // cannot keep them all open has to come back to bases it has closed.
  for (int round = 1; round <= 2; ++round) {
    for (int i = 1; i <= areas; ++i)
      local += Packet(Hdr(kPost, static_cast<uint16_t>(i)), {},
                      MessageText("t", "A #1 @9", kDate, "r" + std::to_string(round) + " a" + std::to_string(i)));
    local += Packet(Hdr(kEmail, 0, 1234, 5, 99), {}, MessageText("Hi", "JOE #7 @99", kDate, "e" + std::to_string(round)));
  }
  dos.SetFile("/r/c/NET/LOCAL.NET", local);
}

std::map<std::string, std::string> AllFiles(const MemoryDos& dos) {
  std::map<std::string, std::string> out;
  for (const std::string& f : dos.Files()) out[f] = *dos.GetFile(f);
  return out;
}

// With 64 descriptors, mail for 100 areas is imported as with plenty: the
// bases held open are sized from the host's limit, closed and opened again
// between batches, and every message lands once, in order.
TEST(UnbundleDescriptors, MoreAreasThanTheLimitHoldsAreImportedOnce) {
  MemoryDos plenty;
  ManyAreas(plenty);
  const test::RunResult expected = test::RunIn(plenty, "U C:\\TARN");
  ASSERT_EQ(expected.status, 0) << expected.console;
  // Checks the reference run by itself first: comparing two runs with each other would also pass
  // if both were wrong in the same way.
  for (int i = 1; i <= 100; ++i) {
    const std::string base = "/r/c/TARN/MSGS/a" + std::to_string(i);
    const auto recs = ParseBase(plenty.GetFile(base + ".dat").value_or(""), plenty.GetFile(base + ".bin").value_or(""));
    ASSERT_EQ(recs.size(), 2u) << base;
    EXPECT_EQ(recs[0].body, "\nr1 a" + std::to_string(i));
    EXPECT_EQ(recs[1].body, "\nr2 a" + std::to_string(i));
  }

  MemoryDos few;
  ManyAreas(few);
  few.SetOpenFileLimit(64);
  const test::RunResult got = test::RunIn(few, "U C:\\TARN");
  ASSERT_EQ(got.status, 0) << got.console.substr(got.console.size() > 300 ? got.console.size() - 300 : 0);
  EXPECT_EQ(got.console, expected.console);
  EXPECT_TRUE(AllFiles(few) == AllFiles(plenty)) << "every file byte for byte as with plenty of descriptors";
  // The bases closed and opened between batches must not leave a descriptor behind at the end.
  EXPECT_EQ(few.OpenFileCount(), 0);
}

// U killed at each change, the BBS posting to A1 between the runs, the
// rerun under a limit of 32 descriptors: a stopped batch that must be
// walked again whole with its 13 bases (e-mail too) open fails with a word
// on raising the limit (every rerun would fail the same way), and under
// the limit it names it goes on, each message once and the BBS's post kept.
TEST(UnbundleDescriptors, StoppedBatchOfMoreBasesThanALowerLimitHoldsSaysWhatLimitItNeeds) {
  // Counts the kill points whose rerun needed more descriptors than 32; the check after the loop
  // makes sure that the case this test is for came up.
  int told = 0;
  for (int64_t k = 1;; ++k) {
    MemoryDos dos;
    ManyAreas(dos, 12);
    // Stops the run at its k-th change and returns false once the run gets through with fewer
    // changes, which ends the loop. Each k starts from a new system, so the kill points do not
    // affect each other.
    if (!test::KilledAtChange(dos, k, [&](Dos& faulty) { test::RunIn(dos, faulty, "U C:\\TARN"); })) break;
    const std::string why = "killed at change " + std::to_string(k);
    std::string datPath = "/r/c/TARN/MSGS/A1.DAT", binPath = "/r/c/TARN/MSGS/A1.BIN";
    // The stopped run may have left the base under a name in other letters, so the post is written
    // to the file that exists and not to a second one beside it.
    for (const std::string& f : dos.Files()) {
      if (EqualsIgnoreAsciiCase(f, datPath)) datPath = f;
      if (EqualsIgnoreAsciiCase(f, binPath)) binPath = f;
    }
    std::string dat = dos.GetFile(datPath).value_or(""), bin = dos.GetFile(binPath).value_or("");
    // The run can be killed in the middle of a record. Cutting to whole records puts the BBS's
    // post on a record boundary, where the reader looks for it.
    dat.resize(dat.size() / kMessageRecordSize * kMessageRecordSize);
    MessageRecord post;
    post.authorName = Field("Sysop", 16);
    post.title = Field("bbs", 64);
    test::AppendMessage(dat, bin, post, "posted between the runs");
    dos.SetFile(datPath, dat);
    dos.SetFile(binPath, bin);

    dos.SetOpenFileLimit(32);
    // Searching from here leaves out what the killed run may have written to the error output.
    const size_t errorsBefore = dos.Errors().size();
    const test::RunResult low = test::RunIn(dos, "U C:\\TARN");
    if (low.status != 0) {
      ++told;
      ASSERT_EQ(low.status, 1) << why;
      EXPECT_NE(dos.Errors().find("limit on open files (32)", errorsBefore), std::string::npos) << why << dos.Errors();
      EXPECT_NE(dos.Errors().find("raise it to 50 or more", errorsBefore), std::string::npos) << why << dos.Errors();
      dos.SetOpenFileLimit(50);  // the limit it named is enough
      ASSERT_EQ(test::RunIn(dos, "U C:\\TARN").status, 0) << why;
    }
    for (int i = 1; i <= 12; ++i) {
      const std::string base = "/r/c/TARN/MSGS/a" + std::to_string(i);
      std::vector<std::string> bodies;
      auto read = [&dos](const std::string& path) {
        for (const std::string& f : dos.Files())
          if (EqualsIgnoreAsciiCase(f, path)) return *dos.GetFile(f);
        return std::string();
      };
      for (const auto& r : ParseBase(read(base + ".dat"), read(base + ".bin"))) bodies.push_back(r.body);
      // Where the BBS's post ends up depends on how far the killed run had come, so the bodies are
      // compared as a sorted set: none missing, none twice.
      std::sort(bodies.begin(), bodies.end());
      std::vector<std::string> want = {"\nr1 a" + std::to_string(i), "\nr2 a" + std::to_string(i)};
      if (i == 1) want.insert(want.begin(), "posted between the runs");
      std::sort(want.begin(), want.end());
      ASSERT_EQ(bodies, want) << why << ", " << base;
    }
  }
  EXPECT_GT(told, 0) << "some rerun had a stopped batch to walk again whole";
}

// U killed at each change on a table of a few areas, whose walk reads
// LOCAL.NET through the larger window; the BBS posts to A1 and the table
// grows past the bases that stay open before U runs again. A stopped batch
// walked again (its part of A1 landed before the BBS's post) is walked as
// it was gathered, not cut short where the smaller window would move: each
// post lands once, in order, and the BBS's post stays.
TEST(UnbundleWindow, StoppedBatchIsWalkedAgainWholeWhenTheTableGrew) {
  test::TarnSetup few;
  few.bases = {{"EMAIL", 0, 0}, {"A1", 1, 0}};
  test::TarnSetup many = few;
  for (int i = 2; i <= 300; ++i) many.bases.push_back({"A" + std::to_string(i), i, 0});
  // Eight posts of a little under 1 MB: the first batch holds more of them
  // than the smaller window does.
  std::vector<std::string> bodies;
  std::string local;
  for (int i = 0; i < 8; ++i) {
    // 7 << 17 is 917504 bytes, so the eight come to about 7.3 million. Each has its own letter and
    // is one byte longer than the one before, so swapped or cut bodies differ.
    bodies.push_back(std::string((size_t{7} << 17) + static_cast<size_t>(i), static_cast<char>('a' + i)));
    local += Packet(Hdr(kPost, 1), {}, MessageText("t", "A #1 @9", kDate, bodies.back()));
  }
  // These two bounds tie the test to the window sizes. If the constants change so that the file no
  // longer lies between them, it stops here instead of passing without having met the case.
  ASSERT_GT(local.size(), kLocalWindow + (size_t{2} << 20));
  ASSERT_LT(local.size(), kLargeLocalWindow + (size_t{2} << 20));
  for (int64_t k = 1;; ++k) {
    MemoryDos dos;
    test::InstallStandardTarn(dos, few);
    dos.SetFile("/r/c/NET/LOCAL.NET", local);
    if (!test::KilledAtChange(dos, k, [&](Dos& faulty) { test::RunIn(dos, faulty, "U C:\\TARN"); })) break;
    const std::string why = "killed at change " + std::to_string(k);
    std::string datPath = "/r/c/TARN/MSGS/A1.DAT", binPath = "/r/c/TARN/MSGS/A1.BIN";
    for (const std::string& f : dos.Files()) {
      if (EqualsIgnoreAsciiCase(f, datPath)) datPath = f;
      if (EqualsIgnoreAsciiCase(f, binPath)) binPath = f;
    }
    std::string dat = dos.GetFile(datPath).value_or(""), bin = dos.GetFile(binPath).value_or("");
    dat.resize(dat.size() / kMessageRecordSize * kMessageRecordSize);
    MessageRecord post;
    post.authorName = Field("Sysop", 16);
    post.title = Field("bbs", 64);
    test::AppendMessage(dat, bin, post, "posted between the runs");
    dos.SetFile(datPath, dat);
    dos.SetFile(binPath, bin);
    // Swaps the area table for one of 301 areas between the two runs. The stopped batch was
    // gathered under the table of two, and A1 keeps its subtype, so the posts still belong to it.
    dos.SetFile("/r/c/TARN/DATABASE.CFG", test::BuildTarn(many).files.at("c/TARN/DATABASE.CFG"));

    const test::RunResult again = test::RunIn(dos, "U C:\\TARN");
    ASSERT_EQ(again.status, 0) << why << "\n" << dos.Errors();
    std::vector<std::string> got;
    int bbs = 0;
    // The BBS's post may stand before, between or after the imported ones, so it is counted apart;
    // the others must keep the order of LOCAL.NET among themselves.
    for (const test::ParsedRecord& r : ParseBase(*dos.GetFile(datPath), *dos.GetFile(binPath))) {
      if (r.body == "posted between the runs")
        ++bbs;
      else
        got.push_back(r.body);
    }
    EXPECT_EQ(bbs, 1) << why;
    ASSERT_EQ(got.size(), bodies.size()) << why;
    for (size_t i = 0; i < bodies.size(); ++i) EXPECT_EQ(got[i], "\n" + bodies[i]) << why << ", post " << i;
  }
}

// Reads every file through the MemoryDos and stops the run once it has read
// more than `budget` bytes in all.
class ReadBudgetDos : public ForwardingDos {
 public:
  // One budget for the whole run: the files opened here all draw on the same `left_`, so closing a
  // file and opening it again gives nothing back.
  ReadBudgetDos(Dos& inner, int64_t budget) : ForwardingDos(inner), left_(budget) {}
  std::unique_ptr<File> Open(std::string_view path, OpenMode mode) override {
    return std::make_unique<Counted>(inner_.Open(path, mode), left_);
  }

 private:
  // Counts both ways of reading and passes writes, sizes and truncation through uncounted. It
  // holds a reference to the outer budget, so the Dos object has to outlive the files it opened.
  class Counted : public File {
   public:
    Counted(std::unique_ptr<File> f, int64_t& left) : f_(std::move(f)), left_(left) {}
    size_t ReadAt(int64_t pos, void* buf, size_t n) override { return Spend(f_->ReadAt(pos, buf, n)); }
    void WriteAt(int64_t pos, const void* buf, size_t n) override { f_->WriteAt(pos, buf, n); }
    size_t ReadScatter(int64_t pos, const std::vector<std::pair<char*, size_t>>& pieces) override {
      return Spend(f_->ReadScatter(pos, pieces));
    }
    void WriteGather(int64_t pos, const std::vector<std::string_view>& pieces) override { f_->WriteGather(pos, pieces); }
    int64_t Size() override { return f_->Size(); }
    void Truncate(int64_t size) override { f_->Truncate(size); }

   private:
    // Charges the bytes really returned, not those asked for. Using up the budget exactly is
    // allowed; the first byte beyond it throws, which ends the run with a DOS error.
    size_t Spend(size_t n) {
      left_ -= static_cast<int64_t>(n);
      if (left_ < 0) throw DosError(DosCode::kIllegalFunctionCall, "read budget");
      return n;
    }
    std::unique_ptr<File> f_;
    int64_t& left_;
  };
  int64_t left_;
};

// WWIV's hidden lines are left out of a post larger than the window too,
// wherever they stand, and finding them costs no read per line of the body.
TEST_F(Unbundle, HiddenLinesLeaveAPostLargerThanTheWindowInFewReads) {
  dos.SetEnv("KELP_WWIV5", "1");
  // The literal is split because a hex escape takes all the hex digits that follow: "\x040" in one
  // piece would be read as a single, larger character.
  const std::string hidden = "\x04" "0R 53 - 05/09/26 01:36:07 WWIVnet ->1234\r\n";
  std::string lines;
  while (lines.size() < kLocalWindow) lines += "a line\r\n";
  // Hidden lines start with the byte 4 and then a 0. They stand here at the start, side by side,
  // between two stretches each at least a window long, and at the very end without a line end. The
  // line with an x after the byte 4 is not hidden and has to stay.
  const std::string body = hidden + "\x04" "0PID: x\r\n" + lines + hidden + "\x04" "x kept\r\n" + lines + "\x04" "0 last";
  const std::string local =
      Packet(Hdr(kNewPost, 0, 1234, 0, 99), {}, std::string("10") + '\0' + MessageText("T", "ANN #7 @99", kDate, body));
  SetLocal(local);
  // Eight times the file leaves room for several passes over it. The visible lines are 8 bytes
  // each, so even a small block read for every line would go far beyond that.
  ReadBudgetDos counted(dos, 8 * static_cast<int64_t>(local.size()));
  auto r = test::RunIn(dos, counted, "U C:\\TARN");
  ASSERT_EQ(r.status, 0) << r.console.substr(r.console.size() - std::min<size_t>(r.console.size(), 300));
  auto general = Base("general");
  ASSERT_EQ(general.size(), 1u);
  EXPECT_EQ(general[0].body, "\n" + lines + "\x04" "x kept\r\n" + lines);
}

// A body of little but hidden lines loses the first 4096 of them; the rest
// stay, so that such a body cannot cost a piece of the batch per line.
TEST_F(Unbundle, HiddenLinesPastTheFirst4096StayInTheBody) {
  dos.SetEnv("KELP_WWIV5", "1");
  const std::string hidden = "\x04" "0R 1\r\n";
  std::string many;
  // 5000 lines against a limit of 4096, so 904 of them are expected to stay in the body, ahead of
  // "end".
  for (int i = 0; i < 5000; ++i) many += hidden;
  SetLocal(Packet(Hdr(kNewPost, 0, 1234, 0, 99), {}, std::string("10") + '\0' + MessageText("T", "ANN #7 @99", kDate, many + "end")));
  auto r = test::RunIn(dos, "U C:\\TARN");
  ASSERT_EQ(r.status, 0);
  auto general = Base("general");
  ASSERT_EQ(general.size(), 1u);
  std::string rest;
  for (int i = 4096; i < 5000; ++i) rest += hidden;
  EXPECT_EQ(general[0].body, "\n" + rest + "end");
}

}  // namespace
}  // namespace kelp
