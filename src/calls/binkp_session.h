// One BinkP session (binkp/1.0, one batch), either side, as a state machine
// without I/O of its own: the driver feeds it the peer's bytes and the
// clock, and writes what it puts out. Files come from and go to a
// BinkpSpool. It never sends an empty file, a zero-length data frame,
// M_GET, or (to a WWIV peer) M_SKIP; it sends M_GOT the moment a file is
// whole, and its own M_EOB once its data is out, without waiting for the
// peer's.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/binkp_frame.h"

namespace kelp {

// A file to send: its name on the wire, size and time (UNIX seconds).
struct BinkpOutFile {
  std::string wireName;
  int64_t size = 0;
  int64_t time = 0;
};

// Where a session's files come from and go to. Its operations may throw
// (a DosError ends the run; the next run settles what it left).
class BinkpSpool {
 public:
  virtual ~BinkpSpool() = default;
  // The files to send to `node`, asked once its session is admitted.
  virtual std::vector<BinkpOutFile> FilesFor(int node) = 0;
  // Up to `n` bytes of file `index` from `offset` (0-based).
  virtual size_t ReadOut(size_t index, int64_t offset, char* buf, size_t n) = 0;
  // The peer has file `index` (an M_GOT of the same size came).
  virtual void Delivered(size_t index) = 0;

  enum class Take { kYes, kTooLarge };
  // A file the peer starts to send; kTooLarge refuses it.
  virtual Take BeginIn(const FileArgs& file) = 0;
  virtual void WriteIn(std::string_view data) = 0;
  // The file is whole: it goes where network1 finds it.
  virtual void CompleteIn() = 0;
  // The file will not be whole: what came of it goes.
  virtual void AbandonIn() = 0;
};

// Milliseconds, for every wait of a session.
struct BinkpTimeouts {
  int64_t address = 10'000;   // for the peer's M_ADR
  int64_t password = 30'000;  // answering: for the caller's M_PWD
  int64_t ok = 30'000;        // calling: for the answerer's M_OK
  int64_t idle = 60'000;      // without a byte from the peer
  int64_t session = 600'000;  // the whole session
};

struct BinkpSessionConfig {
  bool calling = true;
  int ownNode = 0;
  std::string domain;  // lower case: wwivnet, wwivlink
  std::string systemName;
  std::string version;  // ours, for the VER line
  // Plain-text passwords: sent to an answerer that offers no CRAM-MD5, or
  // taken from a caller whose node has a password.
  bool allowPlain = false;
  // Calling: the node called and its password ("-" when none).
  int calledNode = 0;
  std::string password = "-";
  // Answering: the nodes that may call, with their passwords ("-" when
  // none); and the challenge to offer (raw bytes).
  std::map<int, std::string> callers;
  std::string challenge;
  BinkpTimeouts timeouts;
};

struct BinkpResult {
  // Every file we sent was acknowledged and nothing went wrong.
  bool ok = false;
  std::string reason;  // why not, for the log
  // Answering: the caller was turned away (address or password).
  bool refused = false;
  bool peerBusy = false;         // the peer answered M_BSY
  bool reachedPeer = false;      // a byte came from the peer
  std::string peerAddresses;     // its M_ADR, as it came
  int node = 0;                  // the peer's node, once known
  bool wwivPeer = false;         // its VER line names networkb
  int64_t bytesSent = 0;         // of files acknowledged
  int64_t bytesReceived = 0;     // of files completed
  int filesReceived = 0;
};

class BinkpSession {
 public:
  BinkpSession(BinkpSessionConfig config, BinkpSpool& spool);
  // The greeting (and, answering, the CRAM-MD5 offer), put out at once.
  void Start(int64_t now);
  // Bytes from the peer.
  void Receive(std::string_view bytes, int64_t now);
  // The peer closed the connection (or it broke).
  void PeerClosed(int64_t now);
  // The clock moved: waits that ran out end the session.
  void Tick(int64_t now);
  // What to write now (data frames are made as the earlier bytes go);
  // Consumed(n) once n of them are written.
  std::string_view Output();
  void Consumed(size_t n);
  // The session is over: once Output() is written, the connection closes.
  bool Finished() const { return finished_; }
  // When Tick must be called next, at the latest.
  int64_t NextDeadline() const;
  const BinkpResult& Result() const { return result_; }

 private:
  enum class Phase { kAddress, kPassword, kOk, kTransfer, kDone };
  void Frame(const BinkpFrame& f, int64_t now);
  void Command(BinkpCommand id, const std::string& text, int64_t now);
  void Data(const std::string& data, int64_t now);
  void Nul(const std::string& text);
  void PeerAddress(const std::string& text, int64_t now);
  void PeerPassword(const std::string& text, int64_t now);
  void BeginTransfer(int64_t now);
  void PeerFile(const std::string& text, int64_t now);
  void PeerGot(const std::string& text);
  void PeerGet(const std::string& text);
  void PeerSkip(const std::string& text);
  void Send(BinkpCommand id, std::string_view text);
  // Ends the session: with an M_ERR to the peer when `err` is not empty.
  void Fail(const std::string& reason, std::string_view err = {});
  void Refuse(const std::string& reason, std::string_view err);
  void FinishIfDone();
  void AbandonIncoming();
  void FillData();
  bool AllOutAcknowledged() const;

  BinkpSessionConfig config_;
  BinkpSpool& spool_;
  BinkpResult result_;
  FrameReader reader_;
  Phase phase_ = Phase::kAddress;
  bool finished_ = false;
  std::string out_;
  size_t outUsed_ = 0;
  int64_t started_ = 0;
  int64_t phaseStarted_ = 0;
  int64_t lastHeard_ = 0;
  std::optional<std::string> offeredChallenge_;  // the answerer's, hex

  // Sending.
  struct Out {
    BinkpOutFile file;
    bool delivered = false;
    bool skipped = false;
  };
  std::vector<Out> outFiles_;
  size_t sending_ = 0;       // the file whose data goes now
  int64_t sendOffset_ = -1;  // next byte of it to go; -1: its M_FILE is not out
  int64_t startAt_ = 0;      // where its M_FILE says the data starts (an M_GET's offset)
  int gets_ = 0;             // M_GETs answered this session
  bool eobSent_ = false;
  bool peerEob_ = false;
  // Our first M_FILE waits until the peer has spoken since the M_OK, or
  // until this time: WWIV drops a file that comes before its transfer
  // state, which it reaches a few hundred milliseconds after the M_OK.
  int64_t holdUntil_ = 0;
  bool heardInTransfer_ = false;
  int64_t now_ = 0;

  // Receiving.
  std::optional<FileArgs> in_;
  int64_t inGot_ = 0;
};

}  // namespace kelp
