// Unbundle: the walk of LOCAL.NET, packet by packet, and the routing of each
// packet by its main type: import, redistribution through P1.NET, or
// pass-on through LO.NET. The walk gathers the effects of a batch of
// packets and lands them behind LOCAL.CHK (run/batch.h), so that a stopped
// run resumes at the batch where it stopped.
#include "inbound/unbundle.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "formats/message_base.h"
#include "formats/message_record.h"
#include "formats/node_list.h"
#include "formats/numbers.h"
#include "formats/packet_file.h"
#include "inbound/closing.h"
#include "inbound/import.h"
#include "inbound/local_window.h"
#include "inbound/packet_area.h"
#include "inbound/walk_state.h"
#include "run/batch.h"
#include "run/network_busy.h"
#include "run/run_log.h"

namespace kelp {
namespace {

constexpr int64_t kOnePieceMax = 12000;
// A batch ends after kWalkBatchPackets packets (KELP_BATCH sets another
// number), after this many bytes copied into memory or files touched, and
// before the window moves away from bytes it holds views of.
constexpr size_t kBatchBytes = size_t{4} << 20;
constexpr size_t kBatchFiles = kMaxWalkFiles - 8;  // room for one more packet

// The message bases of the areas (index 0: deadmail), opened at their first
// message and kept open while the walk goes on. Areas that name one base
// share it, or their appends would overlap.
class Bases {
 public:
  struct Base {
    BatchTarget dat, bin;
  };
  // A table of very many areas must not run out of file handles: between
  // batches, all bases are closed once this many are open.
  static constexpr size_t kMaxOpen = 256;

  Base& Of(Run& run, int area) {
    if (byArea_.size() < run.areas.size()) byArea_.resize(run.areas.size());
    Base*& known = byArea_[static_cast<size_t>(area)];
    if (known) return *known;
    const std::string& path = PathOf(run, area);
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
  static const std::string& PathOf(Run& run, int area) {
    static const std::string kDeadmail = "deadmail";
    return area != 0 ? run.areas[static_cast<size_t>(area)].basePath : kDeadmail;
  }
  size_t OpenCount() const { return byKey_.size(); }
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
  std::vector<Base*> byArea_;
};

// What routing reads of the area table and the list files, once per run.
class Areas {
 public:
  // The areas of posts by subtype (see AreaOfPacket).
  PostAreas& Posts() { return posts_; }

  // The subscribers of a hosted area. The list file is created empty when
  // missing, as the BBS's tools expect to find it.
  const std::vector<int16_t>& SubscribersOf(Run& run, uint16_t minor) {
    auto it = subscribers_.find(minor);
    if (it != subscribers_.end()) return it->second;
    const std::string listPath = run.host.netDir + "N" + PlainDecimal(minor) + ".NET";
    DosFile list(run.dos, listPath, OpenMode::kReadWrite);
    // Our own node would get the copy back in local.net.
    std::vector<int16_t> nodes;
    if (list.Size() != 0) nodes = UsableNodes(ParseNodeList(ReadWhole(list)), run.host.netNode, run.host.netNode);
    return subscribers_.emplace(minor, std::move(nodes)).first->second;
  }

 private:
  PostAreas posts_;
  std::map<uint16_t, std::vector<int16_t>> subscribers_;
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
    return packets_ >= limit_ || batch_.OwnBytes() >= kBatchBytes || batch_.Files() >= kBatchFiles;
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
    state_.received.resize(run.areas.size());
    state_.subtypes.resize(run.areas.size());
    for (size_t i = 0; i < run.areas.size(); ++i) {
      state_.received[i] = run.areas[i].received;
      state_.subtypes[i] = run.areas[i].subtype;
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
  Bases bases;
};

struct Walk {
  Walk(Run& r, WalkCheckpoint& checkpoint) : run(r), batches(r, checkpoint) {}
  Run& run;
  LocalWindow local;
  int64_t localSize = 0;
  WalkOutputs out;
  Areas areas;
  WalkBatches batches;
  WalkPosition position;
  bool claimed = false;     // LOCAL.NET is open under the walk's own name
  // The stopped batch walked again ends here, where it ended (0: none).
  int64_t stoppedBatchEnd = 0;
  std::map<std::string, LandedPart> landedBeforeOthers;
  DosFile users;            // userfile.dat, opened at the first e-mail to us
  // The batch's log lines, written once it has landed: a batch walked
  // again after a stop logs them once.
  std::vector<std::string> batchLog;
  ImportedMessage message;  // filled again for each import

  std::string Path(const char* name) const { return run.host.netDir + name; }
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

  // Before the walk's first effect lands, LOCAL.NET takes a name of the
  // walk's own (the open file goes with it): packets the network programs
  // deliver from then on start a new LOCAL.NET, for the next run, and no
  // byte is deleted that the walk has not seen. Until then a failed run has
  // changed nothing.
  void Claim() {
    if (claimed) return;
    run.dos.Rename(Path("LOCAL.NET"), Path(kClaimedLocalNet));
    claimed = true;
  }

  void EndBatch(int64_t nextPos) {
    // Walked again, the stopped batch must be the same batch, or its bytes
    // would be checked against the wrong part of the files.
    if (stoppedBatchEnd != 0 && nextPos != stoppedBatchEnd)
      throw DosError(DosCode::kIllegalFunctionCall, "resume", "LOCAL.NET");
    Claim();
    batches.End(position.At(run, local.File(), nextPos));
    if (!batchLog.empty()) {
      RunLog(run, batchLog);
      batchLog.clear();
    }
    stoppedBatchEnd = 0;
    landedBeforeOthers.clear();
    // Between batches, no gather refers to a base.
    if (out.bases.OpenCount() >= Bases::kMaxOpen) out.bases.CloseAll();
  }
};

void PassOn(Walk& w, const PacketAt& p) { w.AddFromLocal(w.out.lo, p.pos, p.next - p.pos, p.next - p.pos); }

// Copies a pre-post of a hosted area to its subscribers as a post.
void RedistributePrePost(Walk& w, const PacketAt& p) {
  const NetHeader& h = p.header;
  std::vector<int16_t> nodes;
  for (int16_t n : w.areas.SubscribersOf(w.run, h.minorType))
    if (n != h.fromSystem) nodes.push_back(n);  // the sender has it already
  if (nodes.empty()) return;
  if (nodes.size() > std::numeric_limits<uint16_t>::max()) nodes.resize(std::numeric_limits<uint16_t>::max());
  NetHeader out = h;
  out.mainType = kPost;
  out.listLength = static_cast<uint16_t>(nodes.size());
  out.toSystem = 0;  // addressed by its list, like every packet we address by list
  w.Gathering().Append(w.out.p1, EncodeHeaderAndList(out, nodes));
  w.AddFromLocal(w.out.p1, p.textPos, h.textLength, p.next - p.pos);
  ++w.run.totals.redistributed;
}

// Keeps the unreadable rest of LOCAL.NET in LOCAL.BAD, so no byte is lost.
void KeepDamagedTail(Walk& w, int64_t pos) {
  Run& run = w.run;
  const int64_t n = w.localSize - pos + 1;
  if (!w.out.bad.IsOpen()) {
    w.out.bad.Open(run.dos, w.Path("LOCAL.BAD"));
    Bases::ResumeIfLanded(w.out.bad, w.landedBeforeOthers);
  }
  w.MakeRoom(pos, n);
  w.AddFromLocal(w.out.bad, pos, n, n);
  std::string line = "Damaged packet at byte " + PlainDecimal(pos) + " of LOCAL.NET: " +
                     PlainDecimal(n) + " bytes kept in LOCAL.BAD";
  PrintLine(run.dos, line);
  w.batchLog.push_back(std::move(line));
}

void Import(Walk& w, const PacketAt& p, int area, int64_t first, int64_t second) {
  Run& run = w.run;
  const std::string& path = Bases::PathOf(run, area);
  const int64_t packetSize = p.next - p.pos;
  ImportedMessage& m = w.message;
  if (LocalWindow::Fits(packetSize)) {
    ImportMessage(run, p.header, area, path, MemoryPiece(w.local.View(p.textPos, first)), &w.users, m);
  } else {
    ImportMessage(run, p.header, area, path, FilePiece(w.local.File(), p.textPos, static_cast<size_t>(first)),
                  &w.users, m);
  }
  // Opened once the console line names it: a base that cannot be opened is
  // then named on the screen above the report.
  Bases::Base& base = w.out.bases.Of(run, area);
  const int64_t textPos = w.Gathering().End(base.bin) + 1;
  const int64_t textLen = first - static_cast<int64_t>(m.bodyOffset) + second;
  if (textPos > std::numeric_limits<int32_t>::max() || textLen > std::numeric_limits<int32_t>::max())
    throw DosError(DosCode::kOverflow, "import", path + ".bin", DosVerb::kWrite);
  m.rec.textPos = static_cast<int32_t>(textPos);
  m.rec.textLen = static_cast<int32_t>(textLen);
  // The body is one stretch of LOCAL.NET: the rest of the first piece after
  // the date line, then the second piece.
  w.AddFromLocal(base.bin, p.textPos + static_cast<int64_t>(m.bodyOffset), textLen, packetSize);
  char record[kMessageRecordSize];
  EncodeMessageRecord(m.rec, reinterpret_cast<uint8_t*>(record));
  w.Gathering().Append(base.dat, std::string_view(record, sizeof record));
}

void DataFile(Walk& w, const PacketAt& p, const char* name) {
  const std::string n = PlainDecimal(p.header.minorType);
  PrintLine(w.run.dos, std::string(" (") + name + "." + n + ") ");
  w.batchLog.push_back(std::string("Got ") + name + "." + n);
  PassOn(w, p);
}

void RoutePacket(Walk& w, const PacketAt& p) {
  Run& run = w.run;
  const NetHeader& h = p.header;
  const int area = AreaOfPacket(run, h, w.areas.Posts());

  run.dos.Print(ConsoleNumber(static_cast<int16_t>(h.mainType)) + "/" + ConsoleNumber(h.minorType) + " ");
  ++run.areas[static_cast<size_t>(area)].received;

  const int64_t length = h.textLength;
  const int64_t first = length > kOnePieceMax ? length / 2 : length;
  const int64_t second = length - first;
  switch (h.mainType) {
    case kEmail:
      run.dos.Print(" (Email) ");
      ++run.totals.emailsReceived;
      Import(w, p, area, first, second);
      break;
    case kPost:
      run.dos.Print(" (Post) ");
      ++run.totals.postsReceived;
      Import(w, p, area, first, second);
      break;
    case kPrePost:
      run.dos.Print(" (Pre-Post) ");
      ++run.totals.postsReceived;
      RedistributePrePost(w, p);
      Import(w, p, area, first, second);
      break;
    case kBbsListFile: DataFile(w, p, "BBSLIST"); break;
    case kConnectFile: DataFile(w, p, "CONNECT"); break;
    case kSubsFile: DataFile(w, p, "SUBS"); break;
    case kNetInfoFromNc:
      PrintLine(run.dos, " (NetInfo from NC) ");
      PassOn(w, p);
      break;
    case kNetInfoFromGc:
      PrintLine(run.dos, " (NetInfo from GC)");
      PassOn(w, p);
      break;
    default:
      PrintLine(run.dos, " (Unknown-Passing to NETWORK2 for Processing)");
      PassOn(w, p);
      break;
  }
}

// Walks LOCAL.NET from the state's position to its end, batch by batch.
void WalkPackets(Walk& w) {
  int64_t pos = w.position.State().walkPos;
  w.batches.Begin(w.position.At(w.run, w.local.File(), pos));
  for (;;) {
    if (w.stoppedBatchEnd != 0 ? pos == w.stoppedBatchEnd
                               : w.batches.Full() || w.out.bases.OpenCount() >= Bases::kMaxOpen) {
      w.EndBatch(pos);
    }
    w.MakeRoom(pos, std::min<int64_t>(kNetHeaderSize, w.localSize - pos + 1));
    const int64_t headerBytes = std::min<int64_t>(kNetHeaderSize, w.localSize - pos + 1);
    PacketAt p;
    const PacketRead got =
        DecodePacketAt(w.local.Holds(pos, headerBytes) ? w.local.View(pos, headerBytes) : std::string_view(), pos,
                       w.localSize, &p);
    if (got != PacketRead::kPacket && w.Grew()) continue;
    if (got == PacketRead::kEnd) break;
    if (got == PacketRead::kDamaged) {
      KeepDamagedTail(w, pos);
      pos = w.localSize + 1;
      break;
    }
    w.MakeRoom(p.pos, p.next - p.pos);
    RoutePacket(w, p);
    w.batches.CountPacket();
    w.position.Walked(p);
    pos = p.next;
  }
  w.EndBatch(pos);
}

// The state to start from: a stopped run's, taken up with its counters, or
// a fresh one.
void ResumeOrBegin(Walk& w, WalkCheckpoint& checkpoint) {
  Run& run = w.run;
  WalkState& state = w.position.State();
  state = WalkState{};
  if (std::optional<WalkState> s = checkpoint.Resume(w.local.File())) {
    state = std::move(*s);
    RunLog(run, "Resumed LOCAL.NET at byte " + PlainDecimal(state.walkPos));
    run.totals = state.totals;
    const std::vector<int32_t> counts = CountsForTable(state, run);
    for (size_t i = 0; i < run.areas.size(); ++i) run.areas[i].received = counts[i];
    RestoreStatistics(run, state);
    // Packets the network programs added since go through the walk too.
    if (state.phase != WalkPhase::kWalking && w.localSize > state.walkPos - 1) {
      state.phase = WalkPhase::kWalking;
      state.logSizeBefore = -1;
    }
  } else {
    checkpoint.Remove();  // a stale checkpoint of another LOCAL.NET
  }
}

}  // namespace

void Unbundle(Run& run) {
  // No network program may be writing LOCAL.NET or a file set aside while
  // the walk takes it.
  WaitForNetworkPrograms(run);
  WalkCheckpoint checkpoint(run);
  Walk w(run, checkpoint);
  TakeBackSetAside(run);
  // A file that a stopped run claimed is walked before any newer LOCAL.NET.
  w.claimed = run.dos.FileSize(w.Path(kClaimedLocalNet)).has_value();
  w.local.Open(run.dos, w.Path(w.claimed ? kClaimedLocalNet : "LOCAL.NET"));
  w.localSize = w.local.File().Size();
  ResumeOrBegin(w, checkpoint);

  w.landedBeforeOthers = checkpoint.LandedBeforeOthers();
  w.stoppedBatchEnd = checkpoint.StoppedBatchEnd();
  w.out.bases.resume = &w.landedBeforeOthers;
  w.out.p1.Open(run.dos, w.Path("P1.NET"));
  w.out.lo.Open(run.dos, w.Path("LO.NET"));
  Bases::ResumeIfLanded(w.out.p1, w.landedBeforeOthers);
  Bases::ResumeIfLanded(w.out.lo, w.landedBeforeOthers);
  WalkState& state = w.position.State();
  if (state.phase == WalkPhase::kWalking) {
    WalkPackets(w);
    state.phase = WalkPhase::kWalked;
    checkpoint.Save(state);
  }

  w.Claim();  // the closing deletes the walked file by the walk's own name
  const int64_t p1Size = w.out.p1.LandedSize();
  const int64_t loSize = w.out.lo.LandedSize();
  w.out.bases.CloseAll();
  w.local.Close();
  w.out.p1.Close();
  w.out.lo.Close();
  w.out.bad.Close();
  w.users.Close();
  CloseUnbundle(run, p1Size, loSize, state, checkpoint);
}

}  // namespace kelp
