// kelp beside WWIV 5's own network programs: the real network1 routes what
// kelp writes and delivers mail that kelp then walks. The programs are found
// in ../shared/wwiv/ beside the project; a clone without them skips these.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <memory>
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

  std::unique_ptr<Sandbox> box_;
  std::string bbs_;
};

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

}  // namespace
}  // namespace kelp
