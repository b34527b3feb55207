// kelp U in the WWIV 5 mode, end to end: every packet type a gateway meets
// on today's network, in one LOCAL.NET, through the real binary.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/packets.h"
#include "support/sandbox.h"

namespace kelp {
namespace {

using test::Hdr;
using test::MessageText;
using test::Packet;
using test::Sandbox;

// The tests run the real kelp U with KELP_WWIV5 in its environment and judge it only by what it
// prints and the files it leaves. A test fills a Wwiv5Bbs, writes hand-built packets to LOCAL.NET,
// runs the binary, then parses the message bases, the log, the subscriber list and the packets
// that the network stubs moved into sent/. All input has to be on disk before Run. State carries
// over only inside one box, so tests that need a second run reuse theirs, while table-driven ones
// build a new BBS per case.
const std::string kDate = "Sat May  9 01:36:07 2026";

// The TARN BBS of these tests: e-mail, GENERAL (subtype 10, tag "10"),
// HOSTED (subtype 23, tag "HOSTED", hosted here for 12 and 34); stubs that
// keep what they are handed.
struct Wwiv5Bbs {
  // Seeds a tree that works as it stands; tests overwrite single files afterwards, before they
  // call Run. Several expected values below depend on what is written here, so a change to the
  // list, the tags or the users has to be followed through the tests.
  Wwiv5Bbs() : box(Setup()) {
    box.Write("c/NET/bbsdata.idx", "123456");
    // Only subtype 23 gets a named tag. Subtype 10 has no line, so its number serves as its tag,
    // which is why packets below address GENERAL as "10". The comment line and the blank line have
    // to be skipped by the reader.
    box.Write("c/NET/KELPTAGS.NET", "; tags of the areas\r\n23 HOSTED\r\n\r\n");
    // The list holds this node itself (1234) and 34 twice on purpose: the tests check who is left
    // out when a post is sent on, and that a rewrite of the list keeps both oddities.
    box.Write("c/NET/NHOSTED.NET", "12\r\n34\r\n1234\r\n34\r\n");
    std::string users = test::UserFileBytes(6, ' ', 5, "Jane Doe");
    // This name comes back as "SYSOP #1" at the head of the answers to subscription requests.
    users.replace(16, 16, test::Field("SYSOP", 16));
    box.Write("c/TARN/DATA/USERFILE.DAT", users);
    // The stubs move files into this directory, and mv would fail if it did not exist.
    std::filesystem::create_directories(box.Path("sent"));
    const std::string net = box.Path("c/NET/");
    // The file test skips the mv when there is nothing to move. As mv replaces its target,
    // sent/p1.net holds what the latest call with a P1.NET took, so after a second run a test sees
    // that run's packets and not the first one's.
    box.AddStub("network1", "[ -f " + net + "p1.net ] && mv " + net + "p1.net " + box.Path("sent/p1.net"));
    box.AddStub("network2", "[ -f " + net + "local.net ] && mv " + net + "local.net " + box.Path("sent/n2.net"));
    box.AddStub("network3");
  }
  // Static because the constructor calls it to initialise box, before the object is complete.
  static test::TarnSetup Setup() {
    test::TarnSetup setup = test::StandardTarnSetup();
    return setup;
  }
  // A base is a pair of files: the .dat gives the records, the .bin the text they point into. The
  // name has to be in lower case, as the program creates these files.
  std::vector<test::ParsedRecord> Base(const std::string& name) const {
    return test::ParseBase(box.Read("c/TARN/MSGS/" + name + ".dat"), box.Read("c/TARN/MSGS/" + name + ".bin"));
  }
  Sandbox box;
};

// Builds a header addressed to this node, 1234. The sender comes before the user here, while Hdr
// takes the user first; both are int16_t, so a swapped pair compiles without complaint.
NetHeader From(uint16_t mainType, uint16_t minor, int16_t fromSystem, int16_t toUser = 0) {
  return Hdr(mainType, minor, 1234, toUser, fromSystem, 7);
}

// The order of the table matters throughout: the console lines, the records in each base and the
// packets sent on are all expected in the order of the input.
TEST(Wwiv5E2E, EveryTypeOfTodaysNetworkGoesWhereItBelongs) {
  Wwiv5Bbs bbs;
  // The literal is split after \x04 because a hex escape takes every hex digit that follows:
  // "\x040R" would begin with the single character 0x40, not with byte 4 and a "0".
  const std::string hidden = "\x04" "0R 53 - 05/09/26 01:36:07 WWIVnet ->1234\r\n";
  struct In {
    std::string packet;
    // Null means that the packet must leave no line on the console at all.
    const char* console;  // after the type numbers
  };
  // New posts and e-mail by name carry the tag or name in front of the message, ended by a NUL.
  // Tags match in any letter case, so "hosted" finds HOSTED, but as text and not as numbers: "010"
  // is not "10" and ends in deadmail. Type 42 and the BBS list, which the legacy mode hands to
  // network2, are kept in KELPDEAD.NET here.
  const std::vector<In> in = {
      {Packet(From(kNewPost, 0, 12), {}, std::string("hosted") + '\0' + MessageText("Hi", "Al #3 @12", kDate, "hosted post")),
       " (New Post) --> C:\\TARN\\MSGS\\HOSTED"},
      {Packet(From(kNewPost, 0, 99), {}, std::string("10") + '\0' + MessageText("G", "Bo #4 @99", kDate, hidden + "\x04" "0PID: x\r\nvisible")),
       " (New Post) --> C:\\TARN\\MSGS\\GENERAL"},
      {Packet(From(kNewPost, 0, 99), {}, std::string("010") + '\0' + MessageText("D", "Cy #5 @99", kDate, "no such tag")),
       " (New Post) --> deadmail"},
      {Packet(From(kEmailByName, 0, 99), {}, std::string("jane DOE") + '\0' + MessageText("ToJane", "Di #6 @99", kDate, "by name")),
       " (Email) --> C:\\TARN\\MSGS\\EMAIL"},
      {Packet(From(kEmailByName, 0, 99), {}, std::string("Nobody Here") + '\0' + MessageText("ToNone", "Ed #7 @99", kDate, "x")),
       " (Email) --> C:\\TARN\\MSGS\\EMAIL"},
      {Packet(From(kPost, 10, 99), {}, MessageText("Old", "Fi #8 @99", kDate, "legacy post")),
       " (Post) --> C:\\TARN\\MSGS\\GENERAL"},
      {Packet(From(kPrePost, 23, 99), {}, MessageText("Pre", "Gu #9 @99", kDate, "legacy pre-post")),
       " (Pre-Post) --> C:\\TARN\\MSGS\\HOSTED"},
      {Packet(From(kNetInfoFromNc, 0, 1), {}, MessageText("Notice", "NC #1 @1", kDate, "to the sysop")),
       " (Email) --> C:\\TARN\\MSGS\\EMAIL"},
      {Packet(From(kSubAddRequest, 0, 56), {}, std::string("10") + '\0'), " (Unknown-Passing to NETWORK2 for Processing)"},
      {Packet(From(kSsm, 0, 99, 1), {}, "read your mail"), " (SSM) "},
      {Packet(From(kDeletedPacket, 0, 99), {}, "gone"), nullptr},
      {Packet(From(42, 3, 99), {}, "odd"), " (Unknown-Kept in KELPDEAD.NET)"},
      {Packet(From(kBbsListFile, 3, 99), {}, "old list"), " (Unknown-Kept in KELPDEAD.NET)"},
  };
  std::string local, console;
  for (const In& i : in) {
    local += i.packet;
    if (!i.console) continue;
    // The type numbers are read back from the packet, so the table need not repeat them. The
    // packet of type 42 and minor type 3 gives " 42 / 3   (Unknown-Kept in KELPDEAD.NET)".
    const auto h = test::ParsePackets(i.packet)[0];
    console += " " + std::to_string(h.mainType) + " / " + std::to_string(h.minorType) + "  " + i.console + "\n";
  }
  bbs.box.Write("c/NET/LOCAL.NET", local);

  auto r = bbs.box.Run({"U", "C:\\TARN"}, {{"KELP_WWIV5", "wwivnet"}});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // Matched as one block from banner to total, so an extra, missing or reordered line fails. The 8
  // are three new posts, deadmail included, two e-mails by name, the post, the pre-post and the
  // network's notice; the SSM and the packets passed on or kept do not count.
  EXPECT_NE(r.out.find("Running WWIVnet Mode @1234 C:\\NET\\ (WWIV 5 types)\n\n" + console + " 8 mail received by TARN.\n"),
            std::string::npos)
      << r.out;

  const std::string log = bbs.box.Read("cwd/kelp.log");
  // Old and new packet types are counted together by subtype: one new post and one legacy packet
  // each for 10 and 23. Sent 2 is the two HOSTED messages redistributed through P1.NET; the
  // request passed to network2 is not in it.
  EXPECT_NE(log.find("\r\nSubtype 10 2\r\nSubtype 23 2\r\nMail Received: Local 8 Sent 2 Halcyon Email Routed 0\r\n"),
            std::string::npos)
      << log;

  auto hosted = bbs.Base("hosted");
  ASSERT_EQ(hosted.size(), 2u);
  EXPECT_EQ(hosted[0].body, "\nhosted post");
  auto general = bbs.Base("general");
  ASSERT_EQ(general.size(), 2u);
  EXPECT_EQ(general[0].body, "\nvisible") << "hidden lines left out";
  // One LF and the seven letters of "visible": the stored length leaves out the hidden lines as
  // well.
  EXPECT_EQ(general[0].rec.textLen, 8);
  // This is the post with tag "010". Deadmail is written to the working directory, not beside the
  // other bases.
  EXPECT_EQ(test::ParseBase(bbs.box.Read("cwd/deadmail.dat"), bbs.box.Read("cwd/deadmail.bin")).size(), 1u);
  auto email = bbs.Base("email");
  ASSERT_EQ(email.size(), 3u);
  EXPECT_EQ(email[0].rec.addresseeUser, 5) << "by name, any letter case";
  EXPECT_EQ(email[1].rec.addresseeUser, 1) << "no such user: the sysop";
  EXPECT_EQ(email[2].rec.addresseeUser, 1) << "the network's notice";

  // Sent on to the subscribers of HOSTED, our tag in front, header as it came.
  auto p1 = test::ParsePackets(bbs.box.Read("sent/p1.net"));
  ASSERT_EQ(p1.size(), 2u);
  EXPECT_EQ(p1[0].mainType, kNewPost);
  EXPECT_EQ(p1[0].fromSystem, 12);
  // The destination is 0 because the receivers stand in the packet's list.
  EXPECT_EQ(p1[0].toSystem, 0);
  // From 12, 34, 1234, 34 the sender 12, this node and the second 34 drop out.
  EXPECT_EQ(p1[0].list, (std::vector<int16_t>{34})) << "not the sender, not us, no repeats";
  EXPECT_EQ(p1[0].text, std::string("HOSTED") + '\0' + MessageText("Hi", "Al #3 @12", kDate, "hosted post"));
  EXPECT_EQ(p1[1].mainType, kNewPost) << "a legacy pre-post goes on as a new post";
  // The subtype 23 moves out of the minor type: the area is now named by the tag in front of the
  // text.
  EXPECT_EQ(p1[1].minorType, 0);
  // Unlike a new post, a converted pre-post keeps the repeat: only this node's own 1234 is taken
  // out of the list.
  EXPECT_EQ(p1[1].list, (std::vector<int16_t>{12, 34, 34}));
  EXPECT_EQ(p1[1].text, std::string("HOSTED") + '\0' + MessageText("Pre", "Gu #9 @99", kDate, "legacy pre-post"));

  auto passed = test::ParsePackets(bbs.box.Read("sent/n2.net"));
  ASSERT_EQ(passed.size(), 1u);
  EXPECT_EQ(passed[0].mainType, kSubAddRequest);
  auto kept = test::ParsePackets(bbs.box.Read("c/NET/kelpdead.net"));
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].mainType, 42);
  EXPECT_EQ(kept[1].mainType, kBbsListFile);
}

// Add and drop requests for an area hosted here are answered in P1.NET with
// every status; the list changes only when granted. Others are passed on.
TEST(Wwiv5E2E, SubscriptionRequestsForAHostedAreaAreAnswered) {
  Wwiv5Bbs bbs;
  bbs.box.Write("c/NET/DISALLOW.NET", "66\r\n");
  // The note is chosen by the outcome and not by the kind of request: SAHOSTED.NET goes with
  // status 0, SRHOSTED.NET with any other. Node 12, whose drop is granted, is therefore sent
  // "Welcome" too.
  bbs.box.Write("c/NET/SAHOSTED.NET", "Welcome");
  bbs.box.Write("c/NET/SRHOSTED.NET", "Sorry");
  struct Req {
    uint16_t type;
    int16_t from;
    const char* tag;
    // As the cases show, 0 is granted, 2 a drop by a node that is not on the list, 3 a refusal
    // through DISALLOW.NET and 4 an add by a node already on it.
    int status;  // -1: passed on
  };
  // The requests work on one list in turn: 12, 34, 1234, 34 gains 56 at the end, then loses 12,
  // and the others change nothing, which gives the 34, 1234, 34, 56 checked below. The first tag
  // also shows that blanks around it and its letter case do not matter.
  const Req reqs[] = {
      {kSubAddRequest, 56, " hosted ", 0}, {kSubAddRequest, 34, "HOSTED", 4}, {kSubDropRequest, 77, "HOSTED", 2},
      {kSubDropRequest, 12, "HOSTED", 0},  {kSubAddRequest, 66, "HOSTED", 3}, {kSubAddRequest, 56, "10", -1},
  };
  std::string local;
  for (const Req& q : reqs) {
    NetHeader h = Hdr(q.type, 0, 1234, 1, q.from, 1);
    // The NUL is appended as a char; appended as the literal "\0" it would add nothing, since a C
    // string ends at its first NUL.
    local += Packet(h, {}, std::string(q.tag) + '\0');
  }
  bbs.box.Write("c/NET/LOCAL.NET", local);
  auto r = bbs.box.Run({"U", "C:\\TARN"}, {{"KELP_WWIV5", "1"}});
  ASSERT_EQ(r.status, 0) << r.out << r.err;

  EXPECT_EQ(bbs.box.Read("c/NET/nhosted.net"), "34\r\n1234\r\n34\r\n56\r\n");
  auto answers = test::ParsePackets(bbs.box.Read("sent/p1.net"));
  const std::string log = bbs.box.Read("cwd/kelp.log");
  // Counts answers apart from requests, because a request that is passed on gets none. The check
  // after the loop then catches surplus answers.
  size_t n = 0;
  for (const Req& q : reqs) {
    if (q.status < 0) continue;
    SCOPED_TRACE(q.from);
    // Has to be fatal: the next line indexes the vector with n.
    ASSERT_LT(n, answers.size());
    const auto& a = answers[n++];
    EXPECT_EQ(a.mainType, q.type == kSubAddRequest ? 18 : 19);
    EXPECT_EQ(a.toSystem, q.from);
    EXPECT_EQ(a.toUser, 1);
    EXPECT_EQ(a.fromSystem, 1234);
    // The status travels as one raw byte and not as a digit. The text is compared at its head and
    // its tail only, since the date line between them is not fixed by the test.
    const std::string head = std::string("HOSTED") + '\0' + static_cast<char>(q.status) + "Sub Type HOSTED" + '\0' +
                             "SYSOP #1\r\n";
    EXPECT_EQ(a.text.substr(0, head.size()), head);
    const std::string note = std::string("\r\n\r\n") + (q.status == 0 ? "Welcome" : "Sorry");
    EXPECT_EQ(a.text.substr(a.text.size() - note.size()), note) << "the note follows the date line";
    EXPECT_NE(log.find(std::string(q.type == kSubAddRequest ? "Sub add" : "Sub drop") + " HOSTED from @" +
                       std::to_string(q.from) + ": status " + std::to_string(q.status) + "\r\n"),
              std::string::npos)
        << log;
  }
  EXPECT_EQ(n, answers.size());
  auto passed = test::ParsePackets(bbs.box.Read("sent/n2.net"));
  ASSERT_EQ(passed.size(), 1u) << "the request for an area not hosted here goes on";
  EXPECT_EQ(passed[0].fromSystem, 56);
}

// WWIV 5 nodes run from 1 to 65535. DISALLOW.NET names a node by either
// spelling of its 16 bits ("40000" or "-25536"), never another node that
// shares its low digits ("25536").
TEST(Wwiv5E2E, DisallowNetNamesNodesAbove32767) {
  struct Case {
    const char* disallow;
    uint16_t node;
    int status;
  };
  // 40000 and -25536 are the same 16 bits (40000 - 65536 = -25536). 65536 fits no node and must be
  // neither wrapped nor cut down to 65535, so that request is granted. Blanks around a number are
  // ignored, and a line that is no number disallows nobody.
  const Case cases[] = {
      {"40000\r\n", 40000, 3},  {"-25536\r\n", 40000, 3}, {"25536\r\n", 40000, 0},
      {"25536\r\n", 25536, 3},  {"40000\r\n", 25536, 0},  {"-25536\r\n", 25536, 0},
      {"65535\r\n", 65535, 3},  {"-1\r\n", 65535, 3},     {"65536\r\n", 65535, 0},
      {"7\r\n 40000 \r\n", 40000, 3}, {"66\r\n", 66, 3},  {"x\r\n\r\n", 66, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.disallow) + " node " + std::to_string(c.node));
    // A new BBS per case, because a granted request changes the list that the next case would
    // start from.
    Wwiv5Bbs bbs;
    bbs.box.Write("c/NET/DISALLOW.NET", c.disallow);
    // The header field is signed, so 40000 goes out as -25536. The log and the list must still
    // show 40000, while the answer's toSystem carries the signed form.
    const auto wire = static_cast<int16_t>(c.node);
    bbs.box.Write("c/NET/LOCAL.NET", Packet(Hdr(kSubAddRequest, 0, 1234, 1, wire, 1), {}, std::string("HOSTED") + '\0'));
    auto r = bbs.box.Run({"U", "C:\\TARN"}, {{"KELP_WWIV5", "1"}});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string log = bbs.box.Read("cwd/kelp.log");
    EXPECT_NE(log.find("Sub add HOSTED from @" + std::to_string(c.node) + ": status " + std::to_string(c.status) + "\r\n"),
              std::string::npos)
        << log;
    auto answers = test::ParsePackets(bbs.box.Read("sent/p1.net"));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].toSystem, wire);
    // A granted request rewrites the list, which takes a lower-case name.
    EXPECT_EQ(bbs.box.Read(c.status == 0 ? "c/NET/nhosted.net" : "c/NET/NHOSTED.NET"),
              "12\r\n34\r\n1234\r\n34\r\n" + (c.status == 0 ? std::to_string(c.node) + "\r\n" : std::string()));
  }
}

// Nodes above 32767 go into the list, the log and the packets' lists as
// the network numbers them, and a list that WWIV wrote with such a node is
// read as it stands.
TEST(Wwiv5E2E, NodesAbove32767RoundTripThroughTheList) {
  Wwiv5Bbs bbs;
  // Bare LF line ends are read as well; the rewrite turns them into CR LF.
  bbs.box.Write("c/NET/NHOSTED.NET", "12\n50000\n");
  const auto add = [](uint16_t node) {
    return Packet(Hdr(kSubAddRequest, 0, 1234, 1, static_cast<int16_t>(node), 1), {}, std::string("HOSTED") + '\0');
  };
  // The post comes after the requests on purpose: it must already go to 40000 and 65535, which
  // shows that a grant takes effect within the same run. 50000 is on the list from the start and
  // so gets status 4.
  bbs.box.Write("c/NET/LOCAL.NET", add(40000) + add(65535) + add(50000) +
                                       Packet(From(kNewPost, 0, 99), {}, std::string("HOSTED") + '\0' +
                                                                             MessageText("Hi", "Al #3 @99", kDate, "x")));
  auto r = bbs.box.Run({"U", "C:\\TARN"}, {{"KELP_WWIV5", "1"}});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(bbs.box.Read("c/NET/nhosted.net"), "12\r\n50000\r\n40000\r\n65535\r\n");
  std::string log = bbs.box.Read("cwd/kelp.log");
  for (const char* line : {"Sub add HOSTED from @40000: status 0\r\n", "Sub add HOSTED from @65535: status 0\r\n",
                           "Sub add HOSTED from @50000: status 4\r\n"})
    EXPECT_NE(log.find(line), std::string::npos) << line << log;
  auto p1 = test::ParsePackets(bbs.box.Read("sent/p1.net"));
  // Three answers and then the post, which is why the post is looked up at index 3.
  ASSERT_EQ(p1.size(), 4u);
  EXPECT_EQ(p1[3].mainType, kNewPost);
  // 65535 appears as -1 in the signed list.
  EXPECT_EQ(p1[3].list, (std::vector<int16_t>{12, static_cast<int16_t>(50000), static_cast<int16_t>(40000), -1}));

  // The second run starts from the list the first one rewrote, so the drop has to find 40000 as it
  // was written there.
  bbs.box.Write("c/NET/LOCAL.NET",
                Packet(Hdr(kSubDropRequest, 0, 1234, 1, static_cast<int16_t>(40000), 1), {}, std::string("HOSTED") + '\0'));
  r = bbs.box.Run({"U", "C:\\TARN"}, {{"KELP_WWIV5", "1"}});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(bbs.box.Read("c/NET/nhosted.net"), "12\r\n50000\r\n65535\r\n");
  log = bbs.box.Read("cwd/kelp.log");
  EXPECT_NE(log.find("Sub drop HOSTED from @40000: status 0\r\n"), std::string::npos) << log;
}

// A request from node 0 (no node: a list's 0 line ends it) is refused, so
// that a subscriber granted after it is not cut off the list.
TEST(Wwiv5E2E, RequestFromNodeZeroLeavesTheListWhole) {
  Wwiv5Bbs bbs;
  // Both requests are in one run, the refused one first, so that 56 would land behind a 0 line if
  // one were written.
  bbs.box.Write("c/NET/LOCAL.NET", Packet(Hdr(kSubAddRequest, 0, 1234, 1, 0, 1), {}, std::string("HOSTED") + '\0') +
                                       Packet(Hdr(kSubAddRequest, 0, 1234, 1, 56, 1), {}, std::string("HOSTED") + '\0'));
  auto r = bbs.box.Run({"U", "C:\\TARN"}, {{"KELP_WWIV5", "1"}});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(bbs.box.Read("c/NET/nhosted.net"), "12\r\n34\r\n1234\r\n34\r\n56\r\n");
  EXPECT_NE(bbs.box.Read("cwd/kelp.log").find("Sub add HOSTED from @0: status 3\r\n"), std::string::npos);

  // Looks at the effect and not only at the file: a post sent through the list has to reach 56,
  // the last entry.
  bbs.box.Write("c/NET/LOCAL.NET", Packet(From(kNewPost, 0, 99), {}, std::string("HOSTED") + '\0' + MessageText("Hi", "Al #3 @99", kDate, "x")));
  r = bbs.box.Run({"U", "C:\\TARN"}, {{"KELP_WWIV5", "1"}});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  auto p1 = test::ParsePackets(bbs.box.Read("sent/p1.net"));
  ASSERT_EQ(p1.size(), 1u);
  EXPECT_EQ(p1[0].list, (std::vector<int16_t>{12, 34, 56})) << "the node granted after it gets the posts";
}

// The list is rewritten whole whatever its length, repeats as they were,
// a negative number as the node it stands for (-5 is node 65531).
TEST(Wwiv5E2E, LongListIsRewrittenWhole) {
  Wwiv5Bbs bbs;
  std::string list;
  // 120000 lines of 7 bytes make a list of 840000 bytes, all repeats of one node, so any loss or
  // merging of lines changes the result.
  for (int i = 0; i < 120000; ++i) list += "32767\r\n";
  bbs.box.Write("c/NET/NHOSTED.NET", "-5\r\n" + list);
  // The e-mail behind the request shows whether the rest of LOCAL.NET is still walked after the
  // long rewrite.
  bbs.box.Write("c/NET/LOCAL.NET", Packet(Hdr(kSubAddRequest, 0, 1234, 1, 56, 1), {}, std::string("HOSTED") + '\0') +
                                       Packet(From(kEmail, 0, 99, 5), {}, MessageText("After", "Di #6 @99", kDate, "x")));
  auto r = bbs.box.Run({"U", "C:\\TARN"}, {{"KELP_WWIV5", "1"}});
  ASSERT_EQ(r.status, 0) << r.out.substr(r.out.size() - 300);
  const std::string got = bbs.box.Read("c/NET/nhosted.net");
  // Compared with == inside EXPECT_TRUE so that a failure prints 40 characters from each end and
  // not two strings of 840000 bytes. The -5 comes back as 65531, that is 65536 - 5.
  EXPECT_TRUE(got == "65531\r\n" + list + "56\r\n") << got.substr(0, 40) << " ... " << got.substr(got.size() > 40 ? got.size() - 40 : 0);
  EXPECT_EQ(bbs.Base("email").size(), 1u) << "the walk went on past the request";
  EXPECT_FALSE(bbs.box.Exists("c/NET/kelpsub.new"));
}

// network3 on a POSIX host writes nhosted.net beside the NHOSTED.NET a DOS
// tree brought: the newer is read, the answer's rewrite of it is the one
// list left, and the log says which was read.
TEST(Wwiv5E2E, ListUnderTwoSpellingsIsReadFromTheNewer) {
  namespace fs = std::filesystem;
  for (const bool lowerNewer : {true, false}) {
    SCOPED_TRACE(lowerNewer ? "nhosted.net newer" : "NHOSTED.NET newer");
    Wwiv5Bbs bbs;
    // The constructor has already written NHOSTED.NET. The two lists differ, so the result tells
    // which was read. The test needs a file system that distinguishes letter case; elsewhere both
    // names are one file.
    bbs.box.Write("c/NET/nhosted.net", "12\r\n77\r\n");
    const fs::file_time_type now = fs::file_time_type::clock::now();
    // The times are set by hand because both files were written moments apart. The older gets five
    // hours ago and the newer one hour ago.
    fs::last_write_time(bbs.box.Path(lowerNewer ? "c/NET/NHOSTED.NET" : "c/NET/nhosted.net"), now - std::chrono::hours(5));
    fs::last_write_time(bbs.box.Path(lowerNewer ? "c/NET/nhosted.net" : "c/NET/NHOSTED.NET"), now - std::chrono::hours(1));
    bbs.box.Write("c/NET/LOCAL.NET", Packet(Hdr(kSubAddRequest, 0, 1234, 1, 56, 1), {}, std::string("HOSTED") + '\0'));
    auto r = bbs.box.Run({"U", "C:\\TARN"}, {{"KELP_WWIV5", "1"}});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_FALSE(bbs.box.Exists("c/NET/NHOSTED.NET"));
    // Whichever spelling was read, the result stands under the lower-case name: 56 is added to the
    // newer list, and nothing of the older one is merged in.
    EXPECT_EQ(bbs.box.Read("c/NET/nhosted.net"), lowerNewer ? "12\r\n77\r\n56\r\n" : "12\r\n34\r\n1234\r\n34\r\n56\r\n");
    const std::string log = bbs.box.Read("cwd/kelp.log");
    EXPECT_NE(log.find(std::string("\r\nTwo spellings of NHOSTED.NET in C:\\NET\\: read ") +
                       (lowerNewer ? "nhosted.net" : "NHOSTED.NET") + ", the newer\r\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Sub add HOSTED from @56: status 0\r\n"), std::string::npos) << log;
  }
}

// A bad switch or tag file stops the run before it changes anything.
TEST(Wwiv5E2E, BadSwitchOrTagLineStopsTheRunHavingChangedNothing) {
  struct Case {
    const char* wwiv5;
    std::string tags;
    const char* line;
  };
  // A line is a subtype without leading zeros and one word as its tag. The subtype must belong to
  // an area and may appear once, and no two areas may share a tag in any letter case, a default
  // tag included. Path characters, dots and wildcards are refused; the tag becomes part of file
  // names such as NHOSTED.NET. Comment lines count, so the reported number is the line's place in
  // the file.
  const Case cases[] = {
      {"yes", "", "KELP_WWIV5 must be 1, WWIVNET or WWIVLINK"},
      {"1", "23 HOSTED\r\n23 AGAIN\r\n", "Bad line 2 of KELPTAGS.NET"},
      {"1", "; c\r\n77 NOAREA\r\n", "Bad line 2 of KELPTAGS.NET"},
      {"1", "23 TOOLONGX\r\n", "Bad line 1 of KELPTAGS.NET"},
      {"1", "23 TWO WORDS\r\n", "Bad line 1 of KELPTAGS.NET"},
      {"1", "023 HOSTED\r\n", "Bad line 1 of KELPTAGS.NET"},
      {"1", "23\r\n", "Bad line 1 of KELPTAGS.NET"},
      {"1", "23 HOS\\ED\r\n", "Bad line 1 of KELPTAGS.NET"},
      {"1", "23 A/B\r\n", "Bad line 1 of KELPTAGS.NET"},
      {"1", "23 A.B\r\n", "Bad line 1 of KELPTAGS.NET"},
      {"1", "23 A*\r\n", "Bad line 1 of KELPTAGS.NET"},
      {"1", "; another area's default tag\r\n10 23\r\n", "Bad line 2 of KELPTAGS.NET"},
      {"1", "10 hosted\r\n23 HOSTED\r\n", "Bad line 2 of KELPTAGS.NET"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Wwiv5Bbs bbs;
    // With no tags given the good file from the constructor stays, so the switch is the only thing
    // wrong.
    if (!c.tags.empty()) bbs.box.Write("c/NET/KELPTAGS.NET", c.tags);
    // A post that would be imported, so that a check made too late would show as a changed
    // LOCAL.NET or a log.
    const std::string local = Packet(From(kNewPost, 0, 12), {}, std::string("HOSTED") + '\0' + "x");
    bbs.box.Write("c/NET/LOCAL.NET", local);
    auto r = bbs.box.Run({"U", "C:\\TARN"}, {{"KELP_WWIV5", c.wwiv5}});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(std::string("\n") + c.line + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(bbs.box.Read("c/NET/LOCAL.NET"), local);
    EXPECT_EQ(bbs.box.List("cwd"), std::vector<std::string>{}) << "no log, no lock";
    EXPECT_FALSE(bbs.box.Exists("c/TARN/DATA/kelp.lck"));
  }
  // The other network's name leaves this one in the legacy mode.
  Wwiv5Bbs bbs;
  // The name is a valid switch value but not this node's network, so the run goes on normally
  // instead of stopping.
  auto r = bbs.box.Run({"U", "C:\\TARN"}, {{"KELP_WWIV5", "WWIVLink"}});
  EXPECT_EQ(r.status, 0);
  // The line break right after the path is the point: in the WWIV 5 mode " (WWIV 5 types)" would
  // stand there.
  EXPECT_NE(r.out.find("Running WWIVnet Mode @1234 C:\\NET\\\n"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace kelp
