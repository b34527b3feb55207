// D, Z and A over KELP's own BinkP, in-process: a peer in memory answers or
// calls; the send file's claim and give-back, the inbound p-files, the log
// lines, net.log and contact.net.
#include "calls/binkp_call.h"

#include <gtest/gtest.h>

#include "command/kelp_main.h"
#include "calls/binkp_cram.h"
#include "formats/contact_record.h"
#include "support/binkp_peer.h"
#include "support/in_process.h"
#include "support/tarn_fixture.h"

namespace kelp {
namespace {

// Where the in-memory disk keeps C:\NET, the network directory that SetUp configures. File() puts
// it before the names it is given.
const std::string kNet = "/r/c/NET/";

// Sets up a BBS that is node 1234 and may call node 1, with the password "secret", and node 7,
// with none. The peer fields describe the other side; they are read when a connection is made, so
// a test sets them before Run.
class Binkp : public ::testing::Test {
 protected:
  void SetUp() override {
    test::TarnSetup setup;
    setup.host = {3, 1, 1234, "C:\\NET", 77, "C:\\LINK"};
    test::InstallTarn(dos, setup);
    dos.SetFile(kNet + "BBSDATA.IDX", "123456");
    dos.SetNow({2026, 12, 23, 9, 0, 0, 0, 0});
    dos.SetEnv("KELP_TRANSPORT", "BinkP");
    dos.SetFile(kNet + "CALLOUT.NET", "@1 \"secret\" /60\r\n@7\r\n");
    dos.SetFile(kNet + "binkp.net", "~1767452400\r\n@1 hub.example:24556\r\n@7 127.0.0.1\r\n");
    // Each connection gets a new peer session, so a retry meets a fresh one. They all share
    // peerFiles, which therefore adds up what arrived over all attempts.
    net.connect = [this](const std::string&, int) -> std::unique_ptr<NetStream> {
      // A null stream stands for a refused connection.
      if (refuse) return nullptr;
      auto c = test::PeerConfig(false, peerNode, 1234, peerPassword);
      // Unless a test lists callers of its own, the peer knows our node 1234 under peerPassword.
      // Changing peerPassword alone is thus enough to make our password wrong.
      c.callers = peerCallers.empty() ? std::map<int, std::string>{{1234, peerPassword}} : peerCallers;
      peers.push_back(std::make_unique<BinkpSession>(c, peerFiles));
      return std::make_unique<test::PeerStream>(net, *peers.back(), cutAfter);
    };
  }
  // The console of MemoryDos keeps growing, so the length before the run is noted and just the
  // text added by this run is returned.
  test::RunResult Run(const std::string& tail) {
    const size_t before = dos.Console().size();
    test::RunResult r;
    r.status = RunKelp({tail}, dos, &net);
    r.console = dos.Console().substr(before);
    return r;
  }
  std::string File(const std::string& name) { return dos.GetFile(kNet + name).value_or("<none>"); }
  std::string Log() { return dos.GetFile("/r/cwd/kelp.log").value_or(""); }
  bool Ran(const std::string& program) {
    for (const auto& argv : dos.ProgramsRun())
      if (argv[0] == program) return true;
    return false;
  }

  MemoryDos dos;
  MemoryNet net;
  test::PeerFiles peerFiles;
  // Held by pointer so that the sessions stay where they are when the vector grows, as each
  // PeerStream refers to its session. They also remain readable after the run.
  std::vector<std::unique_ptr<BinkpSession>> peers;
  int peerNode = 1;
  std::string peerPassword = "secret";
  std::map<int, std::string> peerCallers;
  bool refuse = false;
  // Handed to each PeerStream. A test sets a byte count to have its connections break there; with
  // the default of -1 the sessions here run to their end.
  int64_t cutAfter = -1;
};

TEST_F(Binkp, ACallSendsZThenSOnceUnderOneNameAndLandsWhatComesAsANewPFile) {
  dos.SetFile(kNet + "z1.NET", "zzz");
  dos.SetFile(kNet + "s1.NET", "sss");
  // Takes the first p-file name, so what comes in must go to pkb2.net. The name is in capitals
  // here, so the search for a free name has to ignore case.
  dos.SetFile(kNet + "PKB1.NET", "an earlier one");
  peerFiles.out = {{"s1234.net", std::string(3000, 'm')}};
  auto r = Run("D1 C:\\TARN");
  EXPECT_EQ(r.status, 0) << r.console;
  EXPECT_NE(r.console.find("@1234 C:\\NET\\ (BinkP)\n"), std::string::npos) << r.console;
  // Sizes are shown in k and rounded up: the 6 bytes sent appear as 1k and the 3000 received as
  // 3k.
  EXPECT_NE(r.console.find("Attempt: 1 \nBinkP call to 1 at hub.example:24556\nBinkP call to 1: sent 1k, got 3k, "),
            std::string::npos)
      << r.console;
  EXPECT_EQ(net.connections, std::vector<std::string>{"hub.example:24556"});
  ASSERT_EQ(peerFiles.received.size(), 1u);
  EXPECT_EQ(peerFiles.received[0].first, "s1.net");  // named after its receiver, as WWIV names it
  EXPECT_EQ(peerFiles.received[0].second, "zzzsss");
  EXPECT_EQ(File("z1.NET"), "<none>");
  EXPECT_EQ(File("s1.NET"), "<none>");
  EXPECT_EQ(File("kb1.snd"), "<none>");
  EXPECT_EQ(File("PKB1.NET"), "an earlier one");
  EXPECT_EQ(File("pkb2.net"), std::string(3000, 'm'));
  // The date set in SetUp, 2026-12-23, as two digits each of year, month and day.
  EXPECT_EQ(File("v1.lst"), "261223\r\n");
  EXPECT_TRUE(Ran("NETWORK1"));
  EXPECT_NE(Log().find("BinkP call to 1: sent 1k, got 3k, "), std::string::npos) << Log();
  EXPECT_EQ(Log().find("secret"), std::string::npos);
  // WWIV's net.log line and contact record.
  const std::string netLog = File("net.log");
  // The first 46 characters end after the received size. The minutes that follow depend on how
  // long the session took, so they are left out and the end of the line is compared separately.
  EXPECT_EQ(netLog.substr(0, 46), "12/23/26 09:00:00 To     1, S:   1k, R:   3k  ") << netLog;
  EXPECT_EQ(netLog.substr(netLog.size() - 14), " min  wwivnet\n");
  const std::string contacts = File("contact.net");
  // Exactly one record must be there. This is an ASSERT because DecodeContact reads raw bytes and
  // needs a whole record behind the pointer.
  ASSERT_EQ(contacts.size(), kContactRecordSize);
  ContactRecord c = DecodeContact(reinterpret_cast<const uint8_t*>(contacts.data()));
  EXPECT_EQ(c.node, 1);
  EXPECT_EQ(c.contacts, 1);
  EXPECT_EQ(c.fails, 0);
  EXPECT_EQ(c.bytesSent, 6u);
  EXPECT_EQ(c.bytesReceived, 3000u);
  EXPECT_NE(c.lastContactSent, 0u);
}

TEST_F(Binkp, APollWithNothingWaitingFetchesMail) {
  peerFiles.out = {{"s1234.net", "mail"}};
  auto r = Run("Z1 C:\\TARN");
  EXPECT_EQ(r.status, 0) << r.console;
  EXPECT_TRUE(peerFiles.received.empty());
  EXPECT_EQ(File("pkb1.net"), "mail");
}

TEST_F(Binkp, CallsThatCannotBeMade) {
  struct Row {
    const char* why;
    const char* tail;
    const char* log;
  } rows[] = {
      {"not in CALLOUT.NET", "D5 C:\\TARN", "Call to 5: node not in CALLOUT.NET"},
      {"not in binkp.net", "D7 C:\\TARN", "Call to 7 failed after 3 attempts"},  // 127.0.0.1 refuses below
  };
  // With connections refused, D7 uses up its three attempts, while D5 fails before any attempt
  // because the node is not listed. Both end with status 3.
  refuse = true;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    auto r = Run(row.tail);
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(Log().find(row.log), std::string::npos) << Log();
  }
  EXPECT_NE(Log().find("BinkP call to 7 failed: connection refused"), std::string::npos);
  // Node 8 is now listed in CALLOUT.NET but still has no line in binkp.net, which gives a
  // different message from node 5's.
  dos.SetFile(kNet + "CALLOUT.NET", "@1 \"secret\"\r\n@7\r\n@8\r\n");
  auto r = Run("D8 C:\\TARN");
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(Log().find("Call to 8: node not in binkp.net"), std::string::npos);
}

TEST_F(Binkp, AFileLargerThanTheLimitOrTheFreeSpaceIsSkipped) {
  struct Row {
    const char* why;
    const char* max;
    int64_t free;
  } rows[] = {{"KELP_BINKP_MAX", "2999", int64_t{1} << 30}, {"free space", "", 2999}};
  // The file has 3000 bytes, and each row puts one limit a single byte below that. The second row
  // clears KELP_BINKP_MAX so that the free space alone decides.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    // Starts the counts of received and delivered files anew; otherwise the second row would also
    // see the first row's file.
    peerFiles = test::PeerFiles();
    peerFiles.out = {{"s1234.net", std::string(3000, 'm')}};
    dos.SetEnv("KELP_BINKP_MAX", row.max);
    net.freeSpace = row.free;
    dos.SetFile(kNet + "s1.NET", "ours");
    auto r = Run("D1 C:\\TARN");
    // Ours went; theirs waits with the peer (our own machine: no WWIV, so M_SKIP).
    EXPECT_EQ(r.status, 0) << r.console;
    EXPECT_EQ(peerFiles.received.size(), 1u);
    EXPECT_TRUE(peerFiles.delivered.empty());
    EXPECT_EQ(File("pkb1.net"), "<none>");
  }
  dos.SetEnv("KELP_BINKP_MAX", "");
  // The edge on the accepting side: free space of exactly the file's size is enough.
  net.freeSpace = 3000;
  peerFiles = test::PeerFiles();
  peerFiles.out = {{"s1234.net", std::string(3000, 'm')}};
  EXPECT_EQ(Run("D1 C:\\TARN").status, 0);
  EXPECT_EQ(File("pkb1.net"), std::string(3000, 'm'));
}

TEST_F(Binkp, BinkpLocalNetOverridesBinkpNet) {
  // Names node 1 twice, so the test also shows that the first line for a node wins.
  dos.SetFile(kNet + "binkp.local.net", "@1 10.0.0.1:1\r\n@1 second.line:2\r\n");
  Run("D1 C:\\TARN");
  ASSERT_FALSE(net.connections.empty());
  EXPECT_EQ(net.connections[0], "10.0.0.1:1");
}

TEST_F(Binkp, AWrongPasswordFailsEveryAttemptAndClaimsNothing) {
  dos.SetFile(kNet + "z1.NET", "zzz");
  dos.SetFile(kNet + "s1.NET", "sss");
  peerPassword = "other";
  auto r = Run("D1 C:\\TARN");
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(Log().find("BinkP call to 1 failed: M_ERR from the peer: Incorrect password"), std::string::npos) << Log();
  EXPECT_NE(Log().find("Call to 1 failed after 3 attempts"), std::string::npos);
  // The refusal comes before any file is offered, so both files must still stand under their own
  // names, not joined as after a claim.
  EXPECT_EQ(File("z1.NET"), "zzz");
  EXPECT_EQ(File("s1.NET"), "sss");
  EXPECT_TRUE(peerFiles.received.empty());
  EXPECT_FALSE(Ran("NETWORK1"));
  ContactRecord c = DecodeContact(reinterpret_cast<const uint8_t*>(File("contact.net").data()));
  // Each of the three attempts is recorded as a contact and as a failure.
  EXPECT_EQ(c.contacts, 3);
  EXPECT_EQ(c.fails, 3);
}

TEST_F(Binkp, ABrokenSessionGivesTheClaimBackBeforeWhatNetwork1WroteMeanwhile) {
  const std::string z(30000, 'z'), s(10000, 's');
  dos.SetFile(kNet + "z1.NET", z);
  dos.SetFile(kNet + "s1.NET", s);
  cutAfter = 20000;  // every connection breaks in mid-file
  int news = 0;
  // Runs when the peer starts to take our file, which is after the claim and before the cut, so it
  // can write a new s1.net at the moment a real network1 might.
  peerFiles.onBeginIn = [&] {
    // Once the claim is made, network1 writes a new s1.NET.
    EXPECT_FALSE(dos.GetFile(kNet + "s1.NET"));
    dos.SetFile(kNet + "s1.net", "new" + std::to_string(++news));
  };
  auto r = Run("D1 C:\\TARN");
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(Log().find("BinkP call to 1 failed: connection closed before every file was acknowledged"), std::string::npos)
      << Log();
  // Each attempt claimed what was there; what failed went back first.
  EXPECT_EQ(news, 3);
  // The first claim holds z and s, and giving it back puts them before "new1". The second attempt
  // claims all of that and comes back before "new2", and the third likewise before "new3".
  // Appending the claim instead would reverse the order of the mail.
  EXPECT_EQ(File("s1.net"), z + s + "new1new2new3");
  EXPECT_EQ(File("z1.NET"), "<none>");
  EXPECT_EQ(File("kb1.snd"), "<none>");
  EXPECT_TRUE(peerFiles.received.empty());
}

TEST_F(Binkp, AnAnswererOfAnotherNodeGetsNoPassword) {
  peerNode = 9;
  auto r = Run("D1 C:\\TARN");
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(Log().find("Call to 1: answered by 20000:20000/9@wwivnet"), std::string::npos) << Log();
  EXPECT_EQ(net.connections.size(), 1u) << "no second attempt";
}

TEST_F(Binkp, TheSwitchTakesOnlyBinkp) {
  dos.SetEnv("KELP_TRANSPORT", "tcp");
  dos.SetFile(kNet + "s1.NET", "sss");
  auto r = Run("D1 C:\\TARN");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.console.find("KELP_TRANSPORT must be binkp"), std::string::npos);
  EXPECT_EQ(File("s1.NET"), "sss");
  EXPECT_TRUE(net.connections.empty());
}

// --- Answering. ---

class BinkpAnswer : public Binkp {
 protected:
  // A caller of node `node` with `password` on standard input.
  void Caller(int node, std::string password, std::string adr = {}) {
    // PeerConfig's first argument is true here, since the peer is the calling side, where the
    // fixture's connect handler passes false. One call provides one standard input, so a test that
    // runs A twice calls Caller twice.
    auto c = test::PeerConfig(true, node, 1234, std::move(password));
    peers.push_back(std::make_unique<BinkpSession>(c, peerFiles));
    net.standardInput = std::make_unique<test::PeerStream>(net, *peers.back(), cutAfter);
    (void)adr;
  }
};

TEST_F(BinkpAnswer, ACallerInCalloutNetExchangesMailThenNetwork1AndTheUnbundleRun) {
  dos.SetFile(kNet + "s1.NET", "for one");
  peerFiles.out = {{"s1234.net", "from one"}};
  Caller(1, "secret");
  auto r = Run("A C:\\TARN");
  EXPECT_EQ(r.status, 0) << r.console;
  ASSERT_EQ(peerFiles.received.size(), 1u);
  EXPECT_EQ(peerFiles.received[0].second, "for one");
  EXPECT_EQ(File("s1.NET"), "<none>");
  EXPECT_EQ(File("pkb1.net"), "from one");
  EXPECT_TRUE(Ran("NETWORK1"));
  EXPECT_NE(Log().find("Answering WWIVnet call\r\nBinkP from 1: sent 1k, got 1k, "), std::string::npos) << Log();
  // Skips the 18 characters of date, time and space; "Fr" stands where an outgoing call has "To".
  EXPECT_EQ(File("net.log").substr(18, 8), "Fr     1");
}

TEST_F(BinkpAnswer, RefusedCallersStillLeaveNetwork1AndTheUnbundleToRun) {
  struct Row {
    int node;
    const char* password;
    const char* log;
  } rows[] = {
      {1, "guess", "BinkP from 20000:20000/1@wwivnet: refused: wrong password"},
      {5, "-", "BinkP from 20000:20000/5@wwivnet: refused: node 5 not in CALLOUT.NET"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.log);
    // Written again for each row, so that the check for "for one" does not rest on what the row
    // before left behind.
    dos.SetFile(kNet + "s1.NET", "for one");
    Caller(row.node, row.password);
    auto r = Run("A C:\\TARN");
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(Log().find(row.log), std::string::npos) << Log();
    EXPECT_EQ(File("s1.NET"), "for one");
    EXPECT_TRUE(Ran("NETWORK1"));
    EXPECT_TRUE(peerFiles.received.empty());
  }
}

TEST_F(BinkpAnswer, NoSocketOnStandardInputIsAUsageError) {
  auto r = Run("A C:\\TARN");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.console.find("kelp A answers BinkP on a socket given as standard input"), std::string::npos);
}

TEST_F(BinkpAnswer, ABusyBbsAnswersBusyAtOnce) {
  // Holds the run lock as another kelp process would. A has to tell the caller it is busy instead
  // of waiting for the lock.
  std::unique_ptr<DosLock> other = dos.Lock("C:\\TARN\\DATA\\KELP.LCK", 0);
  ASSERT_TRUE(other);
  Caller(1, "secret");
  const int64_t began = net.now;
  auto r = Run("A C:\\TARN");
  EXPECT_EQ(r.status, 75);
  EXPECT_TRUE(peers.back()->Finished());
  EXPECT_TRUE(peers.back()->Result().peerBusy);
  // Measured on the in-memory network's clock, so the bound does not depend on the speed of the
  // machine.
  EXPECT_LT(net.now - began, 10'000);
  // A network program's busy file: the same.
  other.reset();
  // The file is empty: that it exists is enough to make the BBS busy.
  dos.SetFile(kNet + "networkb.bsy", "");
  Caller(1, "secret");
  r = Run("A C:\\TARN");
  EXPECT_EQ(r.status, 75);
  EXPECT_TRUE(peers.back()->Result().peerBusy);
}

}  // namespace
}  // namespace kelp
