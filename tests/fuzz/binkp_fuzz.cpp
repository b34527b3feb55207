// The BinkP session machine on any bytes from the peer: it never crashes,
// every wait ends, what it writes is whole frames, and it keeps its rules:
// no zero-length data frame, no empty file, no M_GET, no M_SKIP to a WWIV
// peer, no password to an answerer that does not hold the node called,
// data to the spool only inside a file and never past its size.
//
// Input: byte 0 holds flags (bit 0: we call, else we answer; bit 1: plain
// passwords allowed; bit 2: a file waits to be sent; bit 3: the spool
// takes no file larger than 100 bytes). The rest, cut at each separator,
// are the peer's writes, 1.5 s apart; then the peer goes silent (bit 4
// clear) or closes (bit 4 set).
#include <string>

#include "calls/binkp_session.h"
#include "fuzz/fuzz_input.h"

namespace {

using namespace kelp;

struct Spool : BinkpSpool {
  std::string out;
  bool receiving = false;
  int64_t declared = 0, got = 0, largest = int64_t{1} << 40;
  std::vector<BinkpOutFile> FilesFor(int) override {
    if (out.empty()) return {};
    return {{"s1.net", static_cast<int64_t>(out.size()), 1}};
  }
  size_t ReadOut(size_t, int64_t offset, char* buf, size_t n) override {
    fuzz::Check(offset >= 0 && static_cast<size_t>(offset) + n <= out.size(), "read past the send file", "");
    std::copy_n(out.data() + offset, n, buf);
    return n;
  }
  void Delivered(size_t) override {}
  Take BeginIn(const FileArgs& f) override {
    if (f.size > largest) return Take::kTooLarge;
    receiving = true;
    declared = f.size;
    got = 0;
    return Take::kYes;
  }
  void WriteIn(std::string_view d) override {
    fuzz::Check(receiving, "data written outside a file", "");
    got += static_cast<int64_t>(d.size());
    fuzz::Check(got <= declared, "more data written than the file's size", "");
  }
  void CompleteIn() override {
    fuzz::Check(receiving && got == declared, "a file completed that is not whole", "");
    receiving = false;
  }
  void AbandonIn() override {
    fuzz::Check(receiving, "abandoned no file", "");
    receiving = false;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kelp::fuzz;
  if (size == 0 || size > kMaxInput) return 0;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  const uint8_t flags = static_cast<uint8_t>(in[0]);
  in.remove_prefix(1);

  Spool spool;
  if (flags & 4) spool.out = std::string(20000, 'x');
  if (flags & 8) spool.largest = 100;
  BinkpSessionConfig c;
  c.calling = flags & 1;
  c.ownNode = c.calling ? 2 : 1;
  c.domain = "wwivnet";
  c.systemName = "fuzz";
  c.version = "0";
  c.allowPlain = flags & 2;
  c.calledNode = 1;
  c.password = "secret";
  c.callers = {{2, "secret"}, {3, "-"}};
  c.challenge = "0123456789abcdef";
  BinkpSession s(c, spool);

  std::string written;
  auto drain = [&] {
    for (std::string_view o = s.Output(); !o.empty(); o = s.Output()) {
      written += o;
      s.Consumed(o.size());
    }
  };
  int64_t now = 0;
  s.Start(now);
  drain();
  for (const auto& part : SplitParts(in, 64)) {
    if (!part || s.Finished()) break;
    now += 1500;
    s.Tick(now);
    s.Receive(*part, now);
    drain();
  }
  if (flags & 16) s.PeerClosed(now);
  for (int i = 0; i < 100 && !s.Finished(); ++i) {
    now = std::max(now + 1, s.NextDeadline());
    s.Tick(now);
    drain();
  }
  Check(s.Finished(), "the session did not end when its waits ran out", "");
  Check(now <= 700'000, "the session outlived its time limit", "");

  FrameReader r;
  r.Feed(written);
  bool bad = false;
  bool sentPassword = false;
  while (auto f = r.Next(&bad)) {
    if (!f->command) {
      Check(!f->body.empty(), "a zero-length data frame went out", "");
      continue;
    }
    Check(f->id != static_cast<uint8_t>(BinkpCommand::kGet), "M_GET went out", f->body);
    Check(!(f->id == static_cast<uint8_t>(BinkpCommand::kSkip) && s.Result().wwivPeer), "M_SKIP went to a WWIV peer",
          f->body);
    if (f->id == static_cast<uint8_t>(BinkpCommand::kFile)) {
      auto args = ParseFileArgs(f->body);
      Check(args && args->size > 0, "an empty or unreadable M_FILE went out", f->body);
    }
    if (f->id == static_cast<uint8_t>(BinkpCommand::kPwd)) sentPassword = true;
  }
  Check(!bad && r.Pending() == 0, "what went out is not whole frames", "");
  Check(!sentPassword || (c.calling && s.Result().node == 1), "a password went to an answerer without the node", "");
  Check(!s.Result().ok || !c.calling || s.Result().node == 1, "a session ended well with another node", "");
  return 0;
}
