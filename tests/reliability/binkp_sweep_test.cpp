// A BinkP call stopped at every change of a file (killed, or failing with
// a full disk), then run again: every packet of the send files reaches the
// peer once and what the peer sent lands once, but for the one moment
// binkp/1.0 cannot guard: between an M_GOT and the delete it allows (or a
// file landed here and the M_GOT that would have told the peer).
#include <gtest/gtest.h>

#include "command/kelp_main.h"
#include "platform/faulty_dos.h"
#include "support/binkp_peer.h"
#include "support/tarn_fixture.h"

namespace kelp {
namespace {

const std::string kNet = "/r/c/NET/";
const std::string kZ = std::string(20000, 'z') + "<end of z>";
const std::string kS = std::string(30000, 's') + "<end of s>";
const std::string kIn = std::string(17000, 'i') + "<end of in>";

struct World {
  MemoryDos dos;
  MemoryNet net;
  test::PeerFiles peer;
  std::vector<std::unique_ptr<BinkpSession>> sessions;
  bool answering = false;
  // The command: D1, or A with the peer calling on standard input.
  std::string Tail() {
    if (!answering) return "D1 C:\\TARN";
    sessions.push_back(std::make_unique<BinkpSession>(test::PeerConfig(true, 1, 1234, "secret"), peer));
    net.standardInput = std::make_unique<test::PeerStream>(net, *sessions.back());
    return "A C:\\TARN";
  }
  explicit World(bool answer) : answering(answer) {
    test::TarnSetup setup;
    setup.host = {1, 1, 1234, "C:\\NET", 77, "C:\\LINK"};
    test::InstallTarn(dos, setup);
    dos.SetFile(kNet + "BBSDATA.IDX", "123456");
    dos.SetNow({2026, 12, 23, 9, 0, 0, 0, 0});
    dos.SetEnv("KELP_TRANSPORT", "binkp");
    dos.SetFile(kNet + "CALLOUT.NET", "@1 \"secret\"\r\n");
    dos.SetFile(kNet + "binkp.net", "@1 hub:24554\r\n");
    dos.SetFile(kNet + "z1.NET", kZ);
    dos.SetFile(kNet + "s1.NET", kS);
    peer.out = {{"s1234.net", kIn}};
    net.connect = [this](const std::string&, int) -> std::unique_ptr<NetStream> {
      sessions.push_back(std::make_unique<BinkpSession>(test::PeerConfig(false, 1, 1234, "secret"), peer));
      return std::make_unique<test::PeerStream>(net, *sessions.back());
    };
  }
  // What the peer has, joined; and what is still here to send.
  std::string PeerGot() const {
    std::string all;
    for (const auto& [name, bytes] : peer.received) all += bytes;
    return all;
  }
  std::string LeftHere() {
    std::string all;
    for (const char* n : {"kb1.snd", "kb1.add", "z1.NET", "s1.NET", "z1.net", "s1.net"})
      all += dos.GetFile(kNet + n).value_or("");
    return all;
  }
  int InboundCopies() {
    int copies = 0;
    for (int k = 1; k < 10; ++k)
      if (dos.GetFile(kNet + "pkb" + std::to_string(k) + ".net") == kIn) ++copies;
    return copies;
  }
};

size_t Count(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

void Sweep(bool kill, bool answering = false) {
  int64_t k = 1;
  for (;; ++k) {
    World w(answering);
    FaultyDos faulty(w.dos);
    FaultPlan plan;
    plan.ops = kFaultChanges & ~kFaultRun;
    plan.failAt = k;
    plan.kill = kill;
    faulty.SetPlan(plan);
    try {
      RunKelp({w.Tail()}, faulty, &w.net);
    } catch (const FaultKill&) {
    }
    if (!faulty.Fired()) break;
    const std::string why = std::string(kill ? "killed" : "disk full") + " at change " + std::to_string(k);
    // What binkp/1.0 leaves open: the peer has the file and the stop came
    // before the delete that its M_GOT allows; the peer's file is here and
    // the stop came before our M_GOT.
    const bool sentUnknown = !w.peer.received.empty() && !w.LeftHere().empty();
    const bool gotUnknown = w.InboundCopies() > 0 && w.peer.delivered.empty();
    w.net.standardInput.reset();
    w.sessions.clear();
    const int status = RunKelp({w.Tail()}, w.dos, &w.net);
    ASSERT_EQ(status, 0) << why;
    const std::string sent = w.PeerGot() + w.LeftHere();
    EXPECT_EQ(w.LeftHere(), "") << why;
    EXPECT_EQ(Count(sent, "<end of z>"), sentUnknown ? 2u : 1u) << why;
    EXPECT_EQ(Count(sent, "<end of s>"), sentUnknown ? 2u : 1u) << why;
    EXPECT_EQ(w.InboundCopies(), gotUnknown ? 2 : 1) << why;
    const std::vector<std::string> names = w.dos.ListNames("C:\\NET").value_or(std::vector<std::string>{});
    for (const std::string& name : names) {
      EXPECT_EQ(name.rfind("kbin", 0), std::string::npos) << why << ": partial " << name << " left";
      EXPECT_NE(name, "kb1.chk") << why;
    }
  }
  EXPECT_GT(k, 10) << "the sweep reached the session";
}

TEST(BinkpKillSweep, NoPacketLostOrDoubledWhereverTheCallIsKilled) { Sweep(true); }
TEST(BinkpFaultSweep, NoPacketLostOrDoubledWhereverTheDiskFills) { Sweep(false); }
TEST(BinkpKillSweep, NoPacketLostOrDoubledWhereverTheAnswerIsKilled) { Sweep(true, true); }
TEST(BinkpFaultSweep, NoPacketLostOrDoubledWhereverTheDiskFillsInAnAnswer) { Sweep(false, true); }

}  // namespace
}  // namespace kelp
