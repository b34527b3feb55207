// kelptool in-process on a MemoryDos: what each subcommand reports, that
// it agrees with what U and B do on the same files, and that it changes
// nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <new>
#include <sstream>

#include "formats/message_record.h"
#include "formats/net_header.h"
#include "platform/forwarding_dos.h"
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

// Host-side spelling of C:\NET\, as drive C: is mapped to /r/c. Tests place and read files through
// these host paths, while the command lines they run name the same files the DOS way. The trailing
// slash matters, as file names are appended directly.
const std::string kNet = "/r/c/NET/";
const std::string kMsgs = "/r/c/TARN/MSGS/";
// The length counts: these 24 characters are part of the text of each Post packet, and one doctor
// case expects damage at byte 69 because Post(10) is exactly 68 bytes long. A date of another
// length would shift that expectation.
const std::string kDate = "Mon Jan 07 14:05:33 1991";

using test::ToolResult;

// Fixture whose one MemoryDos is shared by kelptool and by the U and B runs. A test can thus ask
// the tool for its forecast first, then let U or B work on the very same files and compare. The
// order matters: the forecast has to be taken before U or B has changed anything.
class KelpTool : public ::testing::Test {
 protected:
  // Also called by hand inside table-driven tests, to start a row from the standard BBS again and
  // drop what the row before it left.
  void SetUp() override { Install(test::StandardTarnSetup()); }

  // A BBS on which doctor finds nothing: every base, the node data, a list
  // file, the network programs on PATH.
  void Install(const test::TarnSetup& setup) {
    // Assigning a new MemoryDos discards files, environment, console and log together. Without it,
    // a second SetUp in one test would still see files such as local.bad from the previous row.
    dos = MemoryDos();
    test::InstallStandardTarn(dos, setup);
    for (const auto& b : setup.bases) {
      // Empty files are enough here: a base of no records has nothing to report, while an absent
      // .DAT or .BIN would itself be a finding of doctor.
      dos.SetFile(kMsgs + b.fileName + ".DAT", "");
      dos.SetFile(kMsgs + b.fileName + ".BIN", "");
    }
    // BBSDATA.NET is built as records of 68 bytes with the node number in the first byte and zeros
    // after it. That works only for small numbers, such as the 5, 7 and 99 used here. Tests that
    // want a node reported as unlisted pick another one, such as 999.
    std::string nodes;
    for (int16_t n : {5, 7, 99}) {
      std::string rec(68, '\0');
      rec[0] = static_cast<char>(n);
      nodes += rec;
    }
    // The nodes that N10.NET names below, 5 and 7, are both among these records, so the standard
    // list gives no warning about nodes that are not in BBSDATA.NET.
    dos.SetFile(kNet + "BBSDATA.NET", nodes);
    dos.SetFile(kNet + "N10.NET", "5\r\n7\r\n");
    for (const char* p : {"network1", "network2", "network3", "NETWORK"}) dos.SetFile(std::string("/r/bin/") + p, "#!");
    dos.SetEnv("PATH", "/r/bin");
  }

  // Runs the tool in-process on the shared dos and captures its status, standard output and
  // standard error. The UNIX clock handed to it is computed once from the DOS clock, so the two
  // agree to the second unless clockSkew sets them apart. With a skew of -3600, doctor sees clocks
  // an hour apart.
  ToolResult Tool(const std::vector<std::string>& args, int64_t clockSkew = 0) {
    const int64_t unix = tool::UtcSecondsOf(dos.NowValue()) + clockSkew;
    return test::CaptureTool(dos, [&] { return tool::RunKelpTool(args, dos, [unix] { return unix; }); });
  }
  // For subcommands that print one JSON document: it parses the whole of standard output, so stray
  // text before or after the object makes the parse throw. The exit status is checked here too, so
  // a test that expects findings has to pass 1 or 2. Use ToolJsonLines for pkt list and base dump,
  // which print an object per line.
  Json ToolJson(std::vector<std::string> args, int expectedStatus = 0) {
    args.insert(args.begin(), "--json");
    ToolResult r = Tool(args);
    EXPECT_EQ(r.status, expectedStatus) << r.out << r.err;
    return Json::parse(r.out);
  }
  // JSON lines, one object each.
  std::vector<Json> ToolJsonLines(std::vector<std::string> args, int expectedStatus = 0) {
    // The flag goes in front of the subcommand. args is taken by value, so the caller's vector
    // stays as it was.
    args.insert(args.begin(), "--json");
    ToolResult r = Tool(args);
    EXPECT_EQ(r.status, expectedStatus) << r.err;
    std::vector<Json> lines;
    std::istringstream in(r.out);
    // Each line has to be a complete JSON object by itself, or the parse throws. For pkt list the
    // last element is the summary, and for base dump the first one describes the area, so the
    // counts that tests expect are one above the number of packets or records.
    for (std::string line; std::getline(in, line);) lines.push_back(Json::parse(line));
    return lines;
  }

  // State that lasts across the Tool and RunIn calls of a test. Console text and errors add up in
  // it, too, so a test that reads them directly must remember where they stood before.
  MemoryDos dos;
};

// A whole post packet from user 7 at node 99. With the default title it takes 24 bytes of header
// and 44 of text: 2 for the title and its NUL, 10 for the author line, 26 for the date line and 6
// for the body, 68 in all.
std::string Post(uint16_t minor, const std::string& title = "t") {
  return Packet(Hdr(kPost, minor), {}, MessageText(title, "A #1 @99", kDate, "body\r\n"));
}

// --- pkt ---

TEST_F(KelpTool, PktCheckReportsTheDamagedTailAsTheUnbundleKeepsIt) {
  // Two whole packets of 68 bytes, 136 together, so in each damaged case the bad tail begins at
  // byte 137, counted from 1.
  const std::string good = Post(10) + Post(10);
  struct Case {
    std::string tail;
    const char* why;
  };
  // Each tail breaks off at another point of a packet. The text case keeps 30 bytes, the header
  // and 6 of the 10 text bytes its header announces. The list case keeps 26, the header and one of
  // three 2-byte entries. In both, the header is whole but promises more than the file holds.
  const Case cases[] = {
      {"", "clean"},
      {"x", "one trailing byte"},
      {std::string(23, 'y'), "a header short of one byte"},
      {Packet(Hdr(kPost, 10), {}, "0123456789").substr(0, 30), "text runs past the end"},
      {Packet(Hdr(kPost, 10), {1, 2, 3}, "").substr(0, 26), "list runs past the end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // The U run of the previous row has worked on LOCAL.NET and may have left local.bad, so each
    // row needs a new BBS.
    SetUp();
    dos.SetFile(kNet + "LOCAL.NET", good + c.tail);
    // The check has to come before U runs, since U then processes this same file. Damage gives
    // status 1, that is a finding and not a failure of the tool.
    const Json j = ToolJson({"pkt", "check", "C:\\NET\\LOCAL.NET"}, c.tail.empty() ? 0 : 1);
    EXPECT_EQ(j["packets"], 2);
    EXPECT_EQ(j["clean"], c.tail.empty());
    // U runs for the undamaged file as well, to show that it then keeps no bad file.
    const test::RunResult u = test::RunIn(dos, "U C:\\TARN");
    if (c.tail.empty()) {
      EXPECT_FALSE(dos.HasFile(kNet + "local.bad"));
      continue;
    }
    // Positions count from 1: 136 good bytes put the damage at 137, not 136.
    EXPECT_EQ(j["damagedAt"], good.size() + 1);
    EXPECT_EQ(j["damagedBytes"], c.tail.size());
    // Held as a string because it is used twice: compared with the exact wording first, then
    // turned from forecast into report and looked for in what U printed. The two programs have to
    // go on sharing this sentence apart from its verb.
    std::string said = j["message"];
    EXPECT_EQ(said, "Damaged packet at byte " + std::to_string(good.size() + 1) + " of LOCAL.NET: " +
                        std::to_string(c.tail.size()) + " bytes would be kept in LOCAL.BAD");
    // What U then printed, and kept.
    said.replace(said.find("would be kept"), 13, "kept");
    EXPECT_NE(u.console.find(said), std::string::npos) << u.console;
    // The kept file must equal the tail byte for byte, so the good packets before it are not
    // copied along.
    EXPECT_EQ(dos.GetFile(kNet + "local.bad").value_or(""), c.tail);
  }
}

TEST_F(KelpTool, PktListShowsEveryHeaderFieldAndWhereTheUnbundleRoutesIt) {
  // The arguments after the subtype are destination node and user, then source node and user: this
  // mail goes to user 5 at node 1234, which is our own, and comes from user 7 at node 99. The from
  // and to checks below rely on that order.
  NetHeader mail = Hdr(kEmail, 0, 1234, 5, 99, 7);
  // One packet for each kind of route: mail for us, a post of a known subtype, a post of subtype
  // 77 that no area has, a pre-post of the hosted area, and a data packet that is not a message.
  // The last one has a list of two nodes, so the position sum below also covers a list that is not
  // empty.
  const std::string bytes = Packet(mail, {}, MessageText("Hi", "A #7 @99", kDate, "x\r\n")) + Post(10, "General") +
                            Post(77, "Nowhere") + Packet(Hdr(kPrePost, 23), {}, MessageText("Hosted", "A", kDate, "")) +
                            Packet(Hdr(kBbsListFile, 1), {3, 4}, "list");
  dos.SetFile(kNet + "LOCAL.NET", bytes);
  dos.SetFile(kNet + "N23.NET", "5\r\n");  // the pre-post's copy goes on to node 5
  const std::vector<Json> lines = ToolJsonLines({"pkt", "list", "C:\\NET\\LOCAL.NET", "C:\\TARN"});
  // Five packets and the closing summary. ASSERT is used because the checks below index into the
  // lines.
  ASSERT_EQ(lines.size(), 6u);
  // A null base means that the base is not compared; a null title means more, namely that the key
  // must be absent from the JSON. The row order is the packet order in the file.
  struct Expect {
    int mainType;
    const char* action;
    const char* base;
    const char* title;
  };
  const Expect expect[] = {{kEmail, "import", "C:\\TARN\\MSGS\\EMAIL", "Hi"},
                           {kPost, "import", "C:\\TARN\\MSGS\\GENERAL", "General"},
                           {kPost, "deadmail", "deadmail", "Nowhere"},
                           {kPrePost, "import", "C:\\TARN\\MSGS\\HOSTED", "Hosted"},
                           {kBbsListFile, "pass-on", nullptr, nullptr}};
  // Recomputes where each packet starts from the lengths the tool itself reported, so a wrong
  // listLength or textLength shows up as a wrong position in the next row. The first packet has 24
  // bytes of header, no list and 42 of text, so the second must be at 1 + 24 + 42 = 67.
  int64_t pos = 1;
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    const Json& p = lines[i];
    EXPECT_EQ(p["number"], i + 1);
    EXPECT_EQ(p["pos"], pos);
    EXPECT_EQ(p["mainType"], expect[i].mainType);
    EXPECT_EQ(p["route"]["action"], expect[i].action);
    if (expect[i].base) {
      EXPECT_EQ(p["route"]["base"], expect[i].base);
    }
    // The BBS list file is data, so its text must not be passed off as a title.
    if (expect[i].title) {
      EXPECT_EQ(p["title"], expect[i].title);
    } else {
      EXPECT_FALSE(p.contains("title"));
    }
    // A list entry takes 2 bytes, and the header does not count itself in either length. The two
    // entries of the last packet thus add 4.
    pos += 24 + 2 * p["listLength"].get<int64_t>() + p["textLength"].get<int64_t>();
  }
  EXPECT_EQ(lines[0]["from"], (Json{{"user", 7}, {"node", 99}}));
  EXPECT_EQ(lines[0]["to"], (Json{{"user", 5}, {"node", 1234}}));
  // N23.NET names node 5, which is neither the sender 99 nor our own 1234, so there is someone
  // left to send a copy to and the pre-post is queued in P1.NET.
  EXPECT_EQ(lines[3]["route"]["redistribute"], "P1.NET");
  EXPECT_EQ(lines[4]["listLength"], 2);
  EXPECT_EQ(lines[0]["dateUtc"], "1991-04-15 21:07:33");  // Hdr's date
  EXPECT_EQ(lines[5]["summary"]["packets"], 5);
  // The size is that of the whole file; with no damaged tail it equals the sum of the packets.
  EXPECT_EQ(lines[5]["summary"]["size"], bytes.size());

  // The text listing carries the same facts.
  const ToolResult text = Tool({"pkt", "list", "C:\\NET\\LOCAL.NET", "C:\\TARN"});
  // The text form writes main type and subtype as 3/77 and an address as user@node, so 7@99 is
  // user 7 at node 99.
  EXPECT_NE(text.out.find("3/77 post  7@99 -> 0@0  list 0"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("\"Nowhere\"  => deadmail"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("5 packets, " + std::to_string(bytes.size()) + " bytes"), std::string::npos);
}

// The title and the copy in P1.NET as U then makes them: a long title is
// cut to 64 bytes, and no copy goes on when the list names nobody but the
// sender and us (or is missing).
TEST_F(KelpTool, PktListTitleAndCopyAgreeWithTheUnbundle) {
  // Six bytes more than the 64 that a title may have, so a listing that failed to cut would differ
  // from what U files.
  const std::string longTitle(70, 'L');
  // Only the sender 99 and our own node 1234 are listed. Both are left out of a copy, so the list
  // counts as having no readers although it is not empty.
  dos.SetFile(kNet + "N23.NET", "99\r\n1234\r\n");
  // The three pre-posts separate the reasons for a copy: subtype 23 has a list without other
  // nodes, subtype 10 has the standard list with 5 and 7, and subtype 77 has no list. Only the one
  // of subtype 10 should go on.
  const std::string bytes = Post(10, longTitle) +
                            Packet(Hdr(kPrePost, 23), {}, MessageText("Alone", "A", kDate, "")) +
                            Packet(Hdr(kPrePost, 10), {}, MessageText("Shared", "A", kDate, "")) +
                            Packet(Hdr(kPrePost, 77), {}, MessageText("Nowhere", "A", kDate, ""));
  dos.SetFile(kNet + "LOCAL.NET", bytes);
  const std::vector<Json> lines = ToolJsonLines({"pkt", "list", "C:\\NET\\LOCAL.NET", "C:\\TARN"});
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0]["title"], longTitle.substr(0, 64));
  EXPECT_FALSE(lines[1]["route"].contains("redistribute")) << lines[1].dump();
  EXPECT_EQ(lines[2]["route"]["redistribute"], "P1.NET");
  EXPECT_FALSE(lines[3]["route"].contains("redistribute")) << lines[3].dump();

  // U now works on the file that was listed above. What follows compares its results with the
  // forecast, not with the packets.
  test::RunIn(dos, "U C:\\TARN");
  const std::vector<test::ParsedRecord> general =
      test::ParseBase(dos.GetFile(kMsgs + "GENERAL.DAT").value_or(""), dos.GetFile(kMsgs + "GENERAL.BIN").value_or(""));
  ASSERT_FALSE(general.empty());
  // Only the first 64 bytes are compared, the part of the title that both sides are expected to
  // agree on.
  EXPECT_EQ(general[0].rec.title.substr(0, 64), longTitle.substr(0, 64));
  // p1.net holds the copies that U made. One packet of subtype 10 is what the listing promised
  // with its single P1.NET route.
  const std::vector<test::ParsedPacket> copies = test::ParsePackets(dos.GetFile(kNet + "p1.net").value_or(""));
  ASSERT_EQ(copies.size(), 1u) << "only the pre-post of subtype 10 goes on";
  EXPECT_EQ(copies[0].minorType, 10);

  // The same for a hosted area's new post in the mode for today's types.
  SetUp();
  // In this mode an area can be known by a tag. KELPTAGS.NET gives subtype 23 the tag HOSTED, and
  // its list is then NHOSTED.NET instead of N23.NET. With only the sender 99 in that list, no copy
  // is due here either.
  dos.SetEnv("KELP_WWIV5", "1");
  dos.SetFile(kNet + "KELPTAGS.NET", "23 HOSTED\r\n");
  dos.SetFile(kNet + "NHOSTED.NET", "99\r\n");
  // The text of these two types starts with a field of its own that ends in a NUL: the tag or the
  // addressee's name. The title comes only after it, so reading up to the first NUL would yield
  // HOSTED in place of Modern. The literal is wrapped in std::string because adding a char to a
  // plain char pointer would move the pointer.
  dos.SetFile(kNet + "LOCAL.NET",
              Packet(Hdr(kNewPost, 0), {}, std::string("HOSTED") + '\0' + MessageText("Modern", "A", kDate, "")) +
                  Packet(Hdr(kEmailByName, 0), {}, std::string("jane doe") + '\0' + MessageText("By name", "A", kDate, "")));
  const std::vector<Json> modern = ToolJsonLines({"pkt", "list", "C:\\NET\\LOCAL.NET", "C:\\TARN"});
  ASSERT_EQ(modern.size(), 3u);
  EXPECT_EQ(modern[0]["route"]["base"], "C:\\TARN\\MSGS\\HOSTED");
  EXPECT_FALSE(modern[0]["route"].contains("redistribute")) << modern[0].dump();
  EXPECT_EQ(modern[0]["title"], "Modern") << "the tag is no part of the title";
  EXPECT_EQ(modern[1]["title"], "By name") << "nor is the name";
  // Runs after the listing has been captured; the base and the missing copy are then checked
  // against it.
  test::RunIn(dos, "U C:\\TARN");
  EXPECT_TRUE(test::ParsePackets(dos.GetFile(kNet + "p1.net").value_or("")).empty());
  const std::vector<test::ParsedRecord> hosted =
      test::ParseBase(dos.GetFile(kMsgs + "HOSTED.DAT").value_or(""), dos.GetFile(kMsgs + "HOSTED.BIN").value_or(""));
  ASSERT_EQ(hosted.size(), 1u);
  // c_str makes the comparison stop at the first NUL, so bytes that follow one in the title field
  // play no part.
  EXPECT_STREQ(hosted[0].rec.title.c_str(), "Modern");
}

// With today's WWIV types on, the listing routes as U does in that mode,
// and doctor fails what kelp would refuse at start-up.
TEST_F(KelpTool, PktListAndDoctorFollowTheWwiv5Mode) {
  // The mode is read from the environment on each run, so it governs every Tool call of this test,
  // config and doctor included.
  dos.SetEnv("KELP_WWIV5", "1");
  dos.SetFile(kNet + "KELPTAGS.NET", "23 HOSTED\r\n");
  dos.SetFile(kNet + "NHOSTED.NET", "12\r\n");
  // Each row pairs a packet with the expected action, base and copy file, null standing for none.
  // The tag matches in lower case, and subtype 10, which has no tag, is found under its number as
  // "10". The text "010" does not name it and goes to deadmail, so numbers are matched as written
  // and not by value. A request for a known area is answered, one for an unknown area is passed
  // on.
  const std::pair<std::string, std::vector<const char*>> cases[] = {
      {Packet(Hdr(kNewPost, 0), {}, std::string("hosted") + '\0' + "t"), {"import", "C:\\TARN\\MSGS\\HOSTED", "P1.NET"}},
      {Packet(Hdr(kNewPost, 0), {}, std::string("10") + '\0' + "t"), {"import", "C:\\TARN\\MSGS\\GENERAL", "P1.NET"}},
      {Packet(Hdr(kNewPost, 0), {}, std::string("010") + '\0' + "t"), {"deadmail", "deadmail", nullptr}},
      {Packet(Hdr(kEmailByName, 0), {}, std::string("jane") + '\0' + "t"), {"import", "C:\\TARN\\MSGS\\EMAIL", nullptr}},
      {Packet(Hdr(kSubAddRequest, 0), {}, std::string("HOSTED") + '\0'), {"answer", nullptr, nullptr}},
      {Packet(Hdr(kSubAddRequest, 0), {}, std::string("NOPE") + '\0'), {"pass-on", nullptr, nullptr}},
      {Packet(Hdr(kSsm, 0), {}, "x"), {"skip", nullptr, nullptr}},
      {Packet(Hdr(42, 0), {}, "x"), {"keep", nullptr, nullptr}},
  };
  std::string bytes;
  // Packets are joined in row order, so line i of the listing belongs to row i. One more line
  // follows for the summary.
  for (const auto& [packet, want] : cases) bytes += packet;
  dos.SetFile(kNet + "LOCAL.NET", bytes);
  const std::vector<Json> lines = ToolJsonLines({"pkt", "list", "C:\\NET\\LOCAL.NET", "C:\\TARN"});
  ASSERT_EQ(lines.size(), std::size(cases) + 1);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    const Json& route = lines[i]["route"];
    const std::vector<const char*>& want = cases[i].second;
    EXPECT_EQ(route["action"], want[0]);
    if (want[1]) {
      EXPECT_EQ(route["base"], want[1]);
    }
    // The listed file name is not compared here, only whether a copy goes on at all, so a non-null
    // third entry acts as a yes.
    EXPECT_EQ(route.contains("redistribute"), want[2] != nullptr);
  }
  // Row 7 is the packet of type 42, which has the action keep; the file it is kept in is reported
  // along with it.
  EXPECT_EQ(lines[7]["route"]["file"], "KELPDEAD.NET");
  EXPECT_EQ(lines[0]["type"], "new-post");
  EXPECT_EQ(lines[3]["type"], "email-name");
  // What B sends in this mode: new posts.
  const Json config = ToolJson({"config", "C:\\TARN"});
  // Index 2 is the third area of the table, HOSTED, after e-mail and GENERAL. The same area counts
  // as number 3 in the text form, where numbering starts at 1.
  EXPECT_EQ(config["areas"][2]["mainType"], kNewPost);
  EXPECT_EQ(config["areas"][2]["mainTypeName"], "new-post");
  // One node, because NHOSTED.NET names just node 12.
  EXPECT_NE(Tool({"config", "C:\\TARN"}).out.find("3. subtype 23, tag HOSTED, B sends new-post to 1 nodes"), std::string::npos);

  dos.SetFile(kNet + "KELPTAGS.NET", "23 HOSTED\r\n23 AGAIN\r\n");
  const ToolResult doctor = Tool({"doctor", "C:\\TARN", "-q"});
  // Status 2 is doctor's answer to a failure, as opposed to 1 for warnings alone.
  EXPECT_EQ(doctor.status, 2);
  EXPECT_NE(doctor.out.find("Bad line 2 of KELPTAGS.NET"), std::string::npos) << doctor.out;
}

TEST_F(KelpTool, PktShowDecodesOnePacketWithControlBytesVisible) {
  // The explicit length 9 is needed because the text holds a NUL, at which a plain literal would
  // end. The entry -2 shows that list numbers are read as signed.
  dos.SetFile(kNet + "P0.NET", Post(10, "One") + Packet(Hdr(kPost, 10), {5, -2}, std::string("T\0S\r\nD\x01\r\n", 9)));
  const Json j = ToolJson({"pkt", "show", "2", "C:\\NET\\P0.NET"});
  EXPECT_EQ(j["list"], (Json{5, -2}));
  EXPECT_EQ(j["title"], "T");
  // The text is split after each line end, and the line end stays visible as \x0D\x0A in its line.
  // The NUL after the title is shown and does not end the text, although it does end the title.
  EXPECT_EQ(j["text"], (Json{"T\\x00S\\x0D\\x0A", "D\\x01\\x0D\\x0A"}));
  const ToolResult missing = Tool({"pkt", "show", "3", "C:\\NET\\P0.NET"});
  // Asking for a packet that is not there is a failure at run time; the number itself is a valid
  // argument. Packet 0 is different and is a usage error.
  EXPECT_EQ(missing.status, tool::kToolFailed);
  EXPECT_NE(missing.err.find("has no packet 3 (2 whole packets)"), std::string::npos) << missing.err;
}

// pkt show takes the title as U's import does, after a new post's tag and
// a named e-mail's name, and shows the tag or name on a line of its own.
TEST_F(KelpTool, PktShowTakesTheTitleAsTheImportDoes) {
  const std::string big(7000, 'b');  // a text above 12000 bytes is read as two halves
  // The field column holds the extra line expected for the tag or name, or null for types that
  // have neither. A new post without a NUL counts wholly as tag, which leaves an empty title. In
  // the fifth row the NUL comes directly after the first 7000 of 14001 bytes, so the first half
  // has none and the title is empty. In the last row it stands at offset 100, so a title is found
  // and cut to 64.
  const struct {
    const char* why;
    std::string packet;
    std::string title;
    const char* field;  // "tag: ..." or "name: ..."
  } cases[] = {
      {"new post", Packet(Hdr(kNewPost, 0), {}, std::string("GEN") + '\0' + MessageText("Modern", "A", kDate, "")),
       "Modern", "tag: GEN"},
      {"e-mail by name",
       Packet(Hdr(kEmailByName, 0), {}, std::string("jane doe") + '\0' + MessageText("By name", "A", kDate, "")),
       "By name", "name: jane doe"},
      {"new post without a NUL after its tag", Packet(Hdr(kNewPost, 0), {}, "GEN"), "", "tag: GEN"},
      {"post with a title of 70 bytes", Post(10, std::string(70, 'L')), std::string(64, 'L'), nullptr},
      {"title NUL only in the second half", Packet(Hdr(kPost, 10), {}, big + '\0' + big), "", nullptr},
      {"long title NUL in the first half", Packet(Hdr(kPost, 10), {}, std::string(100, 'T') + '\0' + big + big),
       std::string(64, 'T'), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    dos.SetFile(kNet + "P0.NET", c.packet);
    // The expected title applies to three outputs: the text form, the JSON form and the line of
    // pkt list.
    const std::string& title = c.title;
    const ToolResult text = Tool({"pkt", "show", "1", "C:\\NET\\P0.NET"});
    // The search string includes the line end, so a title that was not cut, or an empty one that
    // was filled, fails to match. The output is shortened in the message because two of the rows
    // have texts of about 14000 bytes.
    EXPECT_NE(text.out.find("\n  title: " + title + "\n"), std::string::npos) << text.out.substr(0, 600);
    if (c.field) {
      EXPECT_NE(text.out.find(std::string("\n  ") + c.field + "\n"), std::string::npos) << text.out.substr(0, 600);
    }
    const Json j = ToolJson({"pkt", "show", "1", "C:\\NET\\P0.NET"});
    // The same packet through the JSON path, which must give the key even when the title is empty.
    EXPECT_EQ(j["title"], title);
    // pkt list gives the same title.
    EXPECT_EQ(ToolJsonLines({"pkt", "list", "C:\\NET\\P0.NET"})[0]["title"], title);
  }
}

// JSON carries titles and names decoded from code page 437, every byte a
// character of its own; the text form keeps the bytes.
TEST_F(KelpTool, JsonDecodesTitlesAndNamesFromCodePage437) {
  // Three bytes above 127 and one control byte. Byte 0x82 is one character in code page 437 but
  // two bytes in UTF-8, so the decoded title is longer than the stored one.
  const std::string title = "Caf\x82 \xE9\xB0\x01";
  const std::string utf8 = "Caf\xC3\xA9 \xCE\x98\xE2\x96\x91\x01";  // é, Θ, ░, a control kept a control
  // The second packet holds the same title behind a name, so decoding is tested for both places a
  // title can start, and for the name as well.
  dos.SetFile(kNet + "P0.NET", Post(10, title) +
                                   Packet(Hdr(kEmailByName, 0), {}, std::string("Jos\x82") + '\0' + MessageText(title, "A", kDate, "")));
  const std::vector<Json> list = ToolJsonLines({"pkt", "list", "C:\\NET\\P0.NET"});
  EXPECT_EQ(list[0]["title"], utf8);
  EXPECT_EQ(list[1]["title"], utf8);
  const Json show = ToolJson({"pkt", "show", "2", "C:\\NET\\P0.NET"});
  EXPECT_EQ(show["title"], utf8);
  EXPECT_EQ(show["name"], "Jos\xC3\xA9");
  // The text form passes the high bytes through unchanged but still escapes the control byte as
  // \x01, so a title cannot break the line it is printed on.
  EXPECT_NE(Tool({"pkt", "list", "C:\\NET\\P0.NET"}).out.find("\"Caf\x82 \xE9\xB0\\x01\""), std::string::npos);

  // The same decoding for base dump, on a record built by hand. FitField brings each value to the
  // width of its field, 64 or 16 bytes.
  std::string dat, bin;
  MessageRecord r;
  r.title = FitField(title, 64);
  r.authorName = FitField("\x8E\x99", 16);  // Ä, Ö
  r.addresseeName = FitField("\xE1", 16);      // ß
  test::AppendMessage(dat, bin, r, "x");
  dos.SetFile(kMsgs + "GENERAL.DAT", dat);
  dos.SetFile(kMsgs + "GENERAL.BIN", bin);
  const std::vector<Json> dump = ToolJsonLines({"base", "dump", "2", "C:\\TARN"});
  // One line for the area and one for its only record.
  ASSERT_EQ(dump.size(), 2u);
  // Just the beginning is compared, as the dumped field keeps its padding. The length is counted
  // in UTF-8 bytes, so the two letters of the author's name take 4 bytes and the single one of the
  // addressee takes 2.
  EXPECT_EQ(dump[1]["title"].get<std::string>().substr(0, utf8.size()), utf8);
  EXPECT_EQ(dump[1]["authorName"].get<std::string>().substr(0, 4), "\xC3\x84\xC3\x96");
  EXPECT_EQ(dump[1]["addresseeName"].get<std::string>().substr(0, 2), "\xC3\x9F");
}

// With a TARN directory pkt list marks the e-mail U files for someone
// userfile.dat does not hold, as U then logs it.
TEST_F(KelpTool, PktListMarksEmailForUnknownUsersAsTheUnbundleDoes) {
  // Needed for the rows with e-mail by name, which belong to today's types.
  dos.SetEnv("KELP_WWIV5", "1");
  // Builds mail by number. Destination node and user vary, as the mark depends on both: mail for
  // another node is not looked up in our user file.
  const auto mail = [](int16_t toSystem, int16_t toUser, const std::string& body) {
    return Packet(Hdr(kEmail, 0, toSystem, toUser), {}, MessageText("Hi", "A #7 @99", kDate, body));
  };
  // Always for our node 1234, with the name and its NUL ahead of the message text.
  const auto byName = [](const std::string& name) {
    return Packet(Hdr(kEmailByName, 0, 1234), {}, name + '\0' + MessageText("Hi", "A", kDate, ""));
  };
  // The two Json columns are compared with what the route holds, null meaning that the mark has to
  // be missing. User 99 lies past a file of six users, and the same number is left alone when the
  // mail is for node 77. User 0 is marked too, so zero does not pass for a user. The name row in
  // capitals shows that letter case does not count.
  const struct {
    const char* why;
    std::string packet;
    Json unknownUser, unknownName;  // null: no mark
  } cases[] = {
      {"a user on file", mail(1234, 5, "x\r\n"), nullptr, nullptr},
      {"a number past the file", mail(1234, 99, "x\r\n"), 99, nullptr},
      {"user 0", mail(1234, 0, "x\r\n"), 0, nullptr},
      {"for another node", mail(77, 99, "x\r\n"), nullptr, nullptr},
      {"the gateway, re-addressed", mail(1234, 2, "\r\n***99@5\r\n"), nullptr, nullptr},
      {"a name on file, another case", byName("JANE DOE"), nullptr, nullptr},
      {"a name no user has", byName("Nobody Here"), nullptr, "Nobody Here"},
  };
  // Six users, of whom number 5 is called Jane Doe. That covers both the mail to user 5 and the
  // mail by name, while 99 and Nobody Here are left without a match.
  dos.SetFile("/r/c/TARN/DATA/USERFILE.DAT", test::UserFileBytes(6, ' ', 5, "Jane Doe"));
  // All rows go into one LOCAL.NET, so the marks are also shown not to carry over from one packet
  // to the next.
  std::string bytes;
  for (const auto& c : cases) bytes += c.packet;
  dos.SetFile(kNet + "LOCAL.NET", bytes);
  const std::vector<Json> lines = ToolJsonLines({"pkt", "list", "C:\\NET\\LOCAL.NET", "C:\\TARN"});
  ASSERT_EQ(lines.size(), std::size(cases) + 1);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].why);
    const Json& route = lines[i]["route"];
    // value returns a null Json when the key is absent, so a single comparison covers both a mark
    // with the right content and no mark at all.
    EXPECT_EQ(route.value("unknownUser", Json()), cases[i].unknownUser) << route.dump();
    EXPECT_EQ(route.value("unknownName", Json()), cases[i].unknownName) << route.dump();
  }
  // A name nobody has still gets filed, namely for user 1, and the listing says so, unlike mail to
  // an unknown number, which stays with that number.
  EXPECT_EQ(lines[6]["route"]["givenTo"], 1);
  const ToolResult text = Tool({"pkt", "list", "C:\\NET\\LOCAL.NET", "C:\\TARN"});
  EXPECT_NE(text.out.find("EMAIL (unknown user 99)"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("EMAIL (unknown name Nobody Here, given to user 1)"), std::string::npos) << text.out;

  // U's own closing lines name the same ones.
  test::RunIn(dos, "U C:\\TARN");
  // U writes its log in the current directory, /r/cwd, not beside the BBS. An absent log turns
  // into an empty string, which fails the searches below instead of stopping the test.
  const std::string log = dos.GetFile("/r/cwd/kelp.log").value_or("");
  EXPECT_NE(log.find("unknown user 99 from 99 kept for user 99"), std::string::npos) << log;
  EXPECT_NE(log.find("unknown user 0 from 99"), std::string::npos) << log;
  EXPECT_NE(log.find("Nobody Here from 99 given to user 1"), std::string::npos) << log;
  // The blank after the number keeps the search from matching a longer number that starts with 5.
  // The same holds for user 2 in the next line.
  EXPECT_EQ(log.find("unknown user 5 "), std::string::npos) << log;
  EXPECT_EQ(log.find("unknown user 2 "), std::string::npos) << log;
}

// With --json a failure is a JSON object on standard output too, with the
// same status; standard error says it as ever.
TEST_F(KelpTool, JsonFailuresAreJsonObjects) {
  dos.SetFile(kNet + "P0.NET", Post(10));
  // Each row gives the arguments, the status and a part of the message. Status 2 is for a command
  // that was understood but could not be carried out, 64 for a command line that was refused, and
  // both kinds have to arrive as JSON.
  const struct {
    std::vector<std::string> args;
    int status;
    const char* error;
  } cases[] = {
      {{"pkt", "check", "C:\\NET\\NONE.NET"}, 2, "File not found: open C:\\NET\\NONE.NET (/r/c/NET/NONE.NET)"},
      {{"pkt", "show", "2", "C:\\NET\\P0.NET"}, 2, "C:\\NET\\P0.NET has no packet 2 (1 whole packets)"},
      {{"base", "dump", "NOSUCH", "C:\\TARN"}, 2, "File not found"},
      {{"config", "C:\\TARN"}, 2, "KELP_WWIV5 must be 1, WWIVNET or WWIVLINK"},
      {{"frobnicate"}, 64, "A subcommand is required"},
      // A refused word that is no UTF-8 is still named in valid JSON.
      {{"pkt", "show", "\xff", "C:\\NET\\P0.NET"}, 64, "not in range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    // Clears the environment as well as the files. The config row sets KELP_WWIV5 to a word that
    // is not accepted, which would make later rows that load a configuration fail for the wrong
    // reason.
    SetUp();
    dos.SetFile(kNet + "P0.NET", Post(10));
    if (c.args[0] == "config") dos.SetEnv("KELP_WWIV5", "maybe");
    // A copy, since the row's own arguments are needed again without --json at the end of the
    // loop.
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "--json");
    const ToolResult r = Tool(args);
    EXPECT_EQ(r.status, c.status);
    // The parse is part of the test: for the row with the byte 0xff it shows that the output is
    // valid JSON although the refused word is not valid UTF-8.
    const Json j = Json::parse(r.out);
    ASSERT_TRUE(j.contains("error")) << r.out;
    EXPECT_NE(j["error"].get<std::string>().find(c.error), std::string::npos) << j.dump();
    // The message must be in both places, so a script that reads only standard error loses nothing
    // by adding --json.
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    // Without --json, standard output stays empty.
    EXPECT_EQ(Tool(c.args).out, "");
  }
}

// What kelptool printed when it formatted the text whole.
const std::string kPktText =
    "packet 1 of C:\\NET\\P0.NET, at byte 1\n"
    "  mainType: 3\n"
    "  minorType: 10\n"
    "  type: post\n"
    "  from: {\"user\":7,\"node\":99}\n"
    "  to: {\"user\":0,\"node\":0}\n"
    "  listLength: 2\n"
    "  textLength: 43\n"
    "  date: 671749653\n"
    "  dateLocal: 1991-04-15 21:07:33\n"
    "  dateUtc: 1991-04-15 21:07:33\n"
    "  method: 0\n"
    "  list: [5,-2]\n"
    "  title: Ti\xE9tle \"q\"\n"
    "  text:\n"
    "    Ti\\xE9tle \"q\"\\x00line one\\x0D\\x0A\n"
    "    \\x01\\xC3\\xA9\\x0D\n"
    "    lone\\x0D\n"
    "    last \\ no end\n";
// Two ways of showing bytes meet here. The title is decoded, so 0xE9 becomes Theta, while the text
// lines keep the same byte as the escape \xE9. The backslashes are doubled twice, once for JSON
// and once for the C++ literal. A backslash of the text itself is not escaped by the tool, so the
// last line has just the one that JSON requires to be doubled.
const std::string kPktJson =
    "{\n"
    "  \"number\": 1,\n"
    "  \"pos\": 1,\n"
    "  \"mainType\": 3,\n"
    "  \"minorType\": 10,\n"
    "  \"type\": \"post\",\n"
    "  \"from\": {\n"
    "    \"user\": 7,\n"
    "    \"node\": 99\n"
    "  },\n"
    "  \"to\": {\n"
    "    \"user\": 0,\n"
    "    \"node\": 0\n"
    "  },\n"
    "  \"listLength\": 2,\n"
    "  \"textLength\": 43,\n"
    "  \"date\": 671749653,\n"
    "  \"dateLocal\": \"1991-04-15 21:07:33\",\n"
    "  \"dateUtc\": \"1991-04-15 21:07:33\",\n"
    "  \"method\": 0,\n"
    "  \"list\": [\n"
    "    5,\n"
    "    -2\n"
    "  ],\n"
    "  \"title\": \"Ti\xCE\x98tle \\\"q\\\"\",\n"  // 0xE9 is CP437's Theta
    "  \"text\": [\n"
    "    \"Ti\\\\xE9tle \\\"q\\\"\\\\x00line one\\\\x0D\\\\x0A\",\n"
    "    \"\\\\x01\\\\xC3\\\\xA9\\\\x0D\",\n"
    "    \"lone\\\\x0D\",\n"
    "    \"last \\\\ no end\"\n"
    "  ]\n"
    "}\n";
// The packet begins at byte 72 because the one before it takes 24 bytes of header, 4 for two list
// entries and 43 of text, 71 in all. There is no title line for this type, and the empty text
// still gives one line of only its indentation.
const std::string kDataText =
    "packet 2 of C:\\NET\\P0.NET, at byte 72\n"
    "  mainType: 11\n"
    "  minorType: 1\n"
    "  type: bbslist\n"
    "  from: {\"user\":7,\"node\":99}\n"
    "  to: {\"user\":0,\"node\":0}\n"
    "  listLength: 0\n"
    "  textLength: 0\n"
    "  date: 671749653\n"
    "  dateLocal: 1991-04-15 21:07:33\n"
    "  dateUtc: 1991-04-15 21:07:33\n"
    "  method: 0\n"
    "  list: []\n"
    "  text:\n"
    "    \n";
// The empty list stays on one line as [], whereas the empty text is an array with one empty
// string. The title key is left out entirely and is not null.
const std::string kDataJson =
    "{\n"
    "  \"number\": 2,\n"
    "  \"pos\": 72,\n"
    "  \"mainType\": 11,\n"
    "  \"minorType\": 1,\n"
    "  \"type\": \"bbslist\",\n"
    "  \"from\": {\n"
    "    \"user\": 7,\n"
    "    \"node\": 99\n"
    "  },\n"
    "  \"to\": {\n"
    "    \"user\": 0,\n"
    "    \"node\": 0\n"
    "  },\n"
    "  \"listLength\": 0,\n"
    "  \"textLength\": 0,\n"
    "  \"date\": 671749653,\n"
    "  \"dateLocal\": \"1991-04-15 21:07:33\",\n"
    "  \"dateUtc\": \"1991-04-15 21:07:33\",\n"
    "  \"method\": 0,\n"
    "  \"list\": [],\n"
    "  \"text\": [\n"
    "    \"\"\n"
    "  ]\n"
    "}\n";

// The text and the title are written as they are read: the output is
// byte for byte what formatting them whole made, in both forms.
TEST_F(KelpTool, PktShowWritesTheSameBytesAsEver) {
  // An array and not a pointer, so that sizeof counts past the NUL after the title. One is
  // subtracted for the terminator of the literal, which leaves the 43 bytes that the expected
  // output gives as textLength. The text has CR LF, single CRs and an end without a line break, so
  // each way of ending a line is covered.
  constexpr char kText[] = "Ti\xE9tle \"q\"\0line one\r\n\x01\xC3\xA9\rlone\rlast \\ no end";
  const std::string text(kText, sizeof kText - 1);
  // The second packet is there for the opposite extreme, a type without a title, with no list and
  // no text.
  dos.SetFile(kNet + "P0.NET", Packet(Hdr(kPost, 10), {5, -2}, text) + Packet(Hdr(kBbsListFile, 1), {}, ""));
  const ToolResult post = Tool({"pkt", "show", "1", "C:\\NET\\P0.NET"});
  EXPECT_EQ(post.status, 0);
  // Compared whole, so spacing, key order and line ends are fixed as well. A change to the output
  // format has to be made in these constants too.
  EXPECT_EQ(post.out, kPktText);
  const ToolResult postJson = Tool({"--json", "pkt", "show", "1", "C:\\NET\\P0.NET"});
  EXPECT_EQ(postJson.status, 0);
  EXPECT_EQ(postJson.out, kPktJson);
  // No title, and an empty text: one empty line.
  const ToolResult data = Tool({"pkt", "show", "2", "C:\\NET\\P0.NET"});
  EXPECT_EQ(data.out, kDataText);
  const ToolResult dataJson = Tool({"--json", "pkt", "show", "2", "C:\\NET\\P0.NET"});
  EXPECT_EQ(dataJson.out, kDataJson);
}

// Three runs that change one condition at a time: a large file without a terminal, a small file
// with one, and then both together. Only the last may show progress.
TEST_F(KelpTool, ProgressGoesToATerminalOnlyForLargeFiles) {
  // 5 << 20 bytes are 5 MB, which is the total in the expected progress text. The other file is a
  // single packet of 68 bytes.
  std::string big = Packet(Hdr(kBbsListFile, 1), {}, std::string(5 << 20, 'x'));
  dos.SetFile(kNet + "LOCAL.NET", big);
  dos.SetFile(kNet + "P1.NET", Post(10));
  EXPECT_EQ(Tool({"pkt", "check", "C:\\NET\\LOCAL.NET"}).status, 0);
  EXPECT_TRUE(dos.Progress().empty()) << "standard error is no terminal";
  // Switched on only after the first check, as the setting stays in dos for the rest of the test.
  dos.SetErrorTerminal(true);
  EXPECT_EQ(Tool({"pkt", "check", "C:\\NET\\P1.NET"}).status, 0);
  EXPECT_TRUE(dos.Progress().empty()) << "a small file";
  EXPECT_EQ(Tool({"pkt", "check", "C:\\NET\\LOCAL.NET"}).status, 0);
  // At least the opening line and the clearing one. How many steps lie between them is left open,
  // so the reporting interval can change without breaking the test.
  ASSERT_GE(dos.Progress().size(), 2u);
  EXPECT_EQ(dos.Progress().front(), "pkt LOCAL.NET: 0% (0 of 5 MB)");
  EXPECT_EQ(dos.Progress().back(), "") << "cleared at the end";
}

// --- config ---

TEST_F(KelpTool, ConfigShowsPathsAreasListsAndDrives) {
  // The standard BBS has no NN list. This one gives the area of subtype 23 its single host; the N
  // lists hold subscribers instead.
  dos.SetFile(kNet + "NN23.NET", "9\r\n");
  dos.SetEnv("KELP_BATCH", "16");
  const Json j = ToolJson({"config", "C:\\TARN"});
  EXPECT_EQ(j["host"]["netDir"]["dos"], "C:\\NET\\");
  EXPECT_EQ(j["host"]["netDir"]["host"], "/r/c/NET");
  EXPECT_EQ(j["host"]["netDir"]["exists"], true);
  // Nothing has gone to deadmail yet. The path is reported all the same, with exists set to false.
  EXPECT_EQ(j["host"]["deadmail"]["exists"], false);
  // E-mail, GENERAL and HOSTED, in the order of the table. The indexes used below depend on it.
  ASSERT_EQ(j["areas"].size(), 3u);
  EXPECT_EQ(j["areas"][0]["mainTypeName"], "email");
  EXPECT_EQ(j["areas"][1]["subtype"], 10);
  EXPECT_EQ(j["areas"][1]["subscribers"]["count"], 2);
  // Compared as dumped text because the JSON library treats 5 and 5.0 as equal, so a comparison of
  // values would not notice node numbers turned into floating point.
  EXPECT_EQ(j["areas"][1]["subscribers"]["nodes"].dump(), "[5,7]") << "node numbers are integers";
  EXPECT_EQ(j["areas"][1]["mainTypeName"], "post");
  EXPECT_EQ(j["areas"][1]["sendsTo"], (Json{5, 7}));
  EXPECT_EQ(j["areas"][1]["base"]["dat"]["host"], "/r/c/TARN/MSGS/GENERAL.DAT");
  EXPECT_EQ(j["areas"][2]["hosts"]["count"], 1);
  EXPECT_EQ(j["areas"][2]["mainTypeName"], "pre-post");
  // Json::array is spelled out so that the nested braces are taken as a list with one object in it
  // and not as some other JSON shape.
  EXPECT_EQ(j["drives"], (Json::array({{{"drive", "C:"}, {"host", "/r/c"}}})));
  EXPECT_EQ(j["environment"]["KELP_BATCH"], "16");
  // A variable that is not set is listed as null, so the output also shows which settings exist,
  // not only those in use.
  EXPECT_TRUE(j["environment"]["KELP_LOCK_WAIT"].is_null());
  // /LINK: the other network's directory and subtypes.
  const Json link = ToolJson({"config", "C:\\TARN", "/LINK"});
  // The same BBS seen through the other network: another directory, and only the areas that belong
  // to it, here one.
  EXPECT_EQ(link["network"], "WWIVLink");
  EXPECT_EQ(link["host"]["netDir"]["host"], "/r/c/LINK");
  EXPECT_EQ(link["areas"].size(), 1u);
}

// As kelp reads it: of two spellings of a list, the newer.
TEST_F(KelpTool, ConfigReadsTheNewerSpellingOfAList) {
  // The upper-case list is dated back before the other spelling is written, so n10.net, which
  // carries the later time, must win. If both had the same time, the test would not show which
  // rule decides.
  dos.SetFileTime(kNet + "N10.NET", {2026, 12, 20, 8, 0, 0, 0, 0});
  dos.SetFile(kNet + "n10.net", "99\r\n");
  const Json j = ToolJson({"config", "C:\\TARN"});
  EXPECT_EQ(j["areas"][1]["subscribers"]["dos"], "C:\\NET\\n10.net");
  // Node 99 is in the newer spelling only. Had the older list been read, or the two merged, 5 and
  // 7 would appear here.
  EXPECT_EQ(j["areas"][1]["sendsTo"], (Json{99}));
}

// --- doctor ---

TEST_F(KelpTool, DoctorOnACleanBbsFindsNothing) {
  // Guards the fixture as much as the tool: the tests that trip one check at a time mean little if
  // the standard BBS has findings of its own.
  const ToolResult r = Tool({"doctor", "C:\\TARN"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("WARN"), std::string::npos) << r.out;
  // Without -q the checks that passed are reported too, so the absence of WARN is not due to
  // doctor having printed nothing.
  EXPECT_NE(r.out.find("OK   clock:"), std::string::npos);
  const ToolResult quiet = Tool({"doctor", "C:\\TARN", "-q"});
  EXPECT_EQ(quiet.status, 0);
  // With -q nothing is left to say, not even the closing line of totals.
  EXPECT_EQ(quiet.out, "");
}

// Table of small damages, one per row, each applied to a newly installed BBS. A row passes when
// some finding has the expected check, level and text. Other findings are allowed beside it, since
// one damage may be noticed by several checks.
TEST_F(KelpTool, EveryDoctorCheckTrips) {
  // trip alters the DOS before doctor runs, and skew shifts only the UNIX clock that Tool passes
  // in. skew has a default, so only the clock row has to give it.
  struct Case {
    const char* check;
    const char* level;
    const char* says;
    std::function<void(MemoryDos&)> trip;
    int64_t skew = 0;
  };
  // Turns a change of the standard setup into a trip that writes DATABASE.CFG anew. Only the table
  // of bases is written, so a change to another part of the setup would have no effect through
  // this helper. change is captured by value, as the helper has returned long before the row runs.
  const auto setup = [](std::function<void(test::TarnSetup&)> change) {
    return [change](MemoryDos& d) {
      test::TarnSetup s = test::StandardTarnSetup();
      change(s);
      d.SetFile("/r/c/TARN/DATABASE.CFG", test::DatabaseBytes(s.bases));
    };
  };
  const std::string net = kNet;
  // Built once and captured by value in its row. It has two posts so that the count and the choice
  // of the newest date both have something to work on.
  std::string deadmail;
  {
    // AppendMessage needs somewhere to put the bodies, but only the records are installed in the
    // row, since the finding is drawn from them.
    std::string bin;
    MessageRecord r;
    r.originLabel = FitField("WWIVnet @99", 16);
    r.dateText = FitField("Jan 07 1991", 16);
    r.timeText = "14:05";
    test::AppendMessage(deadmail, bin, r, "x");
    test::AppendMessage(deadmail, bin, r, "y");
  }
  // Positions in the messages count from 1: in "GE\0N" the NUL is at 3, in D?TA the question mark
  // is at 2. Damage after one Post of 68 bytes is at 69. The two user file rows differ only in the
  // size of the incomplete record, 40 or 31 bytes after six users, and expect different texts,
  // because in the first U still takes a name from it and in the second it finds no user.
  const Case cases[] = {
      {"config", "FAIL", "does not load", [](MemoryDos& d) { d.RemoveFile("/r/c/TARN/NETHOST.CFG"); }},
      {"config", "FAIL", "holds a NUL byte at 3", setup([](test::TarnSetup& s) { s.bases[1].fileName = std::string("GE\0N", 4); })},
      {"config", "FAIL", "'?' at 2", [](MemoryDos& d) { d.SetFile("/r/c/TARN/SYSPATHS.CFG", test::SysPathsBytes("D?TA", "MSGS")); }},
      {"bases", "WARN", "GENERAL.bin is missing", [](MemoryDos& d) { d.RemoveFile(kMsgs + "GENERAL.BIN"); }},
      {"areas", "WARN", "both have subtype 10", setup([](test::TarnSetup& s) { s.bases[2].netSubtype = 10; })},
      {"lists", "WARN", "line 2 \"abc\" is no node number", [net](MemoryDos& d) { d.SetFile(net + "N10.NET", "5\r\nabc\r\n7\r\n"); }},
      {"lists", "WARN", "the lines after it are never read", [net](MemoryDos& d) { d.SetFile(net + "N10.NET", "5\r\n0\r\n7\r\n"); }},
      {"lists", "WARN", "subtype 55 is no area", [net](MemoryDos& d) { d.SetFile(net + "N55.NET", "5\r\n"); }},
      {"lists", "WARN", "our own node 1234", [net](MemoryDos& d) { d.SetFile(net + "NN23.NET", "1234\r\n"); }},
      {"lists", "WARN", "1 nodes not in BBSDATA.NET: 999", [net](MemoryDos& d) { d.SetFile(net + "N10.NET", "5\r\n999\r\n"); }},
      {"nodes", "WARN", "BBSDATA.NET is missing", [net](MemoryDos& d) { d.RemoveFile(net + "BBSDATA.NET"); }},
      {"programs", "WARN", "network2 not found on PATH", [](MemoryDos& d) { d.RemoveFile("/r/bin/network2"); }},
      {"leftovers", "WARN", "LOCAL.NET is 48 hours old", [net](MemoryDos& d) {
         // The file must exist with its present time first, then gets a time two days before the
         // clock of the test. Empty content keeps the packet check from adding a finding.
         d.SetFile(net + "LOCAL.NET", "");
         d.SetFileTime(net + "LOCAL.NET", {2026, 12, 21, 3, 0, 0, 0, 0});
       }},
      {"leftovers", "WARN", "P1.NET still holds 3 bytes", [net](MemoryDos& d) { d.SetFile(net + "P1.NET", "abc"); }},
      {"leftovers", "WARN", "LOCAL.BAD holds 2 bytes", [net](MemoryDos& d) { d.SetFile(net + "local.bad", "ab"); }},
      {"leftovers", "WARN", "LOCAL.CHK is there", [net](MemoryDos& d) { d.SetFile(net + "local.chk", "x"); }},
      {"leftovers", "WARN", "P0.CHK is there", [net](MemoryDos& d) { d.SetFile(net + "p0.chk", "x"); }},
      {"leftovers", "WARN", "KELPU.WRK is stale (no run holds the lock)", [net](MemoryDos& d) { d.SetFile(net + "kelpu.wrk", ""); }},
      {"leftovers", "WARN", "KELPU.SAV is stale (no run holds the lock)", [net](MemoryDos& d) { d.SetFile(net + "kelpu.sav", "x"); }},
      {"leftovers", "WARN", "KELPU.CHK is there", [net](MemoryDos& d) { d.SetFile(net + "kelpu.chk", "x"); }},
      {"deadmail", "WARN", "2 posts of areas not in the table (the record keeps no subtype; from WWIVnet @99); the newest is dated Jan 07 1991 14:05",
       [deadmail](MemoryDos& d) { d.SetFile("/r/cwd/deadmail.dat", deadmail); }},
      {"busy", "WARN", "a network program is running (network1.bsy)", [net](MemoryDos& d) { d.SetFile(net + "network1.bsy", ""); }},
      // A name is the directory's, in any bytes: a finding stays one line.
      {"busy", "WARN", "a network program is running (x\\x0D\\x0AWARN.bsy)", [net](MemoryDos& d) { d.SetFile(net + "x\r\nWARN.bsy", ""); }},
      {"clock", "FAIL", "is 3600 seconds off UNIX time", [](MemoryDos&) {}, -3600},
      // As the user doctor runs as: kelp writes the bases, reads the lists,
      // and makes files in the network directory.
      {"access", "FAIL", "kelp writes it, and this user may not: C:\\TARN\\MSGS\\GENERAL.dat (/r/c/TARN/MSGS/GENERAL.DAT)",
       [](MemoryDos& d) { d.SetAccess(kMsgs + "GENERAL.DAT", MemoryDos::Access::kReadOnly); }},
      {"access", "FAIL", "kelp reads it, and this user cannot: Permission denied: open C:\\NET\\N10.NET",
       [net](MemoryDos& d) { d.SetAccess(net + "N10.NET", MemoryDos::Access::kNone); }},
      {"access", "FAIL", "files in the network directory, and this user may not: C:\\NET\\ (/r/c/NET)",
       [](MemoryDos& d) { d.SetAccess("/r/c/NET", MemoryDos::Access::kReadOnly); }},
      {"access", "FAIL", "files in the directory of C:\\TARN\\MSGS\\GENERAL, and this user may not",
       [](MemoryDos& d) {
         // The missing .BIN means that kelp would have to create a file, which is what brings the
         // rights on the directory into play. With both files there, a read-only directory would
         // not stop it from writing them.
         d.RemoveFile(kMsgs + "GENERAL.BIN");
         d.SetAccess("/r/c/TARN/MSGS", MemoryDos::Access::kReadOnly);
       }},
      {"local", "WARN", "Damaged packet at byte 69 of LOCAL.NET: 3 bytes would be kept in LOCAL.BAD",
       [net](MemoryDos& d) { d.SetFile(net + "LOCAL.NET", Post(10) + "xyz"); }},
      {"local", "WARN", "Damaged packet at byte 1 of KELPU.WRK: 1 bytes would be kept in LOCAL.BAD",
       [net](MemoryDos& d) { d.SetFile(net + "kelpu.wrk", "x"); }},
      {"users", "WARN", "USERFILE.DAT is missing", [](MemoryDos& d) { d.RemoveFile("/r/c/TARN/DATA/USERFILE.DAT"); }},
      {"users", "WARN", "USERFILE.DAT ends in 40 bytes that are no whole record of 370, after 6 users: U takes user 7's name",
       [](MemoryDos& d) { d.SetFile("/r/c/TARN/DATA/USERFILE.DAT", test::UserFileBytes(6, 'u', 5, "Jane Doe") + std::string(40, 'u')); }},
      {"users", "WARN", "ends in 31 bytes that are no whole record of 370, after 6 users: U finds no user in them",
       [](MemoryDos& d) { d.SetFile("/r/c/TARN/DATA/USERFILE.DAT", test::UserFileBytes(6, 'u', 5, "Jane Doe") + std::string(31, 'u')); }},
      {"config", "WARN", "NETHOST.CFG ends in 5 bytes that are no whole record of 194: kelp reads its first record and ignores the 5 bytes after it",
       [](MemoryDos& d) { d.SetFile("/r/c/TARN/NETHOST.CFG", test::NetHostBytes(test::StandardTarnSetup().host) + "12345"); }},
      {"config", "WARN", "DATABASE.CFG ends in 2 bytes that are no whole record of 185: kelp reads its 3 records and ignores those 2 bytes",
       [](MemoryDos& d) { d.SetFile("/r/c/TARN/DATABASE.CFG", test::DatabaseBytes(test::StandardTarnSetup().bases) + "xy"); }},
      {"spellings", "WARN", "Two spellings of BBSDATA.NET in C:\\NET\\: read bbsdata.net, the newer (kelp reads bbsdata.net)",
       [net](MemoryDos& d) {
         // A copy with the same content, so the choice between the spellings cannot alter which
         // nodes are known and only the spelling itself is reported.
         d.SetFile(net + "bbsdata.net", *d.GetFile(net + "BBSDATA.NET"));
         d.SetFileTime(net + "BBSDATA.NET", {2026, 12, 1, 3, 0, 0, 0, 0});
       }},
      {"spellings", "WARN", "Two spellings of N10.NET in C:\\NET\\: read N10.NET, none is newer (kelp reads N10.NET)",
       [net](MemoryDos& d) { d.SetFile(net + "n10.net", "5\r\n"); }},
      {"spellings", "WARN", "Two spellings of CONNECT.NET in C:\\NET\\: read connect.net, the newer (for the network programs",
       [net](MemoryDos& d) {
         // The older time goes to the upper-case file, which makes the lower-case one the newer.
         // Unlike the rows above, this list is one for the network programs, and the finding says
         // so.
         d.SetFile(net + "CONNECT.NET", "a");
         d.SetFileTime(net + "CONNECT.NET", {2026, 12, 1, 3, 0, 0, 0, 0});
         d.SetFile(net + "connect.net", "b");
       }},
      {"unsent", "WARN", "area 2 (C:\\TARN\\MSGS\\GENERAL): 1 local posts before record 3 will never be sent: B has no position in this base yet and starts after record 2, the last with the WWIVnet sent bit; kelptool base resend 2 C:\\TARN --from 1 has the next B send them",
       [](MemoryDos& d) {
         // The local post comes first and lacks the sent bit, the imported one after it has it. B
         // without a stored position begins after the last record with the bit, here after record
         // 2, so record 1 is passed over.
         std::string dat, bin;
         MessageRecord local, imported;
         imported.sentFlags = kSentWwivNet;
         test::AppendMessage(dat, bin, local, "written here");
         test::AppendMessage(dat, bin, imported, "from the network");
         d.SetFile(kMsgs + "GENERAL.DAT", dat);
         d.SetFile(kMsgs + "GENERAL.BIN", bin);
       }},
      {"log", "WARN", "KELP.LOG is 17 MB", [](MemoryDos& d) { d.SetFile("/r/cwd/KELP.LOG", std::string(17 << 20, 'x')); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    // Each trip must work on the standard BBS alone. Without this the damages would add up, and a
    // leftover FAIL would change the status expected of a WARN row.
    SetUp();
    c.trip(dos);
    const ToolResult r = Tool({"--json", "doctor", "C:\\TARN"}, c.skew);
    // The worst level decides the status, 2 for any failure and 1 for warnings only. A row marked
    // WARN therefore also claims that its damage causes no failure elsewhere.
    EXPECT_EQ(r.status, std::string(c.level) == "FAIL" ? 2 : 1);
    const Json j = Json::parse(r.out);
    bool found = false;
    // No break is needed after a match. On failure the whole list of findings is printed, as the
    // wording is what usually differs.
    for (const Json& f : j["findings"])
      if (f["check"] == c.check && f["level"] == c.level &&
          f["message"].get<std::string>().find(c.says) != std::string::npos)
        found = true;
    EXPECT_TRUE(found) << j.dump(1);
  }
}

// With today's WWIV types the lists are named by tag: those are the ones
// read, and a list named by a subtype that has a tag is no area's.
TEST_F(KelpTool, DoctorChecksTheListsNamedByTag) {
  dos.SetEnv("KELP_WWIV5", "1");
  // The tag GEN takes the place of the number 10 in list names, so N10.NET from the standard BBS
  // becomes a list without an area, although nobody has touched it.
  dos.SetFile(kNet + "KELPTAGS.NET", "10 GEN\r\n");
  dos.SetFile(kNet + "NGEN.NET", "5\r\n1234\r\n");
  dos.SetFile(kNet + "NXYZ.NET", "5\r\n");
  const Json j = ToolJson({"doctor", "C:\\TARN"}, 1);
  // Only the findings of the lists check are gathered, so others do not disturb the exact
  // comparison below.
  std::vector<std::string> lists;
  for (const Json& f : j["findings"])
    if (f["check"] == "lists") lists.push_back(f["level"].get<std::string>() + " " + f["message"].get<std::string>());
  // Sorting makes the comparison independent of the order in which the directory is read.
  std::sort(lists.begin(), lists.end());
  // An exact list and not a search: it also shows that node 5 of NGEN.NET, and NGEN.NET as a name,
  // give rise to no warning.
  EXPECT_EQ(lists, (std::vector<std::string>{
                       "WARN N10.NET: tag or subtype 10 is no area of the table",
                       "WARN NGEN.NET: line 2 \"1234\" is our own node 1234 (B leaves it out)",
                       "WARN NXYZ.NET: tag or subtype XYZ is no area of the table",
                   }));
}

// Today's WWIV numbers nodes 1 to 65535: doctor and config read a list as B does.
TEST_F(KelpTool, ListNodesAbove32767InTheWwiv5Mode) {
  dos.SetEnv("KELP_WWIV5", "1");
  dos.SetFile(kNet + "KELPTAGS.NET", "10 GEN\r\n");
  // Four lines for four cases: a plain number, one too large for a signed 16-bit value, -1, which
  // stands for 65535 in 16 bits, and 70000, which does not fit even without a sign.
  dos.SetFile(kNet + "NGEN.NET", "5\r\n40000\r\n-1\r\n70000\r\n");
  const Json d = ToolJson({"doctor", "C:\\TARN"}, 1);
  std::vector<std::string> lists;
  for (const Json& f : d["findings"])
    if (f["check"] == "lists") lists.push_back(f["level"].get<std::string>() + " " + f["message"].get<std::string>());
  // 40000 and 65535 are accepted as node numbers, so they are missed only in BBSDATA.NET, while
  // 70000 is refused by its line. The findings are not sorted here, so their order counts as well.
  EXPECT_EQ(lists, (std::vector<std::string>{
                       "WARN N10.NET: tag or subtype 10 is no area of the table",
                       "WARN NGEN.NET: line 4 \"70000\" is no node number of 1 to 65535: it is left out",
                       "WARN NGEN.NET: 2 nodes not in BBSDATA.NET: 40000, 65535",
                   }));
  const Json c = ToolJson({"config", "C:\\TARN"});
  // What config says B sends to: the same three numbers, with -1 as 65535 and 70000 gone.
  EXPECT_EQ(c["areas"][1]["sendsTo"], (Json{5, 40000, 65535}));
}

TEST_F(KelpTool, DoctorSeesARunHoldingTheLock) {
  const std::string lock = "C:\\TARN\\DATA\\kelp.lck";
  // Holding the lock object is what stands for a running kelp. It lasts until held is reset
  // further down, across several Tool calls.
  std::unique_ptr<DosLock> held = dos.Lock(lock, 0);
  ASSERT_TRUE(held);
  const ToolResult r = Tool({"doctor", "C:\\TARN", "-q"});
  EXPECT_EQ(r.status, 1);
  // The whole output with -q, so the lock is the only warning, and the closing line counts exactly
  // one.
  EXPECT_EQ(r.out, "WARN lock: a kelp run holds the BBS now\n1 warnings, 0 failures\n");
  // The files a run works with are that run's while it holds the lock.
  dos.SetFile(kNet + "kelpu.wrk", Post(10));
  dos.SetFile(kNet + "kelpu.sav", Post(10));
  dos.SetFile(kNet + "local.chk", "x");
  // The same text as before the three files were written. While someone holds the lock, a work
  // file is no evidence of a run that was stopped.
  EXPECT_EQ(Tool({"doctor", "C:\\TARN", "-q"}).out, "WARN lock: a kelp run holds the BBS now\n1 warnings, 0 failures\n");
  // Releases the lock and leaves the files alone. The same files now have no run they could belong
  // to, so doctor has to report them.
  held.reset();
  const ToolResult stale = Tool({"doctor", "C:\\TARN", "-q"});
  EXPECT_EQ(stale.status, 1);
  // Beginnings of messages only, searched one by one, as the rest of each line is not the point
  // here.
  for (const char* says : {"WARN leftovers: LOCAL.CHK is there: a run was stopped", "WARN leftovers: KELPU.WRK is stale",
                           "WARN leftovers: KELPU.SAV is stale"})
    EXPECT_NE(stale.out.find(says), std::string::npos) << says << "\n" << stale.out;
}

// A configuration that does not load, or a directory it names that is not
// there, is one failure, not one for every check that reads through it.
TEST_F(KelpTool, DoctorNamesAConfigurationFailureOnce) {
  // Each row breaks the configuration at one place and gives the single failure expected, word for
  // word. They range from the drive mapping for the whole BBS to one directory named in one file.
  const struct {
    const char* why;
    std::function<void(MemoryDos&)> trip;
    const char* says;
  } cases[] = {
      {"no drive C:", [](MemoryDos& d) { d.UnsetEnv("KELP_DRIVE_C"); },
       "the configuration does not load: Path not found: open C:\\TARN\\SYSPATHS.CFG (no KELP_DRIVE_C set)"},
      {"network directory on a drive without a mapping",
       [](MemoryDos& d) {
         // Only the host record is written anew, with a changed network directory. D: has no
         // KELP_DRIVE_D, so the path cannot be mapped at all, unlike the next row, where C: is
         // mapped but the directory is absent.
         test::TarnSetup setup = test::StandardTarnSetup();
         setup.host.netDir = "D:\\NET";
         d.SetFile("/r/c/TARN/NETHOST.CFG", test::NetHostBytes(setup.host));
       },
       "NETHOST.CFG's WWIVnet directory D:\\NET\\ cannot be used: Path not found: open D:\\NET\\ (no KELP_DRIVE_D set)"},
      {"network directory missing",
       [](MemoryDos& d) {
         // Written without a trailing backslash, yet the expected message shows one: the tool
         // names the directory in its completed form.
         test::TarnSetup setup = test::StandardTarnSetup();
         setup.host.netDir = "C:\\NONET";
         d.SetFile("/r/c/TARN/NETHOST.CFG", test::NetHostBytes(setup.host));
       },
       "NETHOST.CFG's WWIVnet directory C:\\NONET\\ is not there (/r/c/NONET)"},
      {"data directory missing", [](MemoryDos& d) { d.SetFile("/r/c/TARN/SYSPATHS.CFG", test::SysPathsBytes("NODATA", "MSGS")); },
       "SYSPATHS.CFG's data directory C:\\TARN\\NODATA\\ is not there (/r/c/TARN/NODATA)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    SetUp();
    c.trip(dos);
    const Json j = ToolJson({"doctor", "C:\\TARN"}, 2);
    std::vector<std::string> failures;
    for (const Json& f : j["findings"])
      if (f["level"] == "FAIL") failures.push_back(f["check"].get<std::string>() + ": " + f["message"].get<std::string>());
    // Comparing whole vectors makes a second failure an error, which is the purpose of the test.
    // Warnings are not collected, so they may still accompany the failure.
    EXPECT_EQ(failures, std::vector<std::string>{std::string("config: ") + c.says});
  }
}

// --- base ---

// GENERAL: 1 sent, 2 not sent before the last sent record, 3 sent, 4 sent
// with an unknown flag bit, 5 new, 6 new with its body outside the .bin,
// and a partial record after them.
void FillGeneral(MemoryDos& dos) {
  std::string dat, bin;
  // One entry per record. Record 4 combines the known bit with 0x10, which has no name in the
  // tool, so it tests both that the bit still counts as sent and that the unknown part is shown.
  const uint16_t flags[] = {kSentWwivNet, 0, kSentWwivNet, kSentWwivNet | 0x10, 0, 0};
  for (int i = 0; i < 6; ++i) {
    MessageRecord r;
    r.title = FitField("m" + std::to_string(i + 1), 64);
    // Marks the records as written on this BBS, which is what makes record 2 a local post that B
    // would otherwise owe the network.
    r.originSystem = 1;
    r.sentFlags = flags[i];
    test::AppendMessage(dat, bin, r, "body " + std::to_string(i + 1) + "\r\n");
  }
  // Offset at which the sixth record starts, as five records precede it.
  const size_t six = 5 * kMessageRecordSize;
  // The byte becomes 0x70, so the position reads as 112. The .bin holds six bodies of 8 bytes, 48
  // in all, and record 6 really starts at 41, so its body now lies outside.
  dat[six + 173] = 0x70;  // textPos far past the end of the .bin
  dat += "partial";
  dos.SetFile(kMsgs + "GENERAL.DAT", dat);
  dos.SetFile(kMsgs + "GENERAL.BIN", bin);
}

TEST_F(KelpTool, BaseCheckFindsWhatBWouldTripOver) {
  FillGeneral(dos);
  // Status 1 because there are findings. The base may be given by its name, as here, by its number
  // or as all.
  const Json j = ToolJson({"base", "check", "GENERAL", "C:\\TARN"}, 1);
  ASSERT_EQ(j["areas"].size(), 1u);
  const Json& a = j["areas"][0];
  EXPECT_EQ(a["records"], 6);
  // Record 4 is the last with the sent bit, so without a stored position B begins at 5. That
  // leaves record 2 behind for good.
  EXPECT_EQ(a["bStartsAt"], 5);
  // Keyed by kind, so a second finding of the same kind would replace the first. The size check
  // below therefore counts kinds, not findings.
  std::map<std::string, Json> byKind;
  for (const Json& f : a["findings"]) byKind[f["kind"]] = f;
  ASSERT_EQ(byKind.size(), 4u) << a.dump(1);
  // The seven bytes are the word partial, which FillGeneral adds after the sixth record.
  EXPECT_NE(byKind["partial"]["message"].get<std::string>().find("7 bytes"), std::string::npos);
  EXPECT_EQ(byKind["body"]["record"], 6);
  EXPECT_EQ(byKind["flags"]["record"], 4);
  EXPECT_NE(byKind["flags"]["message"].get<std::string>().find("WWIVnet|unknown 0x0010"), std::string::npos);
  EXPECT_EQ(byKind["never-sent"]["count"], 1);
  EXPECT_EQ(byKind["never-sent"]["first"], 2);
  // An empty base has no problems, and this also shows that the findings above come from GENERAL's
  // content.
  EXPECT_EQ(ToolJson({"base", "check", "HOSTED", "C:\\TARN"})["problems"], 0);
}

TEST_F(KelpTool, BasePendingCountsWhatBThenSends) {
  FillGeneral(dos);
  {
    // Two mails that differ in their destination only, so that one of them is for the network.
    // Both are looked at, but only one is to be sent, which separates the look count from the send
    // count.
    std::string dat, bin;
    MessageRecord mail;
    mail.destSystem = 10005;  // WWIVnet node 5
    mail.addresseeUser = 1;
    test::AppendMessage(dat, bin, mail, "hi");
    MessageRecord local = mail;
    local.destSystem = 1;  // our own BBS: not for the network
    test::AppendMessage(dat, bin, local, "hi");
    dos.SetFile(kMsgs + "EMAIL.DAT", dat);
    dos.SetFile(kMsgs + "EMAIL.BIN", bin);
  }
  const Json j = ToolJson({"base", "pending", "all", "C:\\TARN"});
  ASSERT_EQ(j["areas"].size(), 3u);
  EXPECT_EQ(j["areas"][0]["look"], 2);
  EXPECT_EQ(j["areas"][0]["send"], 1);
  // B would look at records 5 and 6, as it starts at 5. Record 6 has its body outside the .bin, so
  // it counts under noBody and only one is left to send.
  EXPECT_EQ(j["areas"][1]["look"], 2);
  EXPECT_EQ(j["areas"][1]["send"], 1);
  EXPECT_EQ(j["areas"][1]["noBody"], 1);
  // One mail and one post. This total is what the number of packets in p0.net has to match below.
  EXPECT_EQ(j["send"], 2);
  // Record 2 has no bit, yet lies before record 4, the last with it, and B
  // has no position yet.
  EXPECT_EQ(j["areas"][1]["neverSent"], (Json{{"count", 1}, {"first", 2}, {"before", 5}, {"positioned", false}}));
  EXPECT_FALSE(j["areas"][0].contains("neverSent"));
  EXPECT_NE(Tool({"base", "pending", "2", "C:\\TARN"})
                .out.find("never sends the 1 local posts before record 5 (the first is record 2): B has no position"),
            std::string::npos);
  // B runs after all forecasts have been taken, because it moves its positions and so changes the
  // answer of the next pending.
  test::RunIn(dos, "B C:\\TARN");
  bool clean = false;
  const std::vector<test::ParsedPacket> sent = test::ParsePackets(dos.GetFile(kNet + "p0.net").value_or(""), &clean);
  // The tool's total of 2 confirmed by the packets themselves. The clean flag adds that the file
  // ends with a whole packet.
  EXPECT_EQ(sent.size(), 2u);
  EXPECT_TRUE(clean);
  for (const test::ParsedPacket& p : sent) EXPECT_EQ(p.text.find("body 2"), std::string::npos) << "record 2 stayed back";
  // From its new position B looks at nothing more, and record 2 lies
  // behind it.
  const Json after = ToolJson({"base", "pending", "all", "C:\\TARN"});
  // B has handled everything up to the end, the record without a body included, so a second run
  // would have nothing to send.
  EXPECT_EQ(after["send"], 0);
  EXPECT_EQ(after["areas"][1]["neverSent"]["positioned"], true);
}

// With today's WWIV types B sends e-mail by name, and none with neither a
// user number nor a name.
TEST_F(KelpTool, BasePendingLeavesOutMailBNeverAddresses) {
  // Addressing by name exists in this mode only; without it the first mail would have no usable
  // addressee either.
  dos.SetEnv("KELP_WWIV5", "1");
  std::string dat, bin;
  // Has a name but no user number. The second record has the same destination and neither of the
  // two, so the addressee is the only difference between them.
  MessageRecord byName;
  byName.destSystem = 10005;
  byName.addresseeName = FitField("JANE", 16);
  test::AppendMessage(dat, bin, byName, "hi");
  MessageRecord nobody;
  nobody.destSystem = 10005;
  test::AppendMessage(dat, bin, nobody, "hi");
  dos.SetFile(kMsgs + "EMAIL.DAT", dat);
  dos.SetFile(kMsgs + "EMAIL.BIN", bin);
  const Json j = ToolJson({"base", "pending", "1", "C:\\TARN"});
  // Both are looked at, one is to be sent. The other does not count under noBody, since its body
  // is there and only the addressee is lacking.
  EXPECT_EQ(j["areas"][0]["look"], 2);
  EXPECT_EQ(j["areas"][0]["send"], 1);
  EXPECT_EQ(j["areas"][0]["noBody"], 0);
  test::RunIn(dos, "B C:\\TARN");
  // B agrees: one packet, although both records name node 5 as their destination.
  EXPECT_EQ(test::ParsePackets(dos.GetFile(kNet + "p0.net").value_or("")).size(), 1u);
}

TEST_F(KelpTool, BaseDumpNamesEveryFieldAndDecodesTheFlags) {
  FillGeneral(dos);
  // From record 4, two of them, so records 4 and 5. The area line comes first and is not counted
  // in --count.
  std::vector<Json> lines = ToolJsonLines({"base", "dump", "2", "C:\\TARN", "--from", "4", "--count", "2", "--bodies"});
  ASSERT_EQ(lines.size(), 3u);
  // records is the number in the base, 6, not the number printed. The incomplete record at the end
  // is not part of it.
  EXPECT_EQ(lines[0], (Json{{"area", 2}, {"base", "C:\\TARN\\MSGS\\GENERAL"}, {"records", 6}}));
  // Dropped so that the indexes below belong to records: 0 is record 4 and 1 is record 5.
  lines.erase(lines.begin());
  EXPECT_EQ(lines[0]["record"], 4);
  EXPECT_EQ(lines[0]["sentFlagsText"], "WWIVnet|unknown 0x0010");
  EXPECT_EQ(lines[0]["body"], "body 4\\x0D\\x0A");
  // The blank after m4 is padding of the 64-byte field, which the dump does not trim.
  EXPECT_EQ(lines[0]["title"].get<std::string>().substr(0, 3), "m4 ");
  EXPECT_EQ(lines[1]["sentFlagsText"], "none");
  // Only the presence of the keys is tested, on a record with default values. A field must be
  // printed even if it is zero or blank.
  for (const char* key : {"authorUser", "addresseeUser", "authorName", "addresseeName", "originSystem", "destSystem",
                          "originLabel", "forwardedMark", "dateText", "timeText", "word147", "word149", "word151",
                          "textPos", "textLen", "bodyInside"})
    EXPECT_TRUE(lines[1].contains(key)) << key;

  // Both files have to go, as this is the case of a base that has never been written. The dump
  // then answers with one line that says missing, and ToolJsonLines expects status 0 for it.
  dos.RemoveFile(kMsgs + "GENERAL.DAT");
  dos.RemoveFile(kMsgs + "GENERAL.BIN");
  EXPECT_EQ(ToolJsonLines({"base", "dump", "2", "C:\\TARN"}),
            (std::vector<Json>{{{"area", 2}, {"base", "C:\\TARN\\MSGS\\GENERAL"}, {"missing", true}}}));
}

// What kelptool printed when it read each body whole.
const std::string kBaseText =
    "2. C:\\TARN\\MSGS\\GENERAL: 3 records\n"
    "record 1\n"
    "  authorUser: 0\n"
    "  addresseeUser: 0\n"
    "  authorName:                 \n"
    "  addresseeName:                 \n"
    "  originSystem: 0\n"
    "  destSystem: 0\n"
    "  originLabel:                 \n"
    "  title: m1                                                              \n"
    "  forwardedMark: 0\n"
    "  dateText:                 \n"
    "  timeText:      \n"
    "  word147: 0\n"
    "  word149: 0\n"
    "  word151: 0\n"
    "  sentFlags: 0\n"
    "  sentFlagsText: none\n"
    "  textPos: 1\n"
    "  textLen: 12\n"
    "  bodyInside: true\n"
    "  body: b\xE9\xC3\xA9 \"q\" \\\\x0D\\x0A\n"
    "record 2\n"
    "  authorUser: 0\n"
    "  addresseeUser: 0\n"
    "  authorName:                 \n"
    "  addresseeName:                 \n"
    "  originSystem: 0\n"
    "  destSystem: 0\n"
    "  originLabel:                 \n"
    "  title: m1                                                              \n"
    "  forwardedMark: 0\n"
    "  dateText:                 \n"
    "  timeText:      \n"
    "  word147: 0\n"
    "  word149: 0\n"
    "  word151: 0\n"
    "  sentFlags: 0\n"
    "  sentFlagsText: none\n"
    "  textPos: 13\n"
    "  textLen: 0\n"
    "  bodyInside: true\n"
    "  body: \n"
    "record 3\n"
    "  authorUser: 0\n"
    "  addresseeUser: 0\n"
    "  authorName:                 \n"
    "  addresseeName:                 \n"
    "  originSystem: 0\n"
    "  destSystem: 0\n"
    "  originLabel:                 \n"
    "  title: m1                                                              \n"
    "  forwardedMark: 0\n"
    "  dateText:                 \n"
    "  timeText:      \n"
    "  word147: 0\n"
    "  word149: 0\n"
    "  word151: 0\n"
    "  sentFlags: 0\n"
    "  sentFlagsText: none\n"
    "  textPos: 112\n"
    "  textLen: 7\n"
    "  bodyInside: false\n";
// Bodies are treated differently from the titles of pkt show. The single byte 0xE9 is no valid
// UTF-8 and becomes the replacement character, while C3 A9 passes as the letter it encodes. Record
// 2 has an empty body as an empty string, and record 3, whose body is outside, has no body key.
const std::string kBaseJson =
    "{\"area\":2,\"base\":\"C:\\\\TARN\\\\MSGS\\\\GENERAL\",\"records\":3}\n"
    "{\"area\":2,\"record\":1,\"authorUser\":0,\"addresseeUser\":0,\"authorName\":\"                \",\"addresseeName\":\"                \",\"originSystem\":0,\"destSystem\":0,\"originLabel\":\"                \",\"title\":\"m1                                                              \",\"forwardedMark\":0,\"dateText\":\"                \",\"timeText\":\"     \",\"word147\":0,\"word149\":0,\"word151\":0,\"sentFlags\":0,\"sentFlagsText\":\"none\",\"textPos\":1,\"textLen\":12,\"bodyInside\":true,\"body\":\"b\xEF\xBF\xBD\xC3\xA9 \\\"q\\\" \\\\\\\\x0D\\\\x0A\"}\n"
    "{\"area\":2,\"record\":2,\"authorUser\":0,\"addresseeUser\":0,\"authorName\":\"                \",\"addresseeName\":\"                \",\"originSystem\":0,\"destSystem\":0,\"originLabel\":\"                \",\"title\":\"m1                                                              \",\"forwardedMark\":0,\"dateText\":\"                \",\"timeText\":\"     \",\"word147\":0,\"word149\":0,\"word151\":0,\"sentFlags\":0,\"sentFlagsText\":\"none\",\"textPos\":13,\"textLen\":0,\"bodyInside\":true,\"body\":\"\"}\n"
    "{\"area\":2,\"record\":3,\"authorUser\":0,\"addresseeUser\":0,\"authorName\":\"                \",\"addresseeName\":\"                \",\"originSystem\":0,\"destSystem\":0,\"originLabel\":\"                \",\"title\":\"m1                                                              \",\"forwardedMark\":0,\"dateText\":\"                \",\"timeText\":\"     \",\"word147\":0,\"word149\":0,\"word151\":0,\"sentFlags\":0,\"sentFlagsText\":\"none\",\"textPos\":112,\"textLen\":7,\"bodyInside\":false}\n";

TEST_F(KelpTool, BaseDumpBodiesAreTheSameBytesAsEver) {
  std::string dat, bin;
  MessageRecord r;
  r.title = FitField("m1", 64);
  // Twelve bytes: four for the letter and the three high bytes, a blank, three for the quoted q, a
  // blank, the backslash and the line end. The next body hence starts at 13. The backslash
  // directly before the CR shows that the dump leaves it single, next to an escape that begins
  // with one too.
  test::AppendMessage(dat, bin, r, "b\xE9\xC3\xA9 \"q\" \\\r\n");
  // An empty body counts as inside the .bin even though its position 13 is just past the 12 bytes
  // written so far.
  test::AppendMessage(dat, bin, r, "");
  test::AppendMessage(dat, bin, r, "outside");
  dat[2 * kMessageRecordSize + 173] = 0x70;  // textPos far past the end of the .bin
  dos.SetFile(kMsgs + "GENERAL.DAT", dat);
  dos.SetFile(kMsgs + "GENERAL.BIN", bin);
  const ToolResult text = Tool({"base", "dump", "2", "C:\\TARN", "--bodies"});
  EXPECT_EQ(text.status, 0);
  // Compared whole, trailing blanks of the padded fields included. An editor that strips blanks
  // would change what these constants say only outside the quotes.
  EXPECT_EQ(text.out, kBaseText);
  const ToolResult json = Tool({"--json", "base", "dump", "2", "C:\\TARN", "--bodies"});
  EXPECT_EQ(json.status, 0);
  EXPECT_EQ(json.out, kBaseJson);
}

// --from and --count in any combination: records clamped to those there,
// never an overflow; what cannot be a range is a usage error.
TEST_F(KelpTool, BaseDumpRangesAreCheckedAndClamped) {
  FillGeneral(dos);
  // The largest signed 64-bit number. Adding any start to it overflows, so a range has to be
  // clamped before from and count are combined.
  const std::string max = "9223372036854775807";
  using R = std::vector<int64_t>;
  // Rows give the options, the status and the record numbers expected from a base of six. A start
  // past the end is no error and prints no record, and neither is a count of 0, but a start of 0
  // or a negative number is refused. From 2 with the largest count gives 2 to 6, where a sum that
  // wrapped around would give none.
  const struct {
    std::vector<std::string> options;
    int status;
    R records;
  } cases[] = {
      {{}, 0, {1, 2, 3, 4, 5, 6}},
      {{"--from", "1", "--count", "0"}, 0, {}},
      {{"--from", "1", "--count", "1"}, 0, {1}},
      {{"--from", "2", "--count", "3"}, 0, {2, 3, 4}},
      {{"--from", "5", "--count", "1000"}, 0, {5, 6}},
      {{"--from", "2", "--count", max}, 0, {2, 3, 4, 5, 6}},  // from + count overflows
      {{"--count", max}, 0, {1, 2, 3, 4, 5, 6}},
      {{"--from", "6"}, 0, {6}},
      {{"--from", "7"}, 0, {}},                                // past the end
      {{"--from", max, "--count", max}, 0, {}},
      {{"--from", max}, 0, {}},
      {{"--from", "0"}, tool::kToolUsage, {}},
      {{"--from", "-3"}, tool::kToolUsage, {}},
      {{"--count", "-1"}, tool::kToolUsage, {}},
      {{"--from", "1", "--count", "-" + max}, tool::kToolUsage, {}},
      // Past 64 bits a number reads as the largest there is.
      {{"--count", "99999999999999999999"}, 0, {1, 2, 3, 4, 5, 6}},
      {{"--from", "99999999999999999999"}, 0, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--json", "base", "dump", "2", "C:\\TARN"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    // Puts the options into the failure text, as the rows have no names.
    std::string line = "dump";
    for (const std::string& o : c.options) line += " " + o;
    const ToolResult r = Tool(args);
    EXPECT_EQ(r.status, c.status) << line << "\n" << r.err;
    // A refused command prints an error object and no records, so there is nothing to compare
    // after its status.
    if (c.status != 0) continue;
    R records;
    std::istringstream in(r.out);
    for (std::string l; std::getline(in, l);) {
      const Json j = Json::parse(l);
      // The area line has the key records, not record, so this test skips it and keeps the number
      // of each record line.
      if (j.contains("record")) records.push_back(j["record"].get<int64_t>());
    }
    EXPECT_EQ(records, c.records) << line;
  }
}

// An allocation that fails is reported, with what was printed so far, and
// ends the run with status 1; nothing escapes to abort the process.
TEST_F(KelpTool, OutOfMemoryIsAClearError) {
  // Passes everything on to the MemoryDos except opening P0.NET, which throws as a failed
  // allocation would. This puts the failure in the middle of a run, after the command line has
  // been read, without using up real memory.
  class NoMemoryForFiles : public ForwardingDos {
   public:
    using ForwardingDos::ForwardingDos;
    std::unique_ptr<File> Open(std::string_view path, OpenMode mode) override {
      // Matches on part of the path, so it does not matter how the tool spells the directory.
      if (path.find("P0.NET") != std::string_view::npos) throw std::bad_alloc();
      return ForwardingDos::Open(path, mode);
    }
  };
  dos.SetFile(kNet + "P0.NET", Post(10));
  // The tool is called directly in this test because Tool always hands it the plain dos. The
  // wrapper forwards to that same dos, so its output can still be read there.
  NoMemoryForFiles failing(dos);
  // Errors and console text accumulate over the runs, so the length beforehand marks where the new
  // output starts.
  const size_t err = dos.Errors().size();
  // Status 1, set apart from the 2 of a command that failed and the 64 of a refused one.
  EXPECT_EQ(tool::RunKelpTool({"pkt", "show", "1", "C:\\NET\\P0.NET"}, failing), 1);
  EXPECT_EQ(dos.Errors().substr(err), "kelptool: out of memory; what it printed is incomplete\n");
  const size_t out = dos.Console().size();
  EXPECT_EQ(tool::RunKelpTool({"--json", "pkt", "show", "1", "C:\\NET\\P0.NET"}, failing), 1);
  // The JSON form has the message without the program's name in front, and it is the only thing
  // printed.
  EXPECT_EQ(Json::parse(dos.Console().substr(out)), (Json{{"error", "out of memory; what it printed is incomplete"}}));
}

// --- all of it ---

TEST_F(KelpTool, NoSubcommandChangesAFile) {
  // The files below are chosen because U, B or a normal start of kelp would alter something about
  // them. A tool that shared a step with those programs without care would be caught here.
  FillGeneral(dos);
  // E-mail by number and by name, with no userfile.dat (U would create one).
  dos.RemoveFile("/r/c/TARN/DATA/USERFILE.DAT");
  // Mail to a user and to a name makes pkt list consult the user file that was just removed, and
  // the junk at the end gives the damage report something to do.
  dos.SetFile(kNet + "LOCAL.NET", Post(10) + Packet(Hdr(kEmail, 0, 1234, 99), {}, MessageText("Hi", "A", kDate, "")) +
                                      Packet(Hdr(kEmailByName, 0, 1234), {}, std::string("Jane") + '\0' + "Hi") + "junk");
  dos.SetFile(kNet + "N23.NET", "");  // B would delete an empty list
  // Two spellings of a list: kelp would log which it read.
  dos.SetFileTime(kNet + "N10.NET", {2026, 12, 20, 8, 0, 0, 0, 0});
  dos.SetFile(kNet + "n10.net", "99\r\n");
  // A work file that no run owns. doctor reports on it, but must neither take it up nor remove it.
  dos.SetFile(kNet + "kelpu.wrk", Post(10));
  dos.SetFile("/r/c/TARN/DATA/kelp.lck", "");
  // Contents by path, so a file that was added, removed or altered makes the maps differ.
  // Directories are compared on their own, as an empty one would not show up among the files.
  std::map<std::string, std::string> before;
  for (const std::string& f : dos.Files()) before[f] = *dos.GetFile(f);
  const std::vector<std::string> dirs = dos.Dirs();
  // Each subcommand at least once, most of them on all areas or with a second network. The
  // statuses are ignored, since several of these commands are meant to find problems, and the last
  // one names a file that does not exist.
  const std::vector<std::vector<std::string>> commands = {
      {"pkt", "list", "C:\\NET\\LOCAL.NET", "C:\\TARN"}, {"pkt", "show", "1", "C:\\NET\\LOCAL.NET"},
      {"pkt", "check", "C:\\NET\\LOCAL.NET"},           {"config", "C:\\TARN"},
      {"config", "C:\\TARN", "/LINK"},                  {"doctor", "C:\\TARN"},
      {"doctor", "C:\\TARN", "/link"},                  {"base", "check", "all", "C:\\TARN"},
      {"base", "pending", "all", "C:\\TARN", "/LINK"},  {"base", "dump", "all", "C:\\TARN", "--bodies"},
      {"pkt", "check", "C:\\NET\\P0.NET"},
  };
  // Building the BBS has been logged as well. It has to be cleared so that only what the tool does
  // is examined.
  dos.ClearLog();
  for (const auto& c : commands) {
    Tool(c);
    // Both output forms are run, because they may take different paths. The lambda works on a
    // copy, so the list of commands stays as it is.
    Tool([&] { auto j = c; j.insert(j.begin(), "--json"); return j; }());
  }
  std::map<std::string, std::string> after;
  for (const std::string& f : dos.Files()) after[f] = *dos.GetFile(f);
  EXPECT_EQ(after, before);
  EXPECT_EQ(dos.Dirs(), dirs);
  // The log catches what the comparison of files cannot, such as a file written and then put back,
  // or a program started. rfind from position 0 tests whether the entry begins with the word, so a
  // path that contains it does no harm.
  for (const std::string& op : dos.Log())
    for (const char* change : {"write ", "truncate ", "delete ", "rename ", "run "})
      EXPECT_NE(op.rfind(change, 0), 0u) << op;
}

TEST_F(KelpTool, CommandLineErrorsAndHelp) {
  const ToolResult help = Tool({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("doctor"), std::string::npos);
  EXPECT_NE(help.out.find("--version"), std::string::npos);
  // --version is answered even when a subcommand follows that would otherwise need a directory,
  // and it leaves standard error empty.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--version"}, {"--version", "doctor"}}) {
    const ToolResult version = Tool(args);
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "kelptool 5.31\n");
    EXPECT_EQ(version.err, "");
  }
  EXPECT_EQ(Tool({"frobnicate"}).status, tool::kToolUsage);
  // A missing argument is a usage error, as are an unknown switch and a packet number of 0, since
  // packets count from 1. None of these needs a file to be read.
  EXPECT_EQ(Tool({"config"}).status, tool::kToolUsage);
  EXPECT_EQ(Tool({"config", "C:\\TARN", "/LONK"}).status, tool::kToolUsage);
  EXPECT_EQ(Tool({"pkt", "show", "0", "C:\\NET\\P0.NET"}).status, tool::kToolUsage);
  const ToolResult missing = Tool({"pkt", "check", "C:\\NET\\NONE.NET"});
  EXPECT_EQ(missing.status, tool::kToolFailed);
  // The message names the path twice, as given and as found on the host, so a wrong drive mapping
  // can be seen from it.
  EXPECT_EQ(missing.err, "kelptool: File not found: open C:\\NET\\NONE.NET (/r/c/NET/NONE.NET)\n");
  // The name is well formed and only the table can tell that no such base exists, so this is a
  // failure and not a usage error.
  EXPECT_EQ(Tool({"base", "check", "NOSUCH", "C:\\TARN"}).status, tool::kToolFailed);
}

}  // namespace
}  // namespace kelp
