// The BinkP session: greeting, addresses, password, one batch of files
// each way, the end. Every wait is bounded (BinkpTimeouts); a frame that
// makes no sense ends the session with M_ERR.
#include "calls/binkp_session.h"

#include <algorithm>

#include "calls/binkp_cram.h"

namespace kelp {
namespace {

// WWIV's own data frame size: its reader is known to take these.
constexpr size_t kDataFrame = 16384;
constexpr int kWwivZone = 20000;
// How long our first file waits, in milliseconds, for a frame from the peer once the transfer has
// begun.
constexpr int64_t kHoldFilesMs = 2000;

// Changes ASCII letters alone, so the result does not depend on the locale.
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string Trimmed(const std::string& s) {
  const size_t a = s.find_first_not_of(' ');
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

}  // namespace

BinkpSession::BinkpSession(BinkpSessionConfig config, BinkpSpool& spool)
    : config_(std::move(config)), spool_(spool) {}

// Queues our greeting without waiting for the peer. The answerer's challenge goes ahead of its
// M_ADR because a caller settles its password while handling that address, with whatever challenge
// it has by then.
void BinkpSession::Start(int64_t now) {
  started_ = phaseStarted_ = lastHeard_ = now_ = now;
  if (!config_.calling) Send(BinkpCommand::kNul, "OPT CRAM-MD5-" + EncodeHex(config_.challenge));
  Send(BinkpCommand::kNul, "SYS " + config_.systemName);
  Send(BinkpCommand::kNul, "ZYZ Sysop");
  Send(BinkpCommand::kNul, "LOC Unknown");
  Send(BinkpCommand::kNul, "VER kelp/" + config_.version + " binkp/1.0");
  // Exactly one address: WWIV takes a caller of two for node 0.
  Send(BinkpCommand::kAdr, "20000:20000/" + std::to_string(config_.ownNode) + "@" + config_.domain);
}

void BinkpSession::Receive(std::string_view bytes, int64_t now) {
  if (finished_) return;
  lastHeard_ = now;
  // now_ never runs backwards, even if a caller passes an earlier time; the hold on the first file
  // is measured against it.
  now_ = std::max(now_, now);
  result_.reachedPeer = true;
  reader_.Feed(bytes);
  // One read may carry several frames or part of one. The loop takes out the whole ones and leaves
  // a remainder to the reader until more bytes come.
  for (;;) {
    bool bad = false;
    std::optional<BinkpFrame> f = reader_.Next(&bad);
    if (bad) {
      Fail("bad frame from the peer", "Bad frame");
      return;
    }
    if (!f) break;
    // Tested before the frame is handled, so the M_PWD or M_OK that opens the transfer does not
    // itself count as being heard in it.
    if (phase_ == Phase::kTransfer) heardInTransfer_ = true;
    Frame(*f, now);
    if (finished_) return;
  }
}

// A half-received file is dropped first, whatever the outcome. With nothing to send,
// AllOutAcknowledged is true, so a close during the transfer then counts as success.
void BinkpSession::PeerClosed(int64_t) {
  if (finished_) return;
  AbandonIncoming();
  if (phase_ == Phase::kTransfer && AllOutAcknowledged()) {
    // A close after every M_GOT is how a WWIV peer that sends no M_EOB ends.
    result_.ok = true;
    finished_ = true;
    phase_ = Phase::kDone;
    return;
  }
  Fail(phase_ == Phase::kTransfer ? "connection closed before every file was acknowledged"
                                  : "connection closed before the session began");
}

// Checks the limits from the widest to the narrowest, and the first one reached gives the reason.
// The tests use >=, so a wake at exactly the time NextDeadline named does take effect.
void BinkpSession::Tick(int64_t now) {
  if (finished_) return;
  now_ = std::max(now_, now);
  const BinkpTimeouts& t = config_.timeouts;
  if (now - started_ >= t.session) return Fail("session took too long", "Session time limit reached");
  if (now - lastHeard_ >= t.idle) return Fail("nothing heard from the peer", "Timed out");
  const int64_t inPhase = now - phaseStarted_;
  if (phase_ == Phase::kAddress && inPhase >= t.address) return Fail("no address from the peer", "No address received");
  if (phase_ == Phase::kPassword && inPhase >= t.password)
    return Refuse("no password", "Timed out waiting for the password");
  if (phase_ == Phase::kOk && inPhase >= t.ok) return Fail("no M_OK from the answerer", "M_OK never received");
}

int64_t BinkpSession::NextDeadline() const {
  const BinkpTimeouts& t = config_.timeouts;
  int64_t d = std::min(started_ + t.session, lastHeard_ + t.idle);
  if (phase_ == Phase::kAddress) d = std::min(d, phaseStarted_ + t.address);
  if (phase_ == Phase::kPassword) d = std::min(d, phaseStarted_ + t.password);
  if (phase_ == Phase::kOk) d = std::min(d, phaseStarted_ + t.ok);
  // The hold counts as a deadline just while it lies ahead. Kept after it had passed, it would
  // make the caller wake at once, over and over.
  if (phase_ == Phase::kTransfer && !heardInTransfer_ && now_ < holdUntil_) d = std::min(d, holdUntil_);
  return d;
}

// Builds the next frame when the last one is written out, and otherwise returns what is left: of
// 1000 bytes with 400 consumed, the last 600. The view points into out_, so it must not be used
// after another call that adds to or clears that buffer.
std::string_view BinkpSession::Output() {
  if (outUsed_ == out_.size()) {
    out_.clear();
    outUsed_ = 0;
    FillData();
  }
  return std::string_view(out_).substr(outUsed_);
}

void BinkpSession::Consumed(size_t n) { outUsed_ = std::min(out_.size(), outUsed_ + n); }

void BinkpSession::Send(BinkpCommand id, std::string_view text) { out_ += EncodeCommand(id, text); }

// Ends the session once; later calls do nothing. An empty `err` sends no M_ERR, as when the peer
// itself reported the error or has closed. The frame queued here still has to be fetched through
// Output after the session is finished.
void BinkpSession::Fail(const std::string& reason, std::string_view err) {
  if (finished_) return;
  AbandonIncoming();
  // After the rest of a frame being written, so the peer reads it.
  if (!err.empty()) Send(BinkpCommand::kErr, err);
  result_.ok = false;
  // An earlier note, such as a skipped file, is kept as the reason over the later failure.
  if (result_.reason.empty()) result_.reason = reason;
  finished_ = true;
  phase_ = Phase::kDone;
}

void BinkpSession::Refuse(const std::string& reason, std::string_view err) {
  result_.refused = true;
  Fail(reason, err);
}

void BinkpSession::Frame(const BinkpFrame& f, int64_t now) {
  if (f.command) {
    // Compared as a number before the cast, so that Command sees no value above the last known
    // one.
    if (f.id > static_cast<uint8_t>(BinkpCommand::kSkip)) return;  // unknown commands are let pass
    Command(static_cast<BinkpCommand>(f.id), f.body, now);
  } else {
    Data(f.body, now);
  }
}

// The first switch takes what may come in any phase and ignores handshake commands that arrive on
// the wrong side or at the wrong time. What falls through to the second needs the transfer phase,
// since no file may move before the password is settled.
void BinkpSession::Command(BinkpCommand id, const std::string& text, int64_t now) {
  switch (id) {
    case BinkpCommand::kNul: Nul(text); return;
    case BinkpCommand::kErr: return Fail("M_ERR from the peer: " + text);
    case BinkpCommand::kBsy:
      result_.peerBusy = true;
      return Fail("the peer is busy: " + text);
    case BinkpCommand::kAdr:
      if (phase_ != Phase::kAddress) return;  // a second M_ADR changes nothing
      return PeerAddress(text, now);
    case BinkpCommand::kPwd:
      if (config_.calling || phase_ != Phase::kPassword) return;
      return PeerPassword(text, now);
    case BinkpCommand::kOk:
      if (!config_.calling || phase_ != Phase::kOk) return;
      return BeginTransfer(now);
    default: break;
  }
  // The file commands belong to the transfer.
  if (phase_ != Phase::kTransfer) return Fail("file command before the session was secure", "Out of order");
  switch (id) {
    case BinkpCommand::kFile: return PeerFile(text, now);
    case BinkpCommand::kGot: return PeerGot(text);
    case BinkpCommand::kGet: return PeerGet(text);
    case BinkpCommand::kSkip: return PeerSkip(text);
    case BinkpCommand::kEob:
      // An M_EOB in the middle of a file means its rest will not come. Left open, in_ would also
      // keep FinishIfDone from ever ending the session.
      AbandonIncoming();
      peerEob_ = true;
      return FinishIfDone();
    default: return;
  }
}

void BinkpSession::Nul(const std::string& text) {
  if (text.rfind("OPT ", 0) == 0) {
    if (std::optional<std::string> c = CramChallengeIn(text.substr(4))) offeredChallenge_ = *c;
  } else if (text.rfind("VER ", 0) == 0 && phase_ != Phase::kTransfer) {
    // Known before the files: a VER line later changes no rule already kept.
    result_.wwivPeer = Lower(text).find("networkb") != std::string::npos;
  }
}

// Moves the handshake past the address. The caller looks for the node it called among the
// addresses and replies with M_PWD; the answerer wants one known node and then waits for its
// password.
void BinkpSession::PeerAddress(const std::string& text, int64_t now) {
  result_.peerAddresses = Trimmed(text);
  const std::vector<std::string> words = SplitWords(text);
  // An address without a domain is accepted as one of ours, but another domain or a point other
  // than 0 is not.
  auto isWwivNode = [&](const FtnAddress& a) {
    return a.zone == kWwivZone && a.net == kWwivZone && a.point == 0 &&
           (a.domain.empty() || a.domain == config_.domain);
  };
  if (config_.calling) {
    bool found = false;
    for (const std::string& w : words) {
      std::optional<FtnAddress> a = ParseFtnAddress(w);
      if (a && isWwivNode(*a) && a->node == config_.calledNode) found = true;
    }
    if (!found) {
      Fail("answered by " + (result_.peerAddresses.empty() ? std::string("no address") : result_.peerAddresses),
           "Unexpected addresses");
      return;
    }
    result_.node = config_.calledNode;
    std::string pwd;
    // An offered challenge is used even when plain passwords are allowed. The plain branch needs
    // allowPlain or the "-" that stands for no password, so a real password is not sent openly by
    // default.
    if (offeredChallenge_) {
      std::optional<std::string> challenge = DecodeHex(*offeredChallenge_);
      if (!challenge) return Fail("bad CRAM-MD5 challenge", "Bad CRAM-MD5 challenge");
      pwd = CramResponse(config_.password, *challenge);
    } else if (config_.allowPlain || config_.password == "-") {
      pwd = config_.password;
    } else {
      return Fail("no CRAM-MD5 offered; not sending the password in the clear", "CRAM-MD5 required");
    }
    Send(BinkpCommand::kPwd, pwd);
    phase_ = Phase::kOk;
    phaseStarted_ = now;
    return;
  }
  if (words.size() != 1) {
    return Refuse(words.empty() ? "no address" : "more than one address", "Present exactly one address");
  }
  std::optional<FtnAddress> a = ParseFtnAddress(words[0]);
  if (!a || !isWwivNode(*a) || a->node == 0) return Refuse("not a node of " + config_.domain, "Unknown address");
  // Checked before result_.node is set, which lets PeerPassword look the node up knowing that it
  // has an entry.
  if (config_.callers.find(a->node) == config_.callers.end())
    return Refuse("node " + std::to_string(a->node) + " not in CALLOUT.NET", "Unknown node");
  result_.node = a->node;
  phase_ = Phase::kPassword;
  phaseStarted_ = now;
}

void BinkpSession::PeerPassword(const std::string& text, int64_t now) {
  const std::string& expected = config_.callers[result_.node];
  bool secure = false;
  bool match = false;
  if (text.rfind("CRAM-", 0) == 0) {
    if (text.rfind("CRAM-MD5-", 0) != 0) return Refuse("no common CRAM hash", "CRAM authentication required, no common hash function");
    // Nine is the length of "CRAM-MD5-". The peer's digest may be in upper case, while ours is
    // lower, so it is lowered before the exact comparison. The HMAC runs over the raw challenge
    // bytes, not the hex that Start sent.
    match = SameSecret(Lower(text.substr(9)), HmacMd5Hex(expected, config_.challenge));
    secure = true;
  } else {
    // A node whose entry is "-" has no password to protect and may answer in plain text without
    // allowPlain.
    if (expected != "-" && !config_.allowPlain) return Refuse("plain password refused", "CRAM-MD5 required");
    match = SameSecret(text, expected);
  }
  if (!match) return Refuse("wrong password", "Incorrect password");
  // Must be queued before BeginTransfer, which may add our M_EOB at once; the caller has to read
  // M_OK first.
  Send(BinkpCommand::kOk, secure ? "secure" : "non-secure");
  BeginTransfer(now);
}

void BinkpSession::BeginTransfer(int64_t now) {
  phase_ = Phase::kTransfer;
  phaseStarted_ = now;
  now_ = std::max(now_, now);
  holdUntil_ = now + kHoldFilesMs;
  for (BinkpOutFile& f : spool_.FilesFor(result_.node))
    if (f.size > 0) outFiles_.push_back({f, false, false});
  sending_ = 0;
  // An offset of -1 means that the M_FILE of the file at sending_ has not gone yet; from 0 up it
  // is the next byte to send.
  sendOffset_ = -1;
  // Nothing to send: the batch ends here for our side.
  if (outFiles_.empty()) {
    Send(BinkpCommand::kEob, "");
    eobSent_ = true;
  }
}

// One more frame of what goes out: the next M_FILE, a data frame, or our
// M_EOB after the last one. Only while nothing else waits to be written,
// so that memory stays at one frame.
void BinkpSession::FillData() {
  if (finished_ || phase_ != Phase::kTransfer || eobSent_) return;
  // With the transfer begun at 10000, nothing goes before 12000 unless a frame from the peer comes
  // sooner. Receive and Tick move now_ on, so the hold ends through them.
  if (!heardInTransfer_ && now_ < holdUntil_) return;
  while (sending_ < outFiles_.size() && outFiles_[sending_].skipped) {
    ++sending_;
    sendOffset_ = -1;
  }
  if (sending_ >= outFiles_.size()) {
    Send(BinkpCommand::kEob, "");
    eobSent_ = true;
    // The peer's M_EOB and its last M_GOT may have come before ours went, and then no later frame
    // would end the session.
    FinishIfDone();
    return;
  }
  Out& o = outFiles_[sending_];
  if (sendOffset_ < 0) {
    Send(BinkpCommand::kFile, o.file.wireName + " " + std::to_string(o.file.size) + " " +
                                  std::to_string(o.file.time) + " " + std::to_string(startAt_));
    // The offset asked for by M_GET serves one M_FILE; cleared here, it cannot carry over to the
    // next file.
    sendOffset_ = startAt_;
    startAt_ = 0;
    // A resumption at the very end has no data to follow, so M_FILE alone is sent.
    if (sendOffset_ >= o.file.size) {
      ++sending_;
      sendOffset_ = -1;
    }
    return;
  }
  // A file of 40000 bytes goes as frames of 16384, 16384 and 7232.
  const auto n = static_cast<size_t>(std::min<int64_t>(kDataFrame, o.file.size - sendOffset_));
  std::string data(n, '\0');
  const size_t got = n ? spool_.ReadOut(sending_, sendOffset_, data.data(), n) : 0;
  if (got != n || n == 0) {
    // The file is shorter than it was: the peer would wait for ever.
    Fail("send file changed while it was sent", "File changed while it was sent");
    return;
  }
  out_ += DataHeader(n);
  out_ += data;
  sendOffset_ += static_cast<int64_t>(n);
  // Goes on to the next file without waiting for M_GOT, which PeerGot matches by name and size
  // whenever it comes.
  if (sendOffset_ >= o.file.size) {
    ++sending_;
    sendOffset_ = -1;
  }
}

void BinkpSession::PeerFile(const std::string& text, int64_t) {
  // A new M_FILE while one is still open means that the earlier file will not be completed.
  AbandonIncoming();
  std::optional<FileArgs> f = ParseFileArgs(text);
  if (!f) return Fail("bad M_FILE from the peer", "Bad M_FILE");
  if (f->offset != 0 && !result_.wwivPeer) {
    // We asked for no resumption: the start of the file is not here.
    Send(BinkpCommand::kSkip, f->name + " " + std::to_string(f->size) + " " + std::to_string(f->time));
    return;
  }
  if (spool_.BeginIn(*f) == BinkpSpool::Take::kTooLarge) {
    // A WWIV peer gets a failed session here where others get M_SKIP and may go on with their next
    // file.
    if (result_.wwivPeer) return Fail("refused a file of " + std::to_string(f->size) + " bytes", "File too large");
    Send(BinkpCommand::kSkip, f->name + " " + std::to_string(f->size) + " " + std::to_string(f->time));
    return;
  }
  // Set after the spool has taken the file, so that data still arriving for a skipped one finds
  // in_ empty and is dropped by Data.
  in_ = f;
  inGot_ = 0;
  // An empty file needs no data frame from the peer: this call completes and acknowledges it at
  // once.
  if (f->size == 0) Data(std::string(), 0);
}

void BinkpSession::Data(const std::string& data, int64_t) {
  if (!in_) return;  // data of no file (binkd's empty-file frame, a resend without M_FILE) is let go
  // Checked before writing, so the spool never gets more than was announced. With 90 of 100 bytes
  // in, a frame of 20 fails and none of it is written.
  if (inGot_ + static_cast<int64_t>(data.size()) > in_->size) {
    Fail("more data than the file's size", "More data than the file's size");
    return;
  }
  if (!data.empty()) spool_.WriteIn(data);
  inGot_ += static_cast<int64_t>(data.size());
  if (inGot_ < in_->size) return;
  // The spool completes the file before M_GOT is queued, as the peer may drop its own copy once it
  // reads that.
  spool_.CompleteIn();
  result_.bytesReceived += in_->size;
  ++result_.filesReceived;
  Send(BinkpCommand::kGot, in_->name + " " + std::to_string(in_->size) + " " + std::to_string(in_->time));
  // Cleared last, because the M_GOT text above still reads it.
  in_.reset();
}

void BinkpSession::AbandonIncoming() {
  if (!in_) return;
  in_.reset();
  spool_.AbandonIn();
}

void BinkpSession::PeerGot(const std::string& text) {
  std::optional<FileArgs> f = ParseFileArgs(text);
  if (!f) return;
  for (size_t i = 0; i < outFiles_.size(); ++i) {
    Out& o = outFiles_[i];
    if (o.delivered || o.skipped || f->name != o.file.wireName) continue;
    // The file stays unacknowledged. The note serves as the reason if the session fails later, and
    // FinishIfDone clears it if all goes well after all.
    if (f->size != o.file.size) {
      if (result_.reason.empty()) result_.reason = "M_GOT of another size";
      continue;
    }
    // Sent whole, or M_GOT before the data: the peer has it either way.
    o.delivered = true;
    spool_.Delivered(i);
    result_.bytesSent += o.file.size;
    // The peer acknowledged the file while its data was still going out, so the rest is not sent.
    if (i == sending_ && sendOffset_ >= 0) {
      ++sending_;
      sendOffset_ = -1;
    }
  }
  FinishIfDone();
}

// binkd asks so for the rest of a file it has part of (same name, size
// and time: the claim keeps its time from session to session). WWIV never
// asks; it would get the same.
void BinkpSession::PeerGet(const std::string& text) {
  std::optional<FileArgs> f = ParseFileArgs(text);
  if (!f) return;
  for (size_t i = 0; i < outFiles_.size(); ++i) {
    Out& o = outFiles_[i];
    // The time must match too, since an offset into another version of the file would join two
    // different contents.
    if (o.delivered || f->name != o.file.wireName || f->size != o.file.size || f->time != o.file.time) continue;
    // A peer that keeps asking would keep the session for its whole time.
    if (++gets_ > 3) return Fail("the peer asked for " + o.file.wireName + " again and again", "Too many M_GET");
    o.skipped = false;
    sending_ = i;
    sendOffset_ = -1;
    // For a file of 40000 bytes and an offset of 32768, the new M_FILE names 32768 and one frame
    // of 7232 follows. An offset past the end is cut to the size.
    startAt_ = std::min(f->offset, o.file.size);
    // Our M_EOB may have gone already: it goes again after the file.
    eobSent_ = false;
    return;
  }
}

void BinkpSession::PeerSkip(const std::string& text) {
  std::optional<FileArgs> f = ParseFileArgs(text);
  if (!f) return;
  for (size_t i = 0; i < outFiles_.size(); ++i) {
    Out& o = outFiles_[i];
    if (o.delivered || o.skipped || f->name != o.file.wireName) continue;
    // Skipped is settled but not delivered: the session can still end in order, yet its result
    // will not be ok.
    o.skipped = true;
    if (result_.reason.empty()) result_.reason = "the peer skipped " + o.file.wireName;
    // Whether its M_FILE has gone or not, the current file is left and the next one starts afresh.
    if (i == sending_) {
      ++sending_;
      sendOffset_ = -1;
    }
  }
  FinishIfDone();
}

bool BinkpSession::AllOutAcknowledged() const {
  return std::all_of(outFiles_.begin(), outFiles_.end(), [](const Out& o) { return o.delivered; });
}

// Ends the session when both sides have sent M_EOB, no file is coming in and each of ours is
// acknowledged or skipped. These may come about in any order, so each step that can complete the
// set calls this.
void BinkpSession::FinishIfDone() {
  if (finished_ || !eobSent_ || !peerEob_ || in_) return;
  const bool settled =
      std::all_of(outFiles_.begin(), outFiles_.end(), [](const Out& o) { return o.delivered || o.skipped; });
  if (!settled) return;
  finished_ = true;
  phase_ = Phase::kDone;
  result_.ok = AllOutAcknowledged();
  // Drops notes from along the way, such as an M_GOT of another size that a right one followed.
  if (result_.ok) result_.reason.clear();
}

}  // namespace kelp
