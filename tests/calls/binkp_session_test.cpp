// The BinkP session machine: our caller against our answerer, and against
// a scripted peer that behaves as WWIV's networkb or binkd were seen to.
#include "calls/binkp_session.h"

#include <gtest/gtest.h>

#include "calls/binkp_cram.h"

namespace kelp {
namespace {

// Files in memory: what goes out, what came in, and what was dropped.
struct MemSpool : BinkpSpool {
  std::vector<std::pair<std::string, std::string>> out;  // wire name, bytes
  // Indices into out, in the order in which the session reported them acknowledged.
  std::vector<size_t> delivered;
  std::vector<std::string> received;  // whole files, in order
  std::string partial;
  // True between BeginIn and CompleteIn or AbandonIn. WriteIn checks it, so data that reaches the
  // spool outside a file fails the test.
  bool receiving = false;
  int abandoned = 0;
  int64_t largest = int64_t{1} << 30;
  // Stays -1 until the session asks for files, which lets a test prove that a refused caller was
  // never looked up.
  int askedFor = -1;

  // Offers all of out whatever the node. The fixed time is part of how a file is identified on the
  // wire, so the M_GOT, M_SKIP and M_GET texts in the tests must repeat it.
  std::vector<BinkpOutFile> FilesFor(int node) override {
    askedFor = node;
    std::vector<BinkpOutFile> files;
    for (auto& [name, bytes] : out) files.push_back({name, static_cast<int64_t>(bytes.size()), 1767452400});
    return files;
  }
  // Returns fewer bytes than asked for at the end of the file, and 0 once nothing is left. The
  // offset must not lie beyond the size, as the unsigned subtraction would wrap. With 20000 bytes
  // and offset 16384, at most 3616 are copied.
  size_t ReadOut(size_t i, int64_t offset, char* buf, size_t n) override {
    const std::string& b = out[i].second;
    const size_t got = std::min(n, b.size() - static_cast<size_t>(offset));
    std::copy_n(b.data() + offset, got, buf);
    return got;
  }
  void Delivered(size_t i) override { delivered.push_back(i); }
  Take BeginIn(const FileArgs& f) override {
    // A file of exactly the largest size is still taken: with largest at 10, size 10 passes and 11
    // does not.
    if (f.size > largest) return Take::kTooLarge;
    partial.clear();
    receiving = true;
    return Take::kYes;
  }
  void WriteIn(std::string_view d) override {
    EXPECT_TRUE(receiving);
    partial += d;
  }
  // Keeps the file even when nothing was written, so a file of length zero shows up in received as
  // an empty string.
  void CompleteIn() override {
    received.push_back(partial);
    receiving = false;
  }
  void AbandonIn() override {
    ++abandoned;
    receiving = false;
  }
};

// Splits a stretch of output into frames with the same FrameReader class the code under test
// provides, and fails the test if the reader calls a frame bad.
std::vector<BinkpFrame> Frames(std::string_view bytes) {
  FrameReader r;
  r.Feed(bytes);
  std::vector<BinkpFrame> frames;
  bool bad = false;
  while (auto f = r.Next(&bad)) frames.push_back(*f);
  EXPECT_FALSE(bad);
  return frames;
}

// Everything the session has to write now, as if the socket took it all.
std::string Drain(BinkpSession& s) {
  std::string all;
  // The view points into the session's own buffer, so it is copied before Consumed may change that
  // buffer. Output is asked again after that, because taking bytes can make room for more.
  for (std::string_view o = s.Output(); !o.empty(); o = s.Output()) {
    all += o;
    s.Consumed(o.size());
  }
  return all;
}

// Finds the first command frame with this id and copies its body to text. Without a match text
// stays as it was, so tests that read it check the result first.
bool HasCommand(std::string_view bytes, BinkpCommand id, std::string* text = nullptr) {
  for (const BinkpFrame& f : Frames(bytes))
    if (f.command && f.id == static_cast<uint8_t>(id)) {
      if (text) *text = f.body;
      return true;
    }
  return false;
}

std::string Cmd(BinkpCommand id, std::string_view text) { return EncodeCommand(id, text); }
std::string DataFrame(std::string_view d) { return DataHeader(d.size()) + std::string(d); }

// Fixed instead of random, so that a test can work out the expected CRAM answer with HmacMd5Hex.
const std::string kChallenge = "0123456789abcdef";

// Node 2, calling. The called node is the one whose address the session insists on before it gives
// the password.
BinkpSessionConfig Caller(int called, std::string password) {
  BinkpSessionConfig c;
  c.calling = true;
  c.ownNode = 2;
  c.domain = "wwivnet";
  c.systemName = "test";
  c.version = "5.31";
  c.calledNode = called;
  c.password = std::move(password);
  return c;
}

// Takes the shared fields from Caller and turns it into node 1, answering. The map gives the
// password for each node that may call, with "-" for a node that has none.
BinkpSessionConfig Answerer(std::map<int, std::string> callers) {
  BinkpSessionConfig c = Caller(0, "-");
  c.calling = false;
  c.ownNode = 1;
  c.callers = std::move(callers);
  c.challenge = kChallenge;
  return c;
}

// Runs two sessions against each other, 10 ms of clock per round.
void Converse(BinkpSession& a, BinkpSession& b, int64_t& now) {
  a.Start(now);
  b.Start(now);
  // The cap on rounds turns two sessions that wait for each other for ever into a failed check
  // instead of a hanging test.
  for (int round = 0; round < 100000 && !(a.Finished() && b.Finished()); ++round) {
    // Both sides are drained before either receives, so an answer travels in the round after its
    // question. Draining and delivering one side at a time would let it reply within the same
    // round.
    const std::string fromA = Drain(a), fromB = Drain(b);
    if (!fromA.empty()) b.Receive(fromA, now);
    if (!fromB.empty()) a.Receive(fromB, now);
    // The close is passed on once the finished side has nothing left to send. This way its last
    // words, such as an M_ERR, reach the other side before the close does.
    if (a.Finished() && !b.Finished() && a.Output().empty()) b.PeerClosed(now);
    if (b.Finished() && !a.Finished() && b.Output().empty()) a.PeerClosed(now);
    now += 10;
    a.Tick(now);
    b.Tick(now);
  }
}

TEST(BinkpSession, CallAndAnswerExchangeFilesBothWaysUnderCram) {
  // The caller sends 40000 bytes while the answerer sends 5, so one direction is done long before
  // the other, and neither may end the session early.
  MemSpool callerFiles, answererFiles;
  const std::string big(40000, 'p');  // three data frames
  callerFiles.out = {{"s1.net", big}};
  answererFiles.out = {{"s2.net", "hello"}};
  BinkpSession caller(Caller(1, "secret"), callerFiles);
  BinkpSession answerer(Answerer({{2, "secret"}, {3, "-"}}), answererFiles);
  int64_t now = 0;
  Converse(caller, answerer, now);
  ASSERT_TRUE(caller.Result().ok) << caller.Result().reason;
  ASSERT_TRUE(answerer.Result().ok) << answerer.Result().reason;
  EXPECT_EQ(answererFiles.askedFor, 2);
  EXPECT_EQ(callerFiles.delivered, std::vector<size_t>{0});
  EXPECT_EQ(answererFiles.delivered, std::vector<size_t>{0});
  EXPECT_EQ(answererFiles.received, std::vector<std::string>{big});
  EXPECT_EQ(callerFiles.received, std::vector<std::string>{"hello"});
  EXPECT_EQ(caller.Result().bytesSent, 40000);
  EXPECT_EQ(caller.Result().bytesReceived, 5);
  EXPECT_EQ(answerer.Result().node, 2);
  // Each side held its file for the other's first word after M_OK.
  EXPECT_LT(now, 2500);
}

TEST(BinkpSession, AnswererRefusals) {
  struct Row {
    const char* why;
    BinkpSessionConfig caller;
    bool allowPlain;
    const char* reason;
  } rows[] = {
      {"wrong password", Caller(1, "guess"), false, "wrong password"},
      {"node not listed", [] { auto c = Caller(1, "secret"); c.ownNode = 5; return c; }(), false,
       "node 5 not in CALLOUT.NET"},
  };
  for (Row& row : rows) {
    SCOPED_TRACE(row.why);
    MemSpool a, b;
    b.out = {{"s2.net", "mail"}};
    BinkpSession caller(row.caller, a);
    auto ac = Answerer({{2, "secret"}});
    ac.allowPlain = row.allowPlain;
    BinkpSession answerer(ac, b);
    int64_t now = 0;
    Converse(caller, answerer, now);
    EXPECT_FALSE(answerer.Result().ok);
    EXPECT_TRUE(answerer.Result().refused);
    EXPECT_EQ(answerer.Result().reason, row.reason);
    EXPECT_FALSE(caller.Result().ok);
    // rfind with position 0 tests for a prefix; the text after it is the answerer's own wording.
    EXPECT_EQ(caller.Result().reason.rfind("M_ERR from the peer", 0), 0u) << caller.Result().reason;
    EXPECT_EQ(b.askedFor, -1) << "nothing offered to a refused caller";
  }
}

TEST(BinkpSession, AnswererTakesOnlyOneAddressOfOurNetwork) {
  struct Row {
    const char* adr;
    const char* reason;
  } rows[] = {
      {"20000:20000/2@wwivnet 20000:20000/3@wwivnet", "more than one address"},
      {"", "no address"},
      {"20000:20000/2@wwivlink", "not a node of wwivnet"},
      {"2:5020/2", "not a node of wwivnet"},
      {"20000:20000/2.1@wwivnet", "not a node of wwivnet"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.adr);
    MemSpool spool;
    BinkpSession s(Answerer({{2, "-"}, {3, "-"}}), spool);
    s.Start(0);
    // Takes the greeting out of the way, so the M_ERR looked for below can only be the reply to
    // the address.
    Drain(s);
    s.Receive(Cmd(BinkpCommand::kAdr, row.adr), 2000);
    EXPECT_TRUE(s.Finished());
    EXPECT_TRUE(s.Result().refused);
    EXPECT_EQ(s.Result().reason, row.reason);
    EXPECT_TRUE(HasCommand(Drain(s), BinkpCommand::kErr));
  }
}

TEST(BinkpSession, AnswererWantsCramWhenTheNodeHasAPassword) {
  // The password is right in both rounds and just the way it is sent is at issue: without
  // allowPlain it is refused, and with it the session goes on but calls itself "non-secure" in
  // M_OK.
  for (bool allowPlain : {false, true}) {
    SCOPED_TRACE(allowPlain);
    MemSpool spool;
    auto c = Answerer({{2, "secret"}});
    c.allowPlain = allowPlain;
    BinkpSession s(c, spool);
    s.Start(0);
    Drain(s);
    s.Receive(Cmd(BinkpCommand::kAdr, "20000:20000/2@wwivnet") + Cmd(BinkpCommand::kPwd, "secret"), 2000);
    EXPECT_EQ(s.Result().refused, !allowPlain);
    if (!allowPlain) {
      EXPECT_EQ(s.Result().reason, "plain password refused");
    }
    std::string ok;
    EXPECT_EQ(HasCommand(Drain(s), BinkpCommand::kOk, &ok), allowPlain);
    if (allowPlain) {
      EXPECT_EQ(ok, "non-secure");
    }
  }
  // A node without a password may say "-" in the clear.
  MemSpool spool;
  BinkpSession s(Answerer({{2, "-"}}), spool);
  s.Start(0);
  Drain(s);
  s.Receive(Cmd(BinkpCommand::kAdr, "20000:20000/2@wwivnet") + Cmd(BinkpCommand::kPwd, "-"), 2000);
  EXPECT_FALSE(s.Result().refused);
  EXPECT_TRUE(HasCommand(Drain(s), BinkpCommand::kOk));
}

// The answerer as WWIV's networkb greets: the CRAM offer, its M_NULs, its
// addresses. `adr` is what it presents.
std::string WwivGreeting(std::string_view adr, bool cram = true) {
  // Without cram the first line is dropped but "OPT CRC" still goes out, so the caller also meets
  // an OPT line that offers no challenge.
  return (cram ? Cmd(BinkpCommand::kNul, "OPT CRAM-MD5-" + EncodeHex(kChallenge)) : std::string()) +
         Cmd(BinkpCommand::kNul, "WWIVVER 5.9.0.3 (Jan  3 2027)") + Cmd(BinkpCommand::kNul, "SYS My WWIV BBS") +
         Cmd(BinkpCommand::kNul, "VER networkb/5.9.0.3 binkp/1.0") + Cmd(BinkpCommand::kNul, "OPT CRC") +
         Cmd(BinkpCommand::kAdr, adr);
}

TEST(BinkpSession, CallerChecksTheAnswerersAddressesBeforeAnyPassword) {
  MemSpool spool;
  BinkpSession s(Caller(1, "secret"), spool);
  s.Start(0);
  const std::string greeting = Drain(s);
  // One address, ours; nothing of the password yet.
  std::string adr;
  ASSERT_TRUE(HasCommand(greeting, BinkpCommand::kAdr, &adr));
  EXPECT_EQ(adr, "20000:20000/2@wwivnet");
  // The caller dialled node 1, and neither address presented is that node. The greeting does offer
  // CRAM, so the address alone is what holds the password back.
  s.Receive(WwivGreeting("20000:20000/9@wwivnet 1:2/3"), 100);
  const std::string after = Drain(s);
  EXPECT_FALSE(HasCommand(after, BinkpCommand::kPwd));
  EXPECT_TRUE(HasCommand(after, BinkpCommand::kErr));
  EXPECT_EQ(s.Result().reason, "answered by 20000:20000/9@wwivnet 1:2/3");
}

TEST(BinkpSession, CallerAnswersCramInLowerCaseHexAndPlainOnlyWhenAllowed) {
  {
    MemSpool spool;
    BinkpSession s(Caller(1, "secret"), spool);
    s.Start(0);
    Drain(s);
    s.Receive(WwivGreeting("20000:20000/1@wwivnet"), 100);
    std::string pwd;
    ASSERT_TRUE(HasCommand(Drain(s), BinkpCommand::kPwd, &pwd));
    EXPECT_EQ(pwd, "CRAM-MD5-" + HmacMd5Hex("secret", kChallenge));
    // The search starts at 9 to pass over the capitals of "CRAM-MD5-", which has nine characters;
    // from there on just the hex digits remain.
    EXPECT_EQ(pwd.find_first_of("ABCDEF", 9), std::string::npos);
    EXPECT_TRUE(s.Result().wwivPeer);
  }
  // The greeting offers no challenge, so the caller must either send the password as it is or end
  // the call with M_ERR; allowPlain decides which.
  for (bool allowPlain : {false, true}) {
    SCOPED_TRACE(allowPlain);
    MemSpool spool;
    auto c = Caller(1, "secret");
    c.allowPlain = allowPlain;
    BinkpSession s(c, spool);
    s.Start(0);
    Drain(s);
    s.Receive(WwivGreeting("20000:20000/1@wwivnet", false), 100);
    std::string pwd;
    const std::string out = Drain(s);
    EXPECT_EQ(HasCommand(out, BinkpCommand::kPwd, &pwd), allowPlain);
    if (allowPlain) {
      EXPECT_EQ(pwd, "secret");
    }
    if (!allowPlain) {
      EXPECT_TRUE(HasCommand(out, BinkpCommand::kErr));
      EXPECT_EQ(s.Result().reason, "no CRAM-MD5 offered; not sending the password in the clear");
    }
  }
}

TEST(BinkpSession, Rfc2195Vector) {
  // The worked example from RFC 2195, which checks the digest against a value that does not come
  // from this code.
  EXPECT_EQ(HmacMd5Hex("tanstaaftanstaaf", "<1896.697170952@postoffice.reston.mci.net>"),
            "b913a602c7eda7a495b4e6e7334d3890");
  // The challenge is found among other options, and MD5 may share the offer with other hashes. An
  // offer without MD5 counts as none.
  EXPECT_EQ(CramChallengeIn("NDA CRAM-MD5-0a1b CRC"), "0a1b");
  EXPECT_EQ(CramChallengeIn("CRAM-SHA1/MD5-ff00"), "ff00");
  EXPECT_FALSE(CramChallengeIn("CRAM-SHA1-ff00"));
  EXPECT_FALSE(DecodeHex("abc"));  // odd
  EXPECT_FALSE(DecodeHex("zz"));
  // 258 valid digits are an even number, so it is the length that gets this refused.
  EXPECT_FALSE(DecodeHex(std::string(258, 'a')));
  // Upper case and spaces are accepted on input. The explicit length of 2 compares both bytes by
  // count instead of relying on a terminator.
  EXPECT_EQ(DecodeHex("0A ff"), std::string("\x0a\xff", 2));
  EXPECT_TRUE(SameSecret("abc", "abc"));
  EXPECT_FALSE(SameSecret("abc", "abd"));
  EXPECT_FALSE(SameSecret("abc", "ab"));
}

// An answering session that has let caller node 2 in (no password), as
// WWIV calls: silent for 2 s first.
struct Answering {
  // Declared before s, so it is destroyed after it; the session keeps using this spool. For the
  // same reason an Answering must not be moved once it has been built.
  MemSpool spool;
  std::unique_ptr<BinkpSession> s;
  // What the session said before it had received a byte.
  std::string greeting;
  using Files = std::vector<std::pair<std::string, std::string>>;
  // Everything the caller says arrives in one piece at 2000, so M_OK is decided at that time and
  // the deadlines in the tests count from there. The output after the greeting is left for the
  // test to drain.
  explicit Answering(Files out = {}) {
    spool.out = std::move(out);
    s = std::make_unique<BinkpSession>(Answerer({{2, "-"}}), spool);
    s->Start(0);
    greeting = Drain(*s);
    s->Receive(Cmd(BinkpCommand::kNul, "VER networkb/5.9.0.3 binkp/1.0") +
                   Cmd(BinkpCommand::kAdr, "20000:20000/2@wwivnet") +
                   Cmd(BinkpCommand::kPwd, "CRAM-MD5-" + HmacMd5Hex("-", kChallenge)),
               2000);
  }
};

TEST(BinkpSession, AnswererGreetsAtOnceForASilentCaller) {
  Answering a;
  // Before a byte came: the challenge (16 bytes, 32 hex digits) and the address.
  std::string opt;
  ASSERT_TRUE(HasCommand(a.greeting, BinkpCommand::kNul, &opt));
  EXPECT_EQ(opt, "OPT CRAM-MD5-" + EncodeHex(kChallenge));
  // "OPT CRAM-MD5-" has 13 characters, and 16 challenge bytes make 32 hex digits.
  EXPECT_EQ(opt.size(), 13u + 32u);
  EXPECT_TRUE(HasCommand(a.greeting, BinkpCommand::kAdr));
  std::string ok;
  EXPECT_TRUE(HasCommand(Drain(*a.s), BinkpCommand::kOk, &ok));
  // CRAM was used here even though the password is "-"; the plain way gives "non-secure" instead.
  EXPECT_EQ(ok, "secure");
  EXPECT_FALSE(a.s->Finished());
}

TEST(BinkpSession, OurFileWaitsForThePeersTransferThenEobGoesWithoutWaiting) {
  for (bool peerSpeaks : {false, true}) {
    SCOPED_TRACE(peerSpeaks);
    Answering a(Answering::Files{{"s2.net", "mail"}});
    // WWIV reaches its transfer a few states after our M_OK: nothing yet.
    std::vector<BinkpFrame> first = Frames(Drain(*a.s));
    // M_OK must stand alone. An M_FILE in the same output would reach the peer before its transfer
    // has begun.
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].id, static_cast<uint8_t>(BinkpCommand::kOk));
    // M_OK went out at 2000, so the file is held for 2000 ms at most.
    EXPECT_EQ(a.s->NextDeadline(), 4000);
    // Two events end the hold: any word from the peer, here at 2500, or the deadline at 4000. Both
    // must release the same three frames.
    if (peerSpeaks)
      a.s->Receive(Cmd(BinkpCommand::kNul, "OPT CRC"), 2500);
    else
      a.s->Tick(4000);
    EXPECT_EQ(Frames(Drain(*a.s)).size(), 3u);  // M_FILE, data, M_EOB
  }
  Answering a(Answering::Files{{"s2.net", std::string(20000, 'm')}});
  Drain(*a.s);
  a.s->Tick(4000);
  const std::string out = Drain(*a.s);
  // M_FILE, two data frames (16384 + 3616), M_EOB, all at once.
  std::vector<BinkpFrame> frames = Frames(out);
  ASSERT_EQ(frames.size(), 4u);
  // The fields are name, size, time and the offset at which the data starts.
  EXPECT_EQ(frames[0].body, "s2.net 20000 1767452400 0");
  EXPECT_EQ(frames[1].body.size(), 16384u);
  EXPECT_EQ(frames[2].body.size(), 3616u);
  EXPECT_EQ(frames[3].id, static_cast<uint8_t>(BinkpCommand::kEob));
  // WWIV's M_GOT came late for its own rules: it sends no M_EOB, it closes.
  a.s->Receive(Cmd(BinkpCommand::kGot, "s2.net 20000 1767452400"), 9000);
  // The file is acknowledged, but the peer has not sent its own M_EOB, so it might still have
  // something to send and the session stays open.
  EXPECT_FALSE(a.s->Finished());
  a.s->PeerClosed(9100);
  // A close without M_EOB counts as success here because nothing of ours is unacknowledged and no
  // incoming file is open.
  EXPECT_TRUE(a.s->Result().ok) << a.s->Result().reason;
  EXPECT_EQ(a.spool.delivered, std::vector<size_t>{0});
}

TEST(BinkpSession, NoEmptyFileAndNoZeroLengthDataFrameGoesOut) {
  Answering a(Answering::Files{{"s2.net", ""}});
  for (const BinkpFrame& f : Frames(Drain(*a.s))) {
    EXPECT_FALSE(!f.command && f.body.empty());
    EXPECT_NE(f.id, static_cast<uint8_t>(BinkpCommand::kFile)) << f.body;
  }
}

TEST(BinkpSession, ReceivingSeveralFilesWithGotAtOnceAndStrayDataIgnored) {
  Answering a;
  Drain(*a.s);
  // The fifth field is an extra that the session must accept. The size is 5 and 3 bytes have come,
  // so an M_GOT at this point would acknowledge a file that is not complete.
  a.s->Receive(Cmd(BinkpCommand::kFile, "s1.net 5 100 0 0A0B0C0D") + DataFrame("hel"), 3000);
  EXPECT_FALSE(HasCommand(Drain(*a.s), BinkpCommand::kGot));
  a.s->Receive(DataFrame("lo"), 4000);
  std::string got;
  ASSERT_TRUE(HasCommand(Drain(*a.s), BinkpCommand::kGot, &got));
  // Name, size and time are repeated from the M_FILE, without the offset, since the sender finds
  // its file by these three.
  EXPECT_EQ(got, "s1.net 5 100");
  // The same data again without an M_FILE (WWIV's answer to an M_GET) is
  // no file; then an empty file and a third one; binkd's zero-length frame.
  a.s->Receive(DataFrame("hello") + Cmd(BinkpCommand::kFile, "empty 0 100 0") + DataFrame("") +
                   Cmd(BinkpCommand::kFile, "t1.net 3 100 0") + DataFrame("abc") + Cmd(BinkpCommand::kEob, ""),
               5000);
  EXPECT_EQ(a.spool.received, (std::vector<std::string>{"hello", "", "abc"}));
  EXPECT_TRUE(a.s->Finished());
  EXPECT_TRUE(a.s->Result().ok);
  // The second "hello" belongs to no file, so it adds neither to the files nor to the bytes: 5 + 0
  // + 3 make 8.
  EXPECT_EQ(a.s->Result().filesReceived, 3);
  EXPECT_EQ(a.s->Result().bytesReceived, 8);
}

TEST(BinkpSession, AConnectionCutMidFileDropsThePartAndFailsWhileOursIsUnacknowledged) {
  Answering a(Answering::Files{{"s2.net", "ours"}});
  Drain(*a.s);
  // 4 of 50 bytes arrive before the close. The part must go through AbandonIn and never appear
  // among the received files.
  a.s->Receive(Cmd(BinkpCommand::kFile, "s1.net 50 100 0") + DataFrame("part"), 3000);
  a.s->PeerClosed(3500);
  EXPECT_EQ(a.spool.abandoned, 1);
  EXPECT_TRUE(a.spool.received.empty());
  // Two things are open at the close, the half-received file and our own one without an M_GOT, so
  // the caller of the session must keep our file for another call.
  EXPECT_FALSE(a.s->Result().ok);
  EXPECT_TRUE(a.spool.delivered.empty());
}

TEST(BinkpSession, TooLargeAFileIsSkippedForBinkdAndEndsTheSessionForWwiv) {
  for (bool wwiv : {false, true}) {
    SCOPED_TRACE(wwiv);
    MemSpool spool;
    spool.largest = 10;
    BinkpSession s(Answerer({{2, "-"}}), spool);
    s.Start(0);
    Drain(s);
    // The VER line comes before the address and decides how the peer is treated. With largest at
    // 10, the 11 bytes are one too many: binkd is told M_SKIP and the session goes on, while for
    // WWIV it ends with M_ERR.
    s.Receive(Cmd(BinkpCommand::kNul, wwiv ? "VER networkb/5.9 binkp/1.0" : "VER binkd/1.1a-115/Linux binkp/1.1") +
                  Cmd(BinkpCommand::kAdr, "20000:20000/2@wwivnet") + Cmd(BinkpCommand::kPwd, "-") +
                  Cmd(BinkpCommand::kFile, "s1.net 11 100 0"),
              1000);
    const std::string out = Drain(s);
    EXPECT_EQ(HasCommand(out, BinkpCommand::kSkip), !wwiv);
    EXPECT_EQ(s.Finished(), wwiv);
    EXPECT_EQ(HasCommand(out, BinkpCommand::kErr), wwiv);
  }
}

TEST(BinkpSession, AVerLineInTheTransferChangesNoRuleAlreadyKept) {
  // A binkd-type caller, then a VER naming networkb: a file too large
  // still gets M_SKIP, not the end of the session.
  MemSpool spool;
  spool.largest = 10;
  BinkpSession s(Answerer({{2, "-"}}), spool);
  s.Start(0);
  Drain(s);
  // The order is the point of the test: the VER line follows the password, so by then the peer has
  // been let in as one that is not WWIV.
  s.Receive(Cmd(BinkpCommand::kAdr, "20000:20000/2@wwivnet") + Cmd(BinkpCommand::kPwd, "-") +
                Cmd(BinkpCommand::kNul, "VER networkb/5.9 binkp/1.0") + Cmd(BinkpCommand::kFile, "s1.net 11 100 0"),
            1000);
  EXPECT_FALSE(s.Result().wwivPeer);
  EXPECT_TRUE(HasCommand(Drain(s), BinkpCommand::kSkip));
  EXPECT_FALSE(s.Finished());
}

TEST(BinkpSession, SkipLeavesOurFileUnsentAndGetSendsTheRestAskedFor) {
  {
    Answering a(Answering::Files{{"s2.net", "mail"}});
    Drain(*a.s);
    a.s->Tick(4000);
    Drain(*a.s);
    // The skipped file does not hold up the end of the session, but the result must not be ok, as
    // the file is still waiting to be sent.
    a.s->Receive(Cmd(BinkpCommand::kSkip, "s2.net 4 1767452400") + Cmd(BinkpCommand::kEob, ""), 4500);
    EXPECT_TRUE(a.s->Finished());
    EXPECT_FALSE(a.s->Result().ok);
    EXPECT_EQ(a.s->Result().reason, "the peer skipped s2.net");
    EXPECT_TRUE(a.spool.delivered.empty());
  }
  {
    Answering a(Answering::Files{{"s2.net", "mail"}});
    Drain(*a.s);
    a.s->Tick(4000);
    Drain(*a.s);
    // Asks for the file from offset 2, so of "mail" the part "il" follows, under a new M_FILE with
    // that offset. M_EOB is sent again after it.
    a.s->Receive(Cmd(BinkpCommand::kGet, "s2.net 4 1767452400 2"), 4500);
    std::vector<BinkpFrame> again = Frames(Drain(*a.s));
    ASSERT_EQ(again.size(), 3u);
    EXPECT_EQ(again[0].body, "s2.net 4 1767452400 2");
    EXPECT_EQ(again[1].body, "il");
    EXPECT_EQ(again[2].id, static_cast<uint8_t>(BinkpCommand::kEob));
    // An M_GET of another file, or of ours as it was, asks for nothing.
    a.s->Receive(Cmd(BinkpCommand::kGet, "s2.net 5 1767452400 0") + Cmd(BinkpCommand::kGet, "t.net 4 1767452400 0"),
                 5000);
    EXPECT_TRUE(Drain(*a.s).empty());
    // Asked again and again: the session ends.
    for (int i = 0; i < 4; ++i) {
      // Offset 4 is the end of the file, so the request is valid but leaves no data to send.
      // Without a limit on repeats a peer could keep the session going this way.
      a.s->Receive(Cmd(BinkpCommand::kGet, "s2.net 4 1767452400 4"), 5000 + i);
      Drain(*a.s);
    }
    EXPECT_TRUE(a.s->Finished());
    EXPECT_EQ(a.s->Result().reason, "the peer asked for s2.net again and again");
  }
}

TEST(BinkpSession, EveryWaitIsBounded) {
  struct Row {
    const char* why;
    bool calling;
    std::string peer;  // what the peer says before it goes silent
    const char* reason;
  } rows[] = {
      {"silent answerer", true, "", "no address from the peer"},
      {"answerer never says M_OK", true, WwivGreeting("20000:20000/1@wwivnet"), "no M_OK from the answerer"},
      {"caller never gives a password", false, Cmd(BinkpCommand::kAdr, "20000:20000/2@wwivnet"), "no password"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    MemSpool spool;
    BinkpSession s(row.calling ? Caller(1, "-") : Answerer({{2, "-"}}), spool);
    s.Start(0);
    if (!row.peer.empty()) s.Receive(row.peer, 0);
    int64_t now = 0;
    while (!s.Finished() && now < 700'000) {
      // Jumps straight to the session's next deadline, so a long wait costs one step. The now + 1
      // keeps the clock moving if that deadline has already passed.
      now = std::max(now + 1, s.NextDeadline());
      s.Tick(now);
    }
    EXPECT_TRUE(s.Finished());
    EXPECT_EQ(s.Result().reason, row.reason);
    // The loop itself runs up to 700'000, so this is the check that the wait is short and not
    // merely finite.
    EXPECT_LE(now, 60'000);
  }
  // A peer that trickles a byte now and then is held to the whole session's time.
  MemSpool spool;
  BinkpSession s(Answerer({{2, "-"}}), spool);
  s.Start(0);
  s.Receive(Cmd(BinkpCommand::kAdr, "20000:20000/2@wwivnet") + Cmd(BinkpCommand::kPwd, "-"), 0);
  int64_t now = 0;
  while (!s.Finished() && now < 700'000) {
    // Something arrives at each step, so the wait for the peer's next word keeps being met and the
    // limit on the whole session is what must end it.
    now += 50'000;
    s.Receive(Cmd(BinkpCommand::kNul, "still here"), now);
    s.Tick(now);
  }
  EXPECT_EQ(s.Result().reason, "session took too long");
  EXPECT_LE(now, 650'000);
}

TEST(BinkpSession, ABadFrameEndsTheSessionWithMErr) {
  Answering a;
  Drain(*a.s);
  // The high bit marks a command frame and the length is zero, so there is no byte for the
  // command's id. The length is given to the string because the second byte is a NUL.
  a.s->Receive(std::string("\x80\x00", 2), 3000);
  EXPECT_TRUE(a.s->Finished());
  EXPECT_TRUE(HasCommand(Drain(*a.s), BinkpCommand::kErr));
  // More data than the file was said to have.
  Answering b;
  Drain(*b.s);
  // Three bytes for a file announced as two. The excess ends the session, and the file is
  // abandoned instead of being cut to its announced size.
  b.s->Receive(Cmd(BinkpCommand::kFile, "s1.net 2 100 0") + DataFrame("abc"), 3000);
  EXPECT_TRUE(b.s->Finished());
  EXPECT_EQ(b.spool.abandoned, 1);
}

}  // namespace
}  // namespace kelp
