// The walk of LOCAL.NET as U's parts share it: the bases and files it
// appends to, the list files it reads, its batches and position, and the
// bytes of the packet at hand. The walk itself is in unbundle.cpp, the
// delivery of a packet's action in deliver.cpp.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "formats/message_base.h"
#include "formats/message_record.h"
#include "formats/node_list.h"
#include "formats/packet_file.h"
#include "inbound/area_counts.h"
#include "inbound/closing.h"
#include "inbound/import.h"
#include "inbound/local_window.h"
#include "inbound/packet_area.h"
#include "inbound/route.h"
#include "inbound/sub_request.h"
#include "inbound/unbundle.h"
#include "inbound/walk_state.h"
#include "run/batch.h"
#include "run/net_files.h"
#include "run/wwiv5.h"

namespace kelp::walk {

// A batch ends after kWalkBatchPackets packets (KELP_BATCH sets another
// number), after this many bytes copied into memory, pieces gathered or
// files touched, and before the window moves away from bytes it holds
// views of.
constexpr size_t kBatchBytes = size_t{4} << 20;
constexpr size_t kBatchPieces = size_t{1} << 18;
constexpr size_t kBatchFiles = kMaxWalkFiles - 8;  // room for one more packet

// The message bases of the areas (index 0: deadmail), opened at their first
// message and kept open while the walk goes on. Areas that name one base
// share it, or their appends would overlap.
class Bases {
 public:
  struct Base {
    BatchTarget dat, bin;
  };
  // A table of very many areas must not run out of file handles: once as
  // many bases are open as FitTo allows (at most kMostOpen), the batch ends
  // and every base is closed.
  static constexpr size_t kMostOpen = 256;
  // Descriptors the rest of U may hold while bases are open: the standard
  // streams, the run lock and a parent's, LOCAL.NET, P1.NET, LO.NET,
  // LOCAL.BAD, KELPDEAD.NET, LOCAL.CHK, the user file, KELP.LOG or a list
  // file for a moment, a directory read to find a name; and room for what
  // the process was started with.
  static constexpr int64_t kOtherDescriptors = 24;

  // Sized from the host's limit on open files: a base takes two.
  void FitTo(int64_t openFileLimit) {
    const int64_t room = (openFileLimit - kOtherDescriptors) / 2;
    maxOpen_ = static_cast<size_t>(std::clamp<int64_t>(room, 1, static_cast<int64_t>(kMostOpen)));
  }
  bool Full() const { return byKey_.size() >= maxOpen_; }
  // A stopped batch is walked again whole, all its bases open at once, when
  // the limit lets fewer be open than it had: that is said plainly, with
  // the limit that lets it go on, rather than as the first open to fail.
  void CheckRoomForStoppedBatch(size_t bases, int64_t openFileLimit) const {
    if (bases <= maxOpen_) return;
    throw DosError(DosCode::kPathFileAccessError,
                   "resume: the stopped run's batch holds " + std::to_string(bases) +
                       " message bases open at once, more than the limit on open files (" +
                       std::to_string(openFileLimit) + ") leaves room for; raise it to " +
                       std::to_string(2 * static_cast<int64_t>(bases) + kOtherDescriptors) + " or more");
  }

  Base& Of(Run& run, int area) {
    Base*& known = byArea_[area];
    if (known) return *known;
    const std::string path = PathOf(run, area);
    std::unique_ptr<Base>& slot = byKey_[BaseKey(path)];
    if (!slot) {
      slot = std::make_unique<Base>();
      // Bodies land before the records that point at them.
      slot->dat.Open(run.dos, path + ".dat", kMessageRecordSize, 1);
      slot->bin.Open(run.dos, path + ".bin", 0, 0);
      if (resume) {
        ResumeIfLanded(slot->dat, *resume);
        ResumeIfLanded(slot->bin, *resume);
      }
    }
    known = slot.get();
    return *slot;
  }
  static std::string PathOf(Run& run, int area) {
    return area != 0 ? run.areas.BasePath(static_cast<size_t>(area)) : std::string(kDeadmailBase);
  }
  void CloseAll() {
    byArea_.clear();
    byKey_.clear();
  }
  // The files whose part of a stopped batch landed before another writer's
  // (see WalkCheckpoint::LandedBeforeOthers), while that batch is walked again.
  const std::map<std::string, LandedPart>* resume = nullptr;

  static void ResumeIfLanded(BatchTarget& t, const std::map<std::string, LandedPart>& landed) {
    auto it = landed.find(BaseKey(t.Path()));
    if (it == landed.end()) return;
    // B may have marked a landed record as sent since.
    if (it->second.someRecords)
      t.ResumeRecords(it->second.sizeBefore, kMarkFields);
    else
      t.ResumeLanded(it->second.sizeBefore);
  }

 private:
  std::map<std::string, std::unique_ptr<Base>> byKey_;  // by BaseKey
  // Only the areas whose base is open: a table of tens of thousands of
  // areas opens a few hundred bases at a time.
  std::unordered_map<int, Base*> byArea_;
  size_t maxOpen_ = kMostOpen;
};


// The window the walk reads LOCAL.NET through: the larger one unless the
// table has more areas than bases stay open, whose batches end as the bases
// fill and whose per-area state takes the memory.
inline size_t WindowFor(const Run& run) {
  return run.areas.size() <= Bases::kMostOpen ? kLargeLocalWindow : kLocalWindow;
}

// What routing reads of the area table and the list files, once per run.
class Areas : public RouteLists {
 public:
  explicit Areas(Run& run) : run_(run) {}
  // The areas of posts by subtype (see AreaOfPacket).
  PostAreas& Posts() { return posts_; }

  bool Hosted(int area) override { return HostedHere(run_, area); }
  // The file is created empty when missing, as the BBS's tools expect to
  // find it.
  const std::vector<int16_t>& Subscribers(const std::string& name) override {
    const std::string listPath = NetFileToRead(run_, name);
    auto it = subscribers_.find(listPath);
    if (it != subscribers_.end()) return it->second;
    // A table of tens of thousands of hosted areas has as many lists, most
    // read for one packet: past kMostLists, those read from their files go
    // and are read again when asked for. (Those requests changed stay: the
    // run's own changes are not in their files yet.)
    if (subscribers_.size() >= kMostLists) {
      for (auto k = subscribers_.begin(); k != subscribers_.end();)
        k = changed_.count(k->first) != 0 ? std::next(k) : subscribers_.erase(k);
    }
    DosFile list(run_.dos, listPath, OpenMode::kReadWrite);
    // Our own node would get the copy back in local.net.
    std::vector<int16_t> nodes;
    if (list.Size() != 0)
      nodes = UsableNodes(ParseNodeList(ReadWhole(list)), NodeSpellingOf(run_), run_.host.netNode, run_.host.netNode);
    return subscribers_.emplace(listPath, std::move(nodes)).first->second;
  }
  const std::vector<std::string>& Disallowed() override { return rules_.Disallowed(run_); }
  const std::vector<std::string>* Allowed() override { return rules_.Allowed(run_); }
  const std::vector<int16_t>& RequestList(const std::string& name) override {
    return ChangingList(NetFileToRead(run_, name));
  }
  // A subscriber list as requests change it during the run: the numbers of
  // the file (0 left out), then the changes granted so far.
  std::vector<int16_t>& ChangingList(const std::string& listPath) {
    auto it = changed_.find(listPath);
    if (it == changed_.end())
      it = changed_.emplace(listPath, UsableNodes(ReadNodeListFile(run_.dos, listPath), NodeSpellingOf(run_), 0, 0)).first;
    return it->second;
  }
  // After a change: posts go to the list as it now is.
  void Changed(const std::string& listPath) {
    subscribers_[listPath] = UsableNodes(std::vector<double>(changed_[listPath].begin(), changed_[listPath].end()),
                                         NodeSpellingOf(run_), run_.host.netNode, run_.host.netNode);
  }

 private:
  static constexpr size_t kMostLists = 1024;
  Run& run_;
  PostAreas posts_;
  std::map<std::string, std::vector<int16_t>> subscribers_;
  std::map<std::string, std::vector<int16_t>> changed_;
  RequestRuleFiles rules_;
};


// The batches of the walk: the one gathering, the state it started from,
// its limits, and its landing behind LOCAL.CHK.
class WalkBatches {
 public:
  WalkBatches(Run& run, WalkCheckpoint& checkpoint) : writer_(checkpoint.File()) {
    if (std::optional<std::string> v = run.dos.GetEnv("KELP_BATCH")) {
      const int n = std::atoi(v->c_str());
      if (n > 0) limit_ = n;
    }
  }
  Batch& Gathering() { return batch_; }
  void CountPacket() { ++packets_; }
  bool Full() const {
    return packets_ >= limit_ || batch_.OwnBytes() >= kBatchBytes || batch_.Pieces() >= kBatchPieces ||
           batch_.Files() >= kBatchFiles;
  }
  bool HasViews() const { return views_; }
  void NoteView() { views_ = true; }

  // Starts a batch at `state`, the walk's state before its first packet.
  void Begin(const WalkState& state) {
    before_.clear();
    EncodeWalkState(state, before_);
    packets_ = 0;
    views_ = false;
  }
  // Lands the batch; `state` is the walk's state after it, where the next
  // batch begins.
  void End(const WalkState& state) {
    after_.clear();
    EncodeWalkState(state, after_);
    writer_.Land(batch_, before_, after_);
    before_.swap(after_);
    packets_ = 0;
    views_ = false;
  }

 private:
  Batch batch_;
  BatchWriter writer_;
  std::string before_, after_;
  int packets_ = 0;
  int limit_ = kWalkBatchPackets;
  bool views_ = false;  // the batch holds views of the window
};

// The walk's position and the state a batch's checkpoint records of it.
class WalkPosition {
 public:
  WalkState& State() { return state_; }
  // The state at `pos`, with the run's counters as they are now.
  const WalkState& At(Run& run, DosFile& local, int64_t pos) {
    state_.walkPos = pos;
    const int64_t hashed = std::min<int64_t>(pos - 1, kHeadHashBytes);
    if (hashed != hashedBytes_) {
      state_.headHash = LocalHeadHash(local, pos);
      hashedBytes_ = hashed;
    }
    state_.totals = run.totals;
    // The counts of a walk with a journal are there, batch by batch.
    if (state_.counts) return state_;
    state_.received.resize(run.areas.size());
    state_.subtypes.resize(run.areas.size());
    for (size_t i = 0; i < run.areas.size(); ++i) {
      state_.received[i] = run.areas.Received(i);
      state_.subtypes[i] = run.areas.Subtype(i);
    }
    return state_;
  }
  void Walked(const PacketAt& p) {
    uint8_t header[kNetHeaderSize];
    EncodeNetHeader(p.header, header);
    state_.lastPacketPos = p.pos;
    state_.lastHeaderHash = HashBytes(header, kNetHeaderSize);
  }

 private:
  WalkState state_;
  int64_t hashedBytes_ = -1;  // the head hash in the state covers this many bytes
};

// The files the walk appends to.
struct WalkOutputs {
  BatchTarget p1, lo, bad;
  BatchTarget dead;  // KELPDEAD.NET, in the modern mode
  // deadmail.net beside deadmail.dat, with KELP_DEADMAIL_LEDGER=1: each post
  // filed in deadmail as it came, its subtype or tag kept for a later toss.
  BatchTarget ledger;
  bool keepLedger = false;
  Bases bases;
};

struct Walk {
  Walk(Run& r, WalkCheckpoint& c) : run(r), areas(r), batches(r, c) {}
  Run& run;
  LocalWindow local;
  int64_t localSize = 0;
  WalkOutputs out;
  Areas areas;
  WalkBatches batches;
  WalkPosition position;
  CountsJournal counts;
  bool claimed = false;     // LOCAL.NET is open under the walk's own name
  // The stopped batch walked again ends here, where it ended (0: none).
  int64_t stoppedBatchEnd = 0;
  std::map<std::string, LandedPart> landedBeforeOthers;
  DosFile users;            // userfile.dat, opened at the first e-mail to us
  // The batch's log lines, written once it has landed: a batch walked
  // again after a stop logs them once.
  std::vector<std::string> batchLog;
  ImportedMessage message;  // filled again for each import
  Action action;            // decided again for each packet
  // A subscriber list that a request of this batch changed, and its text.
  std::optional<std::pair<std::string, std::string>> newList;
  // The users' names, trailing blanks left out, read at the first e-mail by name.
  std::optional<std::vector<std::string>> userNames;

  std::string Path(const char* name) const { return NetFile(run, name); }
  Batch& Gathering() { return batches.Gathering(); }

  // The claimed file is walked to its end as it stands when the walk gets
  // there: a writer that opened LOCAL.NET before the claim may still add.
  bool Grew() {
    const int64_t now = local.File().FreshSize();
    if (now <= localSize) return false;
    localSize = now;
    return true;
  }

  // Adds `n` bytes of LOCAL.NET at `pos`, which lie in a packet (or tail)
  // of `packetSize` bytes: from the window when the packet fits it, read
  // again when the batch lands when it does not.
  void AddFromLocal(BatchTarget& to, int64_t pos, int64_t n, int64_t packetSize) {
    if (!LocalWindow::Fits(packetSize)) {
      Gathering().AppendRange(to, local.File(), pos, n);
      return;
    }
    if (!local.Holds(pos, n)) throw DosError(DosCode::kIllegalFunctionCall, "walk window", "LOCAL.NET");
    Gathering().AppendView(to, local.View(pos, n));
    if (n != 0) batches.NoteView();
  }

  // Before the walk reads `n` bytes at `pos`: a stretch that fits the
  // window but is not in it moves the window there, once the batch that
  // holds views of it has landed.
  void MakeRoom(int64_t pos, int64_t n) {
    if (!LocalWindow::Fits(n) || local.Holds(pos, n)) return;
    if (batches.HasViews()) EndBatch(pos);
    local.MoveTo(pos);
  }

  // LOCAL.NET takes a name of the walk's own (the open file goes with it)
  // as a rename of the first batch that lands: packets the network
  // programs deliver from then on start a new LOCAL.NET, for the next run,
  // and no byte is deleted that the walk has not seen. A stop leaves
  // LOCAL.NET unclaimed with nothing of the batch landed, or the batch in
  // flight for the next run to settle, claim and all. (Unbundle walks
  // KELPU.WRK when there is one, so no file has that name here.)
  void GatherClaim() {
    if (!claimed) Gathering().Rename(Path(kLocalNet), Path(kClaimedLocalNet));
  }
  // The claim as a batch of its own, at `state`, for a walk taken up past
  // its end on an unclaimed LOCAL.NET: the closing deletes the walked file
  // by the walk's own name.
  void ClaimAt(const WalkState& state) {
    if (claimed) return;
    batches.Begin(state);
    GatherClaim();
    batches.End(state);
    claimed = true;
  }

  // Lands the batch gathered so far; the next one begins at `nextPos`.
  void EndBatch(int64_t nextPos);
};


// `n` bytes of LOCAL.NET at `pos`, in a packet of `packetSize` bytes,
// readable in place: from the window when the packet fits it, from the file
// as the reads go when it does not.
class LocalText {
 public:
  LocalText(Walk& w, int64_t pos, int64_t n, int64_t packetSize) {
    if (LocalWindow::Fits(packetSize))
      memory_.emplace(w.local.View(pos, n));
    else
      file_.emplace(w.local.File(), pos, static_cast<size_t>(n));
  }
  // A packet's whole text.
  LocalText(Walk& w, const PacketAt& p) : LocalText(w, p.textPos, p.header.textLength, p.next - p.pos) {}
  const TextPiece& Get() const { return memory_ ? static_cast<const TextPiece&>(*memory_) : *file_; }
  // The bytes up to the first NUL (at most `max` of them), and the length
  // of the prefix the NUL ends (the whole text when there is none).
  std::pair<std::string, int64_t> Field(size_t max) const {
    const TextPiece& t = Get();
    const LeadingField f = LeadingFieldOf(t);
    return {std::string(t.substr(0, std::min(f.end, max))), static_cast<int64_t>(f.messageStart)};
  }
  // The same bytes in place, valid until the next read of this text.
  std::string_view FieldView(size_t max) const {
    const TextPiece& t = Get();
    return t.substr(0, std::min(LeadingFieldOf(t).end, max));
  }

 private:
  std::optional<MemoryPiece> memory_;
  std::optional<FilePiece> file_;
};

}  // namespace kelp::walk
