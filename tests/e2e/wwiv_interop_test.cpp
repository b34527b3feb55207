// kelp beside WWIV 5's own network programs: the real network1 routes what
// kelp writes and delivers mail that kelp then walks. The programs are found
// in ../shared/wwiv/ beside the project; a clone without them skips these.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "support/packets.h"
#include "support/sandbox.h"

namespace kelp {
namespace {

using test::Hdr;
using test::MessageText;
using test::Packet;
using test::Sandbox;

const std::string kWwiv = std::string(KELP_SOURCE_DIR) + "/../shared/wwiv";
const std::string kWrappers = std::string(KELP_SOURCE_DIR) + "/examples/wwiv5";
// Not new-node's default, so both sides must be told the same number.
constexpr int16_t kNode = 2345;
const std::string kDate = "Mon Jan 07 14:05:33 1991";
// As a WWIV BBS writes it: asctime's form, the day padded with a blank.
const std::string kWwivDate = "Sat May  9 01:36:07 2026";
// The hidden line a WWIV BBS puts at the top of every message it writes.
const std::string kPidLine = "\x04" "0PID: WWIV 5.9.0.3869\r\n";

size_t Count(const std::string& in, const std::string& what) {
  size_t n = 0;
  for (size_t at = in.find(what); at != std::string::npos; at = in.find(what, at + 1)) ++n;
  return n;
}

struct ToolRun {
  int status = -1;
  std::string out;  // standard output and error
};

// The sandbox's paths come from mkdtemp: nothing in them needs more than
// single quotes.
std::string Quoted(const std::string& s) { return "'" + s + "'"; }

ToolRun Shell(const std::string& line) {
  ToolRun r;
  FILE* p = popen((line + " 2>&1 </dev/null").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int status = pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// A file of next-hop packets network1 wrote, with the routes wwivutil
// shows for its packets.
struct Hop {
  const char* file;
  std::vector<std::string> routes;
};

// A TARN BBS whose WWIVnet directory is that of WWIV node @kNode, made by
// new-node in C:\WWIV. `network1` on PATH keeps a copy of every p*.net it is
// handed (in <root>/handed/), then is WWIV's own (its log in
// <root>/network1.log); `network2` takes local.net away into
// <root>/taken.net, as WWIV's would.
class WwivInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::is_directory(kWwiv + "/bin"))
      GTEST_SKIP() << "WWIV's network programs are not in " << kWwiv
                   << " (a clone without ../shared/wwiv/); skipping the interop tests";
    test::TarnSetup setup = test::StandardTarnSetup();
    setup.host.netNode = kNode;
    setup.host.netDir = "C:\\WWIV\\WWIVNET";
    box_ = std::make_unique<Sandbox>(setup);
    bbs_ = box_->Path("c/WWIV");
    ToolRun made = Shell(Quoted(kWwiv + "/new-node") + " " + Quoted(bbs_) + " " + std::to_string(kNode));
    ASSERT_EQ(made.status, 0) << made.out;

    const std::string handed = box_->Path("handed");
    std::filesystem::create_directories(handed);
    box_->AddStub("network1", "for f in " + Quoted(bbs_ + "/wwivnet/") + "p*.net; do [ -f \"$f\" ] && cat \"$f\" >> " +
                                  Quoted(handed) + "/\"$(basename \"$f\")\"; done\n" + "cd " + Quoted(bbs_) +
                                  " && HOME=" + Quoted(bbs_) + " exec " + Quoted(kWwiv + "/bin/network1") +
                                  " --bbsdir=" + Quoted(bbs_) + " --net=0 2>> " +
                                  Quoted(box_->Path("network1.log")));
    box_->AddStub("network2", "f=" + Quoted(bbs_ + "/wwivnet/local.net") + "; [ -f \"$f\" ] && cat \"$f\" >> " +
                                  Quoted(box_->Path("taken.net")) + " && rm \"$f\"");
    box_->AddStub("network3");
  }

  std::string Network1Log() const { return box_->Read("network1.log"); }

  // A file of the WWIV network directory, relative to the sandbox's root.
  static std::string Net(const std::string& name) { return "c/WWIV/wwivnet/" + name; }

  // One of WWIV's programs on the installation `bbs`, as new-node says
  // to run them; network1, network2 and network3 also get the network.
  static ToolRun Wwiv(const std::string& bbs, const std::string& program, const std::string& args) {
    const bool net = program.rfind("network", 0) == 0;
    return Shell("cd " + Quoted(bbs) + " && HOME=" + Quoted(bbs) + " " + Quoted(kWwiv + "/bin/" + program) +
                 " --bbsdir=" + Quoted(bbs) + (net ? " --net=0 " : " ") + args);
  }

  ToolRun Dump(const std::string& rel) const { return Wwiv(bbs_, "wwivutil", "net dump " + Quoted(box_->Path(rel))); }

  // Messages by user 1 in TARN's bases, for B.
  struct Message {
    const char* base;
    const char* title;
    int16_t destSystem;
    int32_t addresseeUser;
    const char* addresseeName;
  };
  void WriteBases(const std::vector<Message>& messages) const;

  // Runs B; every packet it wrote must be in one of `hops` (each with the
  // routes wwivutil shows for it), as written but for network1's routing
  // line right after the header fields.
  void CheckRoutedAndDecoded(const std::vector<std::pair<std::string, std::string>>& env, size_t messages,
                             const std::vector<Hop>& hops, size_t routedWanted);

  std::unique_ptr<Sandbox> box_;
  std::string bbs_;
};

void WwivInterop::WriteBases(const std::vector<Message>& messages) const {
  std::map<std::string, std::pair<std::string, std::string>> bases;
  for (const Message& m : messages) {
    MessageRecord r;
    r.authorUser = 1;
    r.authorName = test::Field("Sysop", 16);
    r.originSystem = 1;
    r.destSystem = m.destSystem;
    r.addresseeUser = m.addresseeUser;
    r.addresseeName = test::Field(m.addresseeName, 16);
    r.title = test::Field(m.title, 64);
    r.dateText = "Wed Dec 23  2026";
    r.timeText = "21:07";
    auto& [dat, bin] = bases[m.base];
    test::AppendMessage(dat, bin, r, std::string("Body of ") + m.title + "\r\nsecond line\r\n");
  }
  for (const auto& [base, files] : bases) {
    box_->Write(std::string("c/TARN/MSGS/") + base + ".dat", files.first);
    box_->Write(std::string("c/TARN/MSGS/") + base + ".bin", files.second);
  }
}

// wwivutil's view of each packet of a dump: "type -> destination [list]".
std::vector<std::string> DumpedRoutes(const std::string& dump) {
  std::vector<std::string> routes;
  std::istringstream in(dump);
  std::string line, destination;
  const auto after = [&](const char* key) {
    const size_t at = line.find(key);
    return at == std::string::npos ? std::string() : line.substr(at + std::string(key).size());
  };
  while (std::getline(in, line)) {
    if (line.find(" destination: ") != std::string::npos) destination = after(" destination: ");
    if (line.find("        type: ") != std::string::npos) routes.push_back(after("        type: ") + " -> " + destination);
    if (line.rfind("System List: ", 0) == 0 && !routes.empty()) routes.back() += " [" + after("System List: ") + "]";
  }
  return routes;
}

void WwivInterop::CheckRoutedAndDecoded(const std::vector<std::pair<std::string, std::string>>& env, size_t messages,
                                        const std::vector<Hop>& hops, size_t routedWanted) {
  auto r = box_->Run({"B", "C:\\TARN"}, env);
  ASSERT_EQ(r.status, 0) << r.out;
  bool clean = false;
  const auto written = test::ParsePackets(box_->Read("handed/p0.net"), &clean);
  ASSERT_TRUE(clean);
  ASSERT_EQ(written.size(), messages) << r.out;
  EXPECT_FALSE(box_->Exists(Net("dead.net"))) << Network1Log() << Dump(Net("dead.net")).out;
  EXPECT_FALSE(box_->Exists(Net("local.net"))) << "our own node is no subscriber of our own post";
  EXPECT_FALSE(box_->Exists(Net("p0.net")));
  // The end of the header fields: the date line's CR LF.
  const auto headEnd = [](const std::string& text) { return text.find("\r\n", text.find("\r\n") + 2) + 2; };
  size_t routed = 0;
  for (const auto& hop : hops) {
    SCOPED_TRACE(hop.file);
    ToolRun dump = Dump(Net(hop.file));
    ASSERT_EQ(dump.status, 0) << dump.out;
    EXPECT_EQ(DumpedRoutes(dump.out), hop.routes) << dump.out;
    const auto packets = test::ParsePackets(box_->Read(Net(hop.file)), &clean);
    EXPECT_TRUE(clean);
    for (const auto& p : packets) {
      ++routed;
      // The packet kelp wrote: the same header fields, network1's routing
      // line after them, then the same rest.
      const test::ParsedPacket* mine = nullptr;
      for (const auto& w : written)
        if (w.mainType == p.mainType && p.text.compare(0, headEnd(w.text), w.text, 0, headEnd(w.text)) == 0) mine = &w;
      ASSERT_NE(mine, nullptr) << p.text;
      const size_t head = headEnd(mine->text);
      const size_t route = p.text.find("\r\n", head) + 2;
      EXPECT_EQ(p.text.substr(head, 3), "\x04" "0R") << p.text;
      EXPECT_EQ(p.text.substr(route), mine->text.substr(head));
      EXPECT_EQ(p.fromSystem, kNode);
      EXPECT_EQ(p.date, mine->date);
    }
  }
  EXPECT_EQ(routed, routedWanted);
}

// U's hand-off with WWIV's network1: U writes P1.NET (a hosted area's
// post), so network1 runs, and it also routes P0.NET, whose e-mail for this
// node it delivers into local.net just before LO.NET goes there for
// network2. The e-mail must wait beside and be imported by the second run,
// once; network2 must get LO.NET's packets and nothing else.
TEST_F(WwivInterop, HandOffImportsMailThatNetwork1DeliveredOnce) {
  box_->Write(Net("n23.net"), "100\r\n201\r\n");
  const std::string email =
      Packet(Hdr(kEmail, 0, kNode, 1, 300, 7), {}, MessageText("Routed", "JOE #7 @300", kDate, "came through network1"));
  box_->Write(Net("p0.net"), email);
  const std::string pre = Packet(Hdr(kPrePost, 23, kNode, 0, 100), {}, MessageText("Q", "BOB #7 @100", kDate, "pre"));
  const std::string list = Packet(Hdr(kBbsListFile, 3, 0, 0, 1), {}, "BBSLIST");
  box_->Write(Net("LOCAL.NET"), pre + list);

  auto r = box_->Run({"U", "C:\\TARN"});
  ASSERT_EQ(r.status, 0) << r.out;
  ASSERT_TRUE(box_->Exists("handed/p1.net")) << "network1 ran for P1.NET\n" << box_->Calls();

  auto mail = test::ParseBase(box_->Read("c/TARN/MSGS/email.dat"), box_->Read("c/TARN/MSGS/email.bin"));
  ASSERT_EQ(mail.size(), 1u) << r.out << Network1Log();
  EXPECT_EQ(mail[0].rec.title.substr(0, 7), std::string("Routed\0", 7));
  EXPECT_NE(mail[0].body.find("came through network1"), std::string::npos) << mail[0].body;
  EXPECT_EQ(box_->Read("taken.net"), list) << "network2 gets exactly what LO.NET held";
  EXPECT_EQ(test::ParseBase(box_->Read("c/TARN/MSGS/hosted.dat"), "").size(), 1u);
  // The redistributed post went to the subscribers' hops; nothing is left.
  EXPECT_FALSE(box_->Exists(Net("dead.net"))) << Network1Log();
  for (const char* left : {"kelpu.sav", "kelpu.wrk", "local.net", "LOCAL.NET", "p0.net", "p1.net", "lo.net"})
    EXPECT_FALSE(box_->Exists(Net(left))) << left;
}

// Every packet kelp B writes is one that WWIV's network1 routes to the next
// hop, parsing kelp's header fields as the fields they are (its routing
// line goes right after them), and that wwivutil decodes; with the legacy
// types and with today's.
TEST_F(WwivInterop, EveryPacketBundledIsRoutedToItsHopAndDecodes) {
  const struct {
    const char* mode;
    std::vector<std::pair<std::string, std::string>> env;
    std::vector<Message> messages;
    std::vector<Hop> hops;
    size_t routed;  // a post's list is split by hop
  } cases[] = {
      {"legacy types",
       {},
       {{"email", "Mail to 301", 10301, 1, ""}, {"general", "A post", 0, 0, ""}, {"hosted", "To the host", 0, 0, ""}},
       {{"s100.net", {"(main_type_email/0) -> 1@301", "(main_type_post/10) -> 0@0 [100 300 ]"}},
        {"s200.net", {"(main_type_post/10) -> 0@201", "(main_type_pre_post/23) -> 0@200"}}},
       4},
      {"WWIV 5 types",
       {{"KELP_WWIV5", "1"}},
       {{"email", "Mail to 301", 10301, 1, ""},
        {"email", "By name to 201", 10201, 0, "sysop"},
        {"general", "A post", 0, 0, ""},
        {"hosted", "To the host", 0, 0, ""}},
       {{"s100.net", {"(main_type_email/0) -> 1@301", "(main_type_new_post/0) -> 0@0 [100 300 ]"}},
        {"s200.net",
         {"(main_type_email_name/0) -> 0@201", "(main_type_new_post/0) -> 0@201", "(main_type_new_post/0) -> 0@200"}}},
       5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    SetUp();
    // The test net: @301 and @300 lie behind hub @100, @201 behind @200.
    box_->Write(Net("n10.net"), "100\r\n201\r\n300\r\n" + std::to_string(kNode) + "\r\n");
    box_->Write(Net("nn23.net"), "200\r\n");
    WriteBases(c.messages);
    CheckRoutedAndDecoded(c.env, c.messages.size(), c.hops, c.routed);
  }
}

// A post and an e-mail by name as a WWIV node's BBS writes them, delivered
// as a p*.net and routed by our own network1 into local.net (its hidden
// routing line now on top of each body), are imported by U in the WWIV 5
// mode: each post into the area of its tag, the e-mail to the user of that
// name, hidden lines left out.
TEST_F(WwivInterop, PostsAndMailByNameFromAWwivNodeAreImported) {
  box_->Write(Net("KELPTAGS.NET"), "23 HOSTED\r\n");
  box_->Write("c/TARN/DATA/USERFILE.DAT", test::UserFileBytes(6, ' ', 5, "Jane Doe"));
  const auto from100 = [](uint16_t type) { return Hdr(type, 0, kNode, 0, 100, 1); };
  const std::string sent =
      Packet(from100(kNewPost), {},
             std::string("HOSTED") + '\0' + MessageText("Tagged", "Sysop #1 @100", kWwivDate, kPidLine + "By tag\r\nline 2")) +
      Packet(from100(kNewPost), {},
             std::string("10") + '\0' + MessageText("Numbered", "Sysop #1 @100", kWwivDate, kPidLine + "By number")) +
      // WWIV keeps a typed name in lower case.
      Packet(from100(kEmailByName), {},
             std::string("jane doe") + '\0' + MessageText("For Jane", "Sysop #1 @100", kWwivDate, kPidLine + "Mail"));
  box_->Write(Net("p1.net"), sent);
  ToolRun routed = Wwiv(bbs_, "network1", "");
  ASSERT_EQ(routed.status, 0) << routed.out;
  const std::string local = box_->Read(Net("local.net"));
  ASSERT_EQ(Count(local, "\x04" "0R 53 - "), 3u) << "network1 marked each packet as routed here\n" << routed.out;

  auto r = box_->Run({"U", "C:\\TARN"}, {{"KELP_WWIV5", "1"}});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const auto base = [&](const std::string& name) {
    return test::ParseBase(box_->Read("c/TARN/MSGS/" + name + ".dat"), box_->Read("c/TARN/MSGS/" + name + ".bin"));
  };
  const struct {
    const char* base;
    const char* title;
    const char* body;
    int32_t addressee;
  } wanted[] = {
      {"hosted", "Tagged", "\nBy tag\r\nline 2", 0},
      {"general", "Numbered", "\nBy number", 0},
      {"email", "For Jane", "\nMail", 5},
  };
  for (const auto& w : wanted) {
    SCOPED_TRACE(w.base);
    const auto got = base(w.base);
    ASSERT_EQ(got.size(), 1u) << r.out;
    EXPECT_EQ(got[0].rec.title.substr(0, got[0].rec.title.find('\0')), w.title);
    EXPECT_EQ(got[0].body, w.body) << "the routing and PID lines stay hidden";
    EXPECT_EQ(got[0].rec.originSystem, 10100) << "@100 on WWIVnet";
    if (w.addressee != 0) {
      EXPECT_EQ(got[0].rec.addresseeUser, w.addressee) << "by name, letter case ignored";
    }
  }
  EXPECT_EQ(base("deadmail").size(), 0u);
  for (const char* left : {"kelpdead.net", "dead.net", "local.net", "p1.net", "lo.net"})
    EXPECT_FALSE(box_->Exists(Net(left))) << left;
}

// A post and an e-mail by name that B sends in the WWIV 5 mode reach a WWIV
// node: KELP's network1 routes them to the hub on the way, the node gets
// that file as a p*.net (as a BinkP session would hand it over), and its own
// network1 and network2 put the post into the sub of that subtype and the
// mail into the named user's mailbox.
TEST_F(WwivInterop, PostAndMailByNameFromBReachAWwivNodesSubAndMailbox) {
  // Node @1234, behind hub @100, hosts HOSTED; we subscribe, as @300 does.
  const std::string peer = box_->Path("peer");
  ToolRun made = Shell(Quoted(kWwiv + "/new-node") + " " + Quoted(peer) + " 1234 --sub HOSTED 0");
  ASSERT_EQ(made.status, 0) << made.out;
  box_->Write("peer/wwivnet/nHOSTED.net", "300\r\n" + std::to_string(kNode) + "\r\n");
  box_->Write(Net("KELPTAGS.NET"), "23 HOSTED\r\n");
  box_->Write(Net("NNHOSTED.NET"), "1234\r\n");
  WriteBases({{"hosted", "Gated from TARN", 0, 0, ""}, {"email", "Mail for the sysop", 11234, 0, "Sysop"}});

  auto r = box_->Run({"B", "C:\\TARN"}, {{"KELP_WWIV5", "1"}});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  ToolRun hop = Dump(Net("s100.net"));
  ASSERT_EQ(hop.status, 0) << hop.out << Network1Log();
  ASSERT_EQ(DumpedRoutes(hop.out),
            (std::vector<std::string>{"(main_type_email_name/0) -> 0@1234", "(main_type_new_post/0) -> 0@1234"}))
      << hop.out;
  std::filesystem::rename(box_->Path(Net("s100.net")), peer + "/wwivnet/p1.net");

  for (const char* program : {"network1", "network2"}) {
    ToolRun run = Wwiv(peer, program, "");
    ASSERT_EQ(run.status, 0) << program << "\n" << run.out;
  }
  ToolRun sub = Wwiv(peer, "wwivutil", "messages dump SUB0");
  ASSERT_EQ(sub.status, 0) << sub.out;
  // The dumps end the message lines as stored, in CR LF.
  std::erase(sub.out, '\r');
  for (const char* shown : {"'SUB0' has 1 messages.", "From: Sysop #1 @2345 ", "title: Gated from TARN\n",
                            "\nBody of Gated from TARN\nsecond line\n"})
    EXPECT_NE(sub.out.find(shown), std::string::npos) << shown << "\n" << sub.out;
  ToolRun mail = Wwiv(peer, "wwivutil", "email dump");
  ASSERT_EQ(mail.status, 0) << mail.out;
  std::erase(mail.out, '\r');
  for (const char* shown : {"Email has 1 messages.", "\nTo:   #1 (Sysop #1)\n", "title: Mail for the sysop\n",
                            "\nBody of Mail for the sysop\nsecond line\n"})
    EXPECT_NE(mail.out.find(shown), std::string::npos) << shown << "\n" << mail.out;
  EXPECT_FALSE(box_->Exists("peer/wwivnet/dead.net")) << Wwiv(peer, "wwivutil", "net dump wwivnet/dead.net").out;
}

// A post for an area hosted here goes from U through P1.NET to the real
// network1, which sends it to the subscribers' hops; nothing comes back
// into local.net (our own node and the sender are no addressees, and a post
// nobody else takes is not written at all: network1 would deliver a packet
// without addressees to us, round and round) and nothing into dead.net.
TEST_F(WwivInterop, HostedPostGoesOnToTheSubscribersHopsOnly) {
  const struct {
    const char* what;
    std::string subscribers;  // N23.NET
    std::vector<Hop> hops;
  } cases[] = {
      {"subscribers behind both hubs",
       "100\r\n300\r\n201\r\n" + std::to_string(kNode) + "\r\n301\r\n300\r\n",
       {{"s100.net", {"(main_type_new_post/0) -> 0@0 [100 301 ]"}}, {"s200.net", {"(main_type_new_post/0) -> 0@201"}}}},
      {"the sender the only other subscriber", std::to_string(kNode) + "\r\n300\r\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    box_->Write(Net("n23.net"), c.subscribers);
    box_->Write(Net("p1.net"), Packet(Hdr(kNewPost, 0, kNode, 0, 300, 4), {},
                                      std::string("23") + '\0' + MessageText("Hosted", "Ann #4 @300", kWwivDate, "x")));
    ASSERT_EQ(Wwiv(bbs_, "network1", "").status, 0);
    ASSERT_TRUE(box_->Exists(Net("local.net")));

    auto r = box_->Run({"U", "C:\\TARN"}, {{"KELP_WWIV5", "1"}});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(test::ParseBase(box_->Read("c/TARN/MSGS/hosted.dat"), "").size(), 1u);
    EXPECT_EQ(box_->Exists("handed/p1.net"), !c.hops.empty()) << "network1 ran for P1.NET\n" << box_->Calls();
    for (const char* left : {"local.net", "dead.net", "p1.net", "lo.net"})
      EXPECT_FALSE(box_->Exists(Net(left))) << left << "\n" << Network1Log() << Dump(Net(left)).out;
    for (const auto& hop : c.hops) {
      SCOPED_TRACE(hop.file);
      ToolRun dump = Dump(Net(hop.file));
      ASSERT_EQ(dump.status, 0) << dump.out;
      EXPECT_EQ(DumpedRoutes(dump.out), hop.routes) << dump.out;
      EXPECT_EQ(Count(box_->Read(Net(hop.file)), "\x04" "0R 53 - "), 2u) << "routed here, then on";
    }
    std::vector<std::string> hopFiles;
    for (const auto& name : box_->List("c/WWIV/wwivnet"))
      if (name.size() > 5 && name[0] == 's' && name.ends_with(".net")) hopFiles.push_back(name);
    EXPECT_EQ(hopFiles.size(), c.hops.size());
  }
}

// The example wrappers run WWIV's programs on the shadow installation from
// wherever KELP starts them, with no HOME: network1 routes a packet there.
// Without a WWIV configuration each says so and leaves the files alone.
TEST_F(WwivInterop, ExampleWrappersRunWwivsProgramsOnTheShadow) {
  const std::string mail = Packet(Hdr(kEmail, 0, 201, 1, kNode, 1), {}, MessageText("Out", "SYSOP #1", kDate, "x"));
  box_->Write(Net("p0.net"), mail);
  const auto wrapper = [&](const std::string& program, const std::string& shadow) {
    return Shell("cd / && env -u HOME WWIV_BIN=" + Quoted(kWwiv + "/bin") + " WWIV_SHADOW=" + Quoted(shadow) + " " +
                 Quoted(kWrappers + "/" + program));
  };
  std::filesystem::create_directories(box_->Path("empty"));
  for (const char* program : {"network1", "network2", "network3"}) {
    SCOPED_TRACE(program);
    ToolRun refused = wrapper(program, box_->Path("empty"));
    EXPECT_EQ(refused.status, 1) << refused.out;
    EXPECT_EQ(refused.out, std::string(program) + ": no WWIV configuration in " + box_->Path("empty") + " (set WWIV_SHADOW)\n");
  }
  EXPECT_EQ(box_->Read(Net("p0.net")), mail);

  ToolRun routed = wrapper("network1", bbs_);
  ASSERT_EQ(routed.status, 0) << routed.out;
  EXPECT_FALSE(box_->Exists(Net("p0.net"))) << routed.out;
  ToolRun dump = Dump(Net("s200.net"));
  ASSERT_EQ(dump.status, 0) << dump.out;
  EXPECT_EQ(DumpedRoutes(dump.out), (std::vector<std::string>{"(main_type_email/0) -> 1@201"})) << dump.out;
}

// The example NETWORK turns KELP's call lines into calls of WWIV's BinkP
// program, run in the shadow directory; any other line calls nothing.
TEST(Wwiv5Wrappers, NetworkTurnsCallLinesIntoNetworkbCalls) {
  Sandbox box;
  std::filesystem::create_directories(box.Path("shadow"));
  box.Write("shadow/config.json", "{}");
  const std::string shadow = box.Path("shadow");
  box.AddStub("networkb", "pwd >> " + Quoted(box.Path("calls.log")));
  const struct {
    const char* line;
    const char* net;  // WWIV_NET; nullptr: unset
    int status;
    std::string call;  // "" when networkb must not run
  } cases[] = {
      {"/N100 /A1 /P555-555-0100 /C0.000 /T12345", nullptr, 0, "--net=0 --send --node=100"},
      {"/N201 /A1 /P1-555-555-0201 /S0.000 /T12345 /M3", "2", 0, "--net=2 --send --node=201"},
      {"/B /T12345", nullptr, 0, "--net=0 --receive"},
      {"/N1x /A1 /P555 /C0.000 /T1", nullptr, 2, ""},
      {"/A1 /P555 /C0.000 /T1", nullptr, 2, ""},
      {"/B /N100 /T1", nullptr, 2, ""},
      {"/N100 /T1 ;rm", nullptr, 2, ""},
      {"/N100;rm /T1", nullptr, 2, ""},
      {"/N100 /T1", "0;x", 2, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    box.Write("calls.log", "");
    // The words of the line, each as one argument, as KELP passes them.
    std::string args;
    std::istringstream words(c.line);
    for (std::string w; words >> w;) args += " " + Quoted(w);
    ToolRun r = Shell("cd / && PATH=" + Quoted(box.Path("bin")) + ":/usr/bin:/bin WWIV_SHADOW=" + Quoted(shadow) +
                      (c.net ? std::string(" WWIV_NET=") + Quoted(c.net) : std::string()) + " " +
                      Quoted(kWrappers + "/NETWORK") + args);
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_EQ(box.Calls(), c.call.empty() ? "" : "networkb --bbsdir=" + shadow + " " + c.call + "\n" + shadow + "\n")
        << r.out;
  }
}

}  // namespace
}  // namespace kelp
