// The BinkP transport over the run's Dos and DosNet: settings, the host
// lists, the send file's claim and give-back, the inbound files, the
// driver loop between session and socket, and the records.
//
// The send file of node N, in NetDir, at every moment is in one of:
//  1. z<N>.NET and s<N>.NET, where network1 writes;
//  2. KB<N>.SND, the claim: what one session sends, z's bytes then s's;
//  3. KB<N>.ADD, a file on its way into the claim (or, giving back, the
//     s<N>.NET network1 made meanwhile on its way behind the claim's
//     bytes), joined by one batch behind KB<N>.CHK.
// Each move is a rename or a journaled join, so a stop at any point leaves
// every packet in exactly one of them; the next run settles the join,
// then gives the claim back to s<N>.NET. Only an M_GOT of the claim's size
// deletes it.
#include "calls/binkp_call.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "calls/binkp_cram.h"
#include "calls/binkp_session.h"
#include "formats/bytes.h"
#include "formats/contact_record.h"
#include "formats/node_list.h"
#include "formats/numbers.h"
#include "platform/dos_path.h"
#include "run/batch.h"
#include "run/file_probe.h"
#include "run/net_clock.h"
#include "run/net_files.h"
#include "run/network_busy.h"
#include "run/run_log.h"
#include "run/version.h"
#include "run/wwiv5.h"

namespace kelp {
namespace {

constexpr int64_t kDefaultMaxReceive = int64_t{256} << 20;
constexpr int kConnectMs = 30'000;
constexpr size_t kJoinSlotSize = 512;
constexpr std::string_view kNotJoined = "0", kJoined = "1";

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string NodeText(int node) { return std::to_string(node); }
std::string SendFile(const Run& run, char kind, int node) { return NetFile(run, SendFileName(kind, node)); }
std::string ClaimPath(const Run& run, int node) { return NetFile(run, BinkpFileName(BinkpFile::kClaim, node)); }
std::string AddPath(const Run& run, int node) { return NetFile(run, BinkpFileName(BinkpFile::kAdd, node)); }
std::string JoinCheckpoint(const Run& run, int node) {
  return NetFile(run, BinkpFileName(BinkpFile::kJoinCheckpoint, node));
}

bool Exists(Run& run, const std::string& path) { return run.dos.FileSize(path).has_value(); }

// --- Joining and giving back. ---

bool IsJoinMark(const Run& run, int node, const FileMark& m) {
  return m.patches.empty() && EqualsIgnoreAsciiCase(m.path, ClaimPath(run, node));
}

// A join that a stopped run left: finished when its append landed whole
// (KB<N>.ADD then goes), else cut back (KB<N>.ADD stays, to be joined again).
void SettleJoin(Run& run, int node) {
  CheckpointFile checkpoint(run.dos, JoinCheckpoint(run, node), kJoinSlotSize);
  if (!Exists(run, checkpoint.Path())) return;
  if (std::optional<CheckpointRecord> r = checkpoint.Load()) {
    const std::string* state = SettleCheckpoint(run.dos, *r, [&](const BatchEffect& e) {
      return e.mark && IsJoinMark(run, node, *e.mark) ? TargetPolicy::kAppendLog : TargetPolicy::kNotOurs;
    });
    if (state && *state == kJoined && Exists(run, AddPath(run, node))) run.dos.Delete(AddPath(run, node));
  }
  checkpoint.Remove();
}

// KB<N>.ADD's bytes go after the claim's, in one batch; then KB<N>.ADD goes.
void JoinAddIntoClaim(Run& run, int node) {
  CheckpointFile checkpoint(run.dos, JoinCheckpoint(run, node), kJoinSlotSize);
  {
    DosFile from(run.dos, AddPath(run, node), OpenMode::kReadWrite);
    BatchTarget to;
    to.Open(run.dos, ClaimPath(run, node));
    Batch batch;
    batch.AppendRange(to, from, 1, from.Size());
    BatchWriter(checkpoint).Land(batch, kNotJoined, kJoined);
  }
  run.dos.Delete(AddPath(run, node));
  checkpoint.Remove();
}

// A file on its way into the claim gets there.
void TakeAddIntoClaim(Run& run, int node) {
  if (!Exists(run, AddPath(run, node))) return;
  if (Exists(run, ClaimPath(run, node)))
    JoinAddIntoClaim(run, node);
  else
    run.dos.Rename(AddPath(run, node), ClaimPath(run, node));
}

// Moves a send file (z or s) into the claim, when it holds anything.
void ClaimSendFile(Run& run, int node, char kind) {
  const std::string path = SendFile(run, kind, node);
  if (FileProbe(run.dos, path) == 0) return;
  run.dos.Rename(path, AddPath(run, node));
  TakeAddIntoClaim(run, node);
}

// The claim goes back to s<N>.NET, before whatever network1 wrote there
// meanwhile. Should s<N>.NET keep coming back (network1 writing while
// this runs), the claim stays for the next run to give back.
void GiveBackClaim(Run& run, int node) {
  for (int tries = 0; tries < 3 && Exists(run, ClaimPath(run, node)); ++tries) {
    const std::string s = SendFile(run, 's', node);
    if (FileProbe(run.dos, s) == 0) {
      run.dos.Rename(ClaimPath(run, node), s);
      return;
    }
    run.dos.Rename(s, AddPath(run, node));
    JoinAddIntoClaim(run, node);
  }
}

// The nodes whose claim files (KB<N>.SND / .ADD / .CHK) are in NetDir.
std::vector<int> NodesWithClaims(Run& run) {
  std::vector<int> nodes;
  std::optional<std::vector<std::string>> names = run.dos.ListNames(run.host.netDir);
  if (!names) return nodes;
  for (const std::string& name : *names) {
    const std::optional<int32_t> node = BinkpClaimNodeOf(name);
    if (node && std::find(nodes.begin(), nodes.end(), *node) == nodes.end()) nodes.push_back(*node);
  }
  return nodes;
}

// --- The spool over NetDir. ---

class DosSpool : public BinkpSpool {
 public:
  DosSpool(Run& run, int64_t maxReceive) : run_(run), maxReceive_(maxReceive) {}
  ~DosSpool() override = default;

  std::vector<BinkpOutFile> FilesFor(int node) override {
    node_ = node;
    // Under the node's lock: no other session of ours ships this file.
    lock_ = run_.dos.Lock(NetFile(run_, BinkpFileName(BinkpFile::kLock, node)), 0);
    if (!lock_) return {};
    SettleJoin(run_, node);
    TakeAddIntoClaim(run_, node);
    ClaimSendFile(run_, node, 'z');
    ClaimSendFile(run_, node, 's');
    const int64_t size = FileProbe(run_.dos, ClaimPath(run_, node));
    if (size == 0) return {};
    out_ = DosFile(run_.dos, ClaimPath(run_, node), OpenMode::kReadWrite);
    claimed_ = true;
    // WWIV names the file after its receiver. The claim's own time goes
    // with it: the same file sent again after a lost M_GOT is one that
    // binkd knows it has.
    const std::optional<LocalTime> t = run_.dos.FileTime(ClaimPath(run_, node));
    const int64_t time = t ? NetClockAt(*t, -static_cast<int64_t>(t->utcOffsetSeconds)) : NetClock(run_.dos);
    return {{WrittenSendFileName(node), size, time}};
  }

  size_t ReadOut(size_t, int64_t offset, char* buf, size_t n) override { return out_.ReadAt(offset + 1, buf, n); }

  void Delivered(size_t) override {
    out_.Close();
    run_.dos.Delete(ClaimPath(run_, node_));
    claimed_ = false;
  }

  Take BeginIn(const FileArgs& file) override {
    if (file.size > maxReceive_) return Take::kTooLarge;
    if (std::optional<int64_t> free = run_.net->FreeSpace(run_.dos.HostPathOf(run_.host.netDir)))
      if (file.size > *free) return Take::kTooLarge;
    for (int k = 1;; ++k) {
      inPath_ = NetFile(run_, BinkpInboundName(k));
      if (!Exists(run_, inPath_)) break;
    }
    in_ = DosFile(run_.dos, inPath_, OpenMode::kReadWrite);
    inSize_ = 0;
    return Take::kYes;
  }

  void WriteIn(std::string_view data) override {
    in_.WriteAt(inSize_ + 1, data);
    inSize_ += static_cast<int64_t>(data.size());
  }

  void CompleteIn() override {
    in_.Close();
    // A name network1 takes, never one that is there.
    std::string final;
    for (int k = 1;; ++k) {
      final = NetFile(run_, BinkpReceivedName(k));
      if (!Exists(run_, final)) break;
    }
    run_.dos.Rename(inPath_, final);
    inPath_.clear();
  }

  void AbandonIn() override {
    in_.Close();
    if (!inPath_.empty() && Exists(run_, inPath_)) run_.dos.Delete(inPath_);
    inPath_.clear();
  }

  // After the session: a claim not delivered goes back.
  void Finish() {
    AbandonIn();
    out_.Close();
    if (claimed_) GiveBackClaim(run_, node_);
    claimed_ = false;
    lock_.reset();
  }

 private:
  Run& run_;
  int64_t maxReceive_;
  int node_ = 0;
  std::unique_ptr<DosLock> lock_;
  DosFile out_;
  bool claimed_ = false;
  DosFile in_;
  std::string inPath_;
  int64_t inSize_ = 0;
};

// --- Settings. ---

std::string Domain(Run& run) {
  std::optional<std::string> d = run.dos.GetEnv("KELP_BINKP_DOMAIN");
  if (d && !d->empty()) return Lower(*d);
  return run.IsLink() ? "wwivlink" : "wwivnet";
}

int64_t NumberSetting(Run& run, const char* name, int64_t fallback) {
  std::optional<std::string> v = run.dos.GetEnv(name);
  if (!v || v->empty() || v->size() > 18 || v->find_first_not_of("0123456789") != std::string::npos) return fallback;
  const int64_t n = std::stoll(*v);
  return n > 0 ? n : fallback;
}

BinkpSessionConfig BaseConfig(Run& run) {
  BinkpSessionConfig c;
  c.ownNode = static_cast<uint16_t>(run.host.netNode);
  c.domain = Domain(run);
  c.systemName = "TARN BBS @" + NodeText(c.ownNode);
  c.version = kVersion;
  c.allowPlain = run.dos.GetEnv("KELP_BINKP_PLAIN") == std::optional<std::string>("1");
  c.timeouts.session = NumberSetting(run, "KELP_BINKP_TIMEOUT", 600) * 1000;
  return c;
}

// --- The driver. ---

// Runs the session over the stream until it is over, every wait bounded
// by the session's own deadlines; then what it still has to say is given
// a few seconds to go.
void Converse(DosNet& net, NetStream& stream, BinkpSession& session) {
  constexpr size_t kWriteSlice = 32768;
  std::string buf(65536, '\0');
  session.Start(net.MonotonicMs());
  bool open = true;
  while (!session.Finished()) {
    std::string_view out = session.Output();
    if (!out.empty()) {
      NetIo w = stream.Write(out.data(), std::min(out.size(), kWriteSlice), 100);
      session.Consumed(w.bytes);
      if (w.status == NetStatus::kClosed) {
        open = false;
        session.PeerClosed(net.MonotonicMs());
        break;
      }
    }
    const int64_t now = net.MonotonicMs();
    const int64_t wait = session.Output().empty() ? std::clamp<int64_t>(session.NextDeadline() - now, 0, 1000) : 0;
    NetIo r = stream.Read(buf.data(), buf.size(), static_cast<int>(wait));
    if (r.status == NetStatus::kOk) {
      session.Receive(std::string_view(buf.data(), r.bytes), net.MonotonicMs());
    } else if (r.status == NetStatus::kClosed) {
      open = false;
      session.PeerClosed(net.MonotonicMs());
      break;
    }
    session.Tick(net.MonotonicMs());
  }
  const int64_t flushUntil = net.MonotonicMs() + 5000;
  while (open) {
    std::string_view out = session.Output();
    if (out.empty() || net.MonotonicMs() >= flushUntil) break;
    NetIo w = stream.Write(out.data(), out.size(), 1000);
    session.Consumed(w.bytes);
    if (w.status == NetStatus::kClosed) break;
  }
}

// Converses, then closes the stream and finishes the spool, also when a
// file operation fails: the claim goes back first if it can, else the next
// run gives it back.
void ConverseAndClose(DosNet& net, std::unique_ptr<NetStream> stream, BinkpSession& session, DosSpool& spool) {
  try {
    Converse(net, *stream, session);
  } catch (const DosError&) {
    stream.reset();
    spool.Finish();
    throw;
  }
  stream.reset();
  spool.Finish();
}

// --- Records. ---

int64_t Kilobytes(int64_t bytes) { return (bytes + 1023) / 1024; }

std::string Seconds(int64_t ms) {
  char b[32];
  std::snprintf(b, sizeof b, "%.1f s", static_cast<double>(ms) / 1000.0);
  return b;
}

// One line per session in NetDir net.log, as WWIV writes it (LF ends).
void AppendNetLog(Run& run, bool calling, int node, const BinkpResult& r, int64_t ms, const std::string& domain) {
  const LocalTime t = run.dos.Now();
  char line[160];
  std::snprintf(line, sizeof line, "%02d/%02d/%02d %02d:%02d:%02d %s %5d, S:%4lldk, R:%4lldk%11s%4.1f min  %s\n",
                t.month, t.day, t.year % 100, t.hour, t.minute, t.second, calling ? "To" : "Fr", node,
                static_cast<long long>(Kilobytes(r.bytesSent)), static_cast<long long>(Kilobytes(r.bytesReceived)), "",
                static_cast<double>(ms) / 60000.0, domain.c_str());
  DosFile log(run.dos, NetFile(run, kNetLog), OpenMode::kReadWrite);
  log.WriteAt(log.Size() + 1, std::string_view(line));
}

// contact.net's record of `node`: a contact, failed unless `ok`.
void CountContact(Run& run, int node, uint32_t start, bool ok, const BinkpResult& r) {
  if (node <= 0 || node > 65535) return;
  DosFile f(run.dos, NetFileToRead(run, kContactNet), OpenMode::kReadWrite);
  const int64_t count = f.Size() / static_cast<int64_t>(kContactRecordSize);
  uint8_t rec[kContactRecordSize];
  int64_t at = count;
  ContactRecord c;
  c.node = static_cast<uint16_t>(node);
  for (int64_t i = 0; i < count; ++i) {
    if (f.ReadAt(i * static_cast<int64_t>(kContactRecordSize) + 1, rec, sizeof rec) != sizeof rec) break;
    if (GetU16(rec) == node) {
      c = DecodeContact(rec);
      at = i;
      break;
    }
  }
  CountSession(c, start, ok, static_cast<uint32_t>(r.bytesSent), static_cast<uint32_t>(r.bytesReceived));
  f.WriteAt(at * static_cast<int64_t>(kContactRecordSize) + 1, EncodeContact(c));
}

void LogLine(Run& run, const std::string& line) {
  PrintLine(run.dos, line);
  RunLog(run, line);
}

// --- CALLOUT.NET. ---

// The session password of a CALLOUT.NET line: its first quoted text; "-"
// when it has none or an empty one.
std::string PasswordOf(const std::string& line) {
  const size_t a = line.find('"');
  if (a == std::string::npos) return "-";
  const size_t b = line.find('"', a + 1);
  const std::string pw = line.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
  return pw.empty() ? "-" : pw;
}

// Every node of CALLOUT.NET (columns 2 to 6, as the call reads them), the
// first line of each, with its password.
std::map<int, std::string> Callers(Run& run) {
  std::map<int, std::string> callers;
  for (const std::string& line : ReadTextLines(run.dos, NetFileToRead(run, kCallOutNet))) {
    std::string_view cols = line.size() > 1 ? std::string_view(line).substr(1, 5) : std::string_view();
    const double v = RoundHalfEven(ReadNumber(cols));
    if (v < 1 || v > 65535) continue;
    callers.emplace(static_cast<int>(v), PasswordOf(line));
  }
  return callers;
}

std::optional<BinkpHost> ParseHostLine(const std::string& line, int node) {
  if (line.empty() || line[0] != '@') return std::nullopt;
  const std::vector<std::string> w = SplitWords(line);
  if (w.size() < 2 || w[0].size() < 2 || w[0].substr(1).find_first_not_of("0123456789") != std::string::npos ||
      w[0].size() > 6 || std::stoi(w[0].substr(1)) != node)
    return std::nullopt;
  BinkpHost h;
  std::string address = w[1];
  size_t colon = address.rfind(':');
  if (!address.empty() && address[0] == '[') {  // [v6]:port
    const size_t close = address.find(']');
    if (close == std::string::npos) return std::nullopt;
    h.host = address.substr(1, close - 1);
    colon = address.size() > close + 1 && address[close + 1] == ':' ? close + 1 : std::string::npos;
  } else {
    h.host = colon == std::string::npos ? address : address.substr(0, colon);
  }
  if (colon != std::string::npos) {
    const std::string port = address.substr(colon + 1);
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    h.port = std::stoi(port);
    if (h.port < 1 || h.port > 65535) return std::nullopt;
  }
  if (h.host.empty()) return std::nullopt;
  return h;
}

}  // namespace

void ReadTransportSwitch(Run& run) {
  std::optional<std::string> v = run.dos.GetEnv("KELP_TRANSPORT");
  if (!v || v->empty()) return;
  if (Lower(*v) != "binkp") throw StartupRefused("KELP_TRANSPORT must be binkp");
  run.binkp = true;
}

std::optional<BinkpHost> FindBinkpHost(Run& run, int node) {
  std::optional<BinkpHost> found;
  for (const char* name : {kBinkpNet, kBinkpLocalNet}) {
    const std::string path = NetFileToRead(run, name);
    if (!Exists(run, path)) continue;
    for (const std::string& line : ReadTextLines(run.dos, path)) {
      if (std::optional<BinkpHost> h = ParseHostLine(line, node)) {
        found = h;
        break;
      }
    }
  }
  return found;
}

CallOutcome BinkpCallOnce(Run& run, int node, const BinkpHost& host, const std::string& password,
                          std::string* reason) {
  const std::string who = "BinkP call to " + NodeText(node);
  PrintLine(run.dos, who + " at " + host.host + ":" + std::to_string(host.port));
  DosNet& net = *run.net;
  const uint32_t start = static_cast<uint32_t>(NetClock(run.dos));
  const int64_t began = net.MonotonicMs();
  std::string error;
  std::unique_ptr<NetStream> stream = net.Connect(host.host, host.port, kConnectMs, &error);
  BinkpSessionConfig c = BaseConfig(run);
  if (!stream) {
    LogLine(run, who + " failed: " + error);
    *reason = error;
    BinkpResult none;
    CountContact(run, node, start, false, none);
    return CallOutcome::kFailed;
  }
  c.calling = true;
  c.calledNode = node;
  c.password = password;
  DosSpool spool(run, NumberSetting(run, "KELP_BINKP_MAX", kDefaultMaxReceive));
  BinkpSession session(c, spool);
  ConverseAndClose(net, std::move(stream), session, spool);
  const BinkpResult& r = session.Result();
  const int64_t ms = net.MonotonicMs() - began;
  if (r.ok) {
    LogLine(run, who + ": sent " + std::to_string(Kilobytes(r.bytesSent)) + "k, got " +
                     std::to_string(Kilobytes(r.bytesReceived)) + "k, " + Seconds(ms));
  } else {
    LogLine(run, who + " failed: " + r.reason);
  }
  AppendNetLog(run, true, node, r, ms, c.domain);
  CountContact(run, node, start, r.ok, r);
  if (r.ok) return CallOutcome::kDone;
  *reason = r.reason;
  const bool hopeless = r.reason.rfind("answered by", 0) == 0 || r.reason.rfind("no CRAM-MD5 offered", 0) == 0;
  return hopeless ? CallOutcome::kGiveUp : CallOutcome::kFailed;
}

void BinkpAnswerBusy(Run& run, const std::string& why) {
  if (!run.answerStream) return;
  const std::string frame = EncodeCommand(BinkpCommand::kBsy, why);
  run.answerStream->Write(frame.data(), frame.size(), 2000);
  run.answerStream.reset();
}

bool BinkpAnswerOnce(Run& run) {
  DosNet& net = *run.net;
  std::unique_ptr<NetStream> stream = std::move(run.answerStream);
  const uint32_t start = static_cast<uint32_t>(NetClock(run.dos));
  const int64_t began = net.MonotonicMs();
  BinkpSessionConfig c = BaseConfig(run);
  c.calling = false;
  c.callers = Callers(run);
  std::string challenge(16, '\0');
  if (!net.RandomBytes(reinterpret_cast<uint8_t*>(challenge.data()), challenge.size())) {
    BinkpAnswerBusy(run, "No random source");
    RunLog(run, "BinkP answer failed: no random bytes from the kernel");
    return false;
  }
  c.challenge = challenge;
  DosSpool spool(run, NumberSetting(run, "KELP_BINKP_MAX", kDefaultMaxReceive));
  BinkpSession session(c, spool);
  const std::string peerName = stream->PeerName();
  ConverseAndClose(net, std::move(stream), session, spool);
  const BinkpResult& r = session.Result();
  const int64_t ms = net.MonotonicMs() - began;
  if (r.refused) {
    const std::string from = !r.peerAddresses.empty() ? r.peerAddresses : peerName.empty() ? "unknown" : peerName;
    LogLine(run, "BinkP from " + from + ": refused: " + r.reason);
  } else if (r.ok) {
    LogLine(run, "BinkP from " + NodeText(r.node) + ": sent " + std::to_string(Kilobytes(r.bytesSent)) + "k, got " +
                     std::to_string(Kilobytes(r.bytesReceived)) + "k, " + Seconds(ms));
  } else {
    const std::string from = r.node ? NodeText(r.node) : !r.peerAddresses.empty() ? r.peerAddresses : peerName;
    LogLine(run, "BinkP from " + from + " failed: " + r.reason);
  }
  if (r.reachedPeer) AppendNetLog(run, false, r.node, r, ms, c.domain);
  CountContact(run, r.node, start, r.ok, r);
  return r.ok;
}

void SettleStoppedSessions(Run& run) {
  {
    // Gone before the next listing: a NetDir of tens of thousands of names
    // is not held twice.
    std::optional<std::vector<std::string>> names = run.dos.ListNames(run.host.netDir);
    if (!names) return;
    for (const std::string& name : *names)
      if (IsBinkpInboundName(name)) run.dos.Delete(NetFile(run, name));
  }
  for (int node : NodesWithClaims(run)) {
    SettleJoin(run, node);
    TakeAddIntoClaim(run, node);
    GiveBackClaim(run, node);
  }
}

}  // namespace kelp
