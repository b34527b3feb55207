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
// Not new-node's default, so both sides must be told the same number.
constexpr int16_t kNode = 2345;
const std::string kDate = "Mon Jan 07 14:05:33 1991";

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
    test::TarnSpec spec = test::StandardTarnSpec();
    spec.host.netNode = kNode;
    spec.host.netDir = "C:\\WWIV\\WWIVNET";
    box_ = std::make_unique<Sandbox>(spec);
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

  ToolRun Dump(const std::string& rel) const {
    return Shell("cd " + Quoted(bbs_) + " && HOME=" + Quoted(bbs_) + " " + Quoted(kWwiv + "/bin/wwivutil") +
                 " --bbsdir=" + Quoted(bbs_) + " net dump " + Quoted(box_->Path(rel)));
  }

  // Runs B; every packet it wrote must be in one of `hops` (each with the
  // routes wwivutil shows for it), as written but for network1's routing
  // line right after the header fields.
  void CheckRoutedAndDecoded(const std::vector<std::pair<std::string, std::string>>& env, size_t messages,
                             const std::vector<Hop>& hops, size_t routedWanted);

  std::unique_ptr<Sandbox> box_;
  std::string bbs_;
};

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
  struct Message {
    const char* base;
    const char* title;
    int16_t destSystem;
    int32_t addresseeUser;
    const char* addresseeName;
  };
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
    std::map<std::string, std::pair<std::string, std::string>> bases;
    for (const Message& m : c.messages) {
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
    CheckRoutedAndDecoded(c.env, c.messages.size(), c.hops, c.routed);
  }
}

}  // namespace
}  // namespace kelp
