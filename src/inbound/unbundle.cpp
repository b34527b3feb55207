// Unbundle: the walk of LOCAL.NET, packet by packet, and the routing of each
// packet by its main type: import, redistribution through P1.NET, or
// pass-on through LO.NET. The walk gathers the effects of a batch of
// packets in memory and lands them behind a checkpoint (see checkpoint.h),
// so that a stopped run resumes at the batch where it stopped. A batch
// lands on a thread of its own while the walk gathers the next one.
#include "inbound/unbundle.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "formats/numbers.h"
#include "run/run_log.h"
#include "formats/message_base.h"
#include "formats/node_list.h"
#include "formats/packet_file.h"
#include "inbound/checkpoint.h"
#include "inbound/closing.h"
#include "inbound/import.h"
#include "platform/worker_pool.h"

namespace kelp {
namespace {

constexpr int64_t kOnePieceMax = 12000;
// A batch ends after this many packets (KELP_BATCH sets another
// number), bytes gathered in memory of its own or files touched, or at the
// end of its window of LOCAL.NET (whose bytes it keeps as views, which cost
// no memory).
constexpr int kBatchPackets = 4096;
constexpr size_t kBatchBytes = size_t{4} << 20;
constexpr size_t kBatchFiles = kMaxCheckpointMarks - 8;  // room for one more packet
// The walk's windows of LOCAL.NET: the bytes of a batch's packets are
// written from there. There are two, so that the walk reads on through one
// while the batch before lands from the other.
constexpr size_t kWindow = size_t{3} << 20;
constexpr int64_t kReadAheadOverlap = 64 * 1024;

// What one batch appends to one file: bytes the walk composed (records,
// headers) and stretches of LOCAL.NET, which stay in the batch's window of
// LOCAL.NET until the batch has landed.
struct Gather {
  bool touched = false;
  int64_t sizeBefore = 0;  // the file's size before the batch
  int64_t writePos = 1;    // where the gathered bytes go (from 1)
  // A piece is `n` bytes at `view`, or (view null) at `offset` of `own`.
  struct Piece {
    const char* view;
    size_t offset;
    size_t n;
  };
  std::vector<Piece> pieces;
  ByteBuffer own;
  int64_t gathered = 0;

  int64_t End() const { return writePos + gathered - 1; }
};

// A file the walk appends to.
struct Output {
  std::string path;  // DOS path, for the checkpoint
  DosFile* file = nullptr;
  bool isRecords = false;  // a .dat: appends start at the last whole record
  bool ready = false;
  int64_t sizeAfter = 0;  // its size once the batches gathered so far have landed
  int64_t end = 0;        // its last byte gathered so far
  Gather batch[2];        // by the batch's parity: one gathers, one lands
};

// The batch handed to the lander: its outputs and what its two checkpoints say.
struct Landing {
  int parity = 0;
  int64_t batchPos = 1, nextPos = 1;
  RunTotals totalsBefore, totalsAfter;
  std::vector<int32_t> receivedBefore, receivedAfter;
  int64_t lastPacketPos = 0;
  uint64_t lastHeaderHash = 0;
  std::vector<Output*> touched;
  DosFile* window = nullptr;  // the window its views lie in, if any
  uint64_t windowMoves = 0;
};

struct AreaBase {
  DosFile dat, bin;
  Output datOut, binOut;
};

struct Walk {
  explicit Walk(Run& r)
      : run(r),
        readsAhead(r.dos.Parallelism() > 1),
        writer(r),
        pool(r.dos.Parallelism() - 1),
        lander(readsAhead) {}
  Run& run;
  // LOCAL.NET, twice: the walk reads through local[window], and goes over
  // to the other one when a batch ends at the end of its window; the batch
  // gathering uses the gathers of its parity.
  DosFile local[2];
  int window = 0;
  int parity = 0;
  bool readsAhead;  // the lander reads the next window (where it is a thread)
  DosFile p1, lo, bad;
  Output p1Out, loOut, badOut;
  int64_t localSize = 0;
  CheckpointWriter writer;
  WorkerPool pool;  // the writes of a batch go to many files at once
  Checkpoint cp;
  int64_t hashedBytes = -1;  // checkpoint and hash: the lander's during the walk

  // The bases of the areas (index 0: deadmail), opened at their first
  // message and kept open while the walk goes on. Areas that name one base
  // share it, or their appends would overlap.
  std::map<std::string, std::unique_ptr<AreaBase>> bases;  // by the path's upper-case form
  std::vector<AreaBase*> baseOfArea;
  size_t openBases = 0;
  static constexpr size_t kMaxOpenBases = 256;
  DosFile users;  // userfile.dat, opened at the first e-mail to us
  std::string piece;  // the first piece of the message being imported
  ImportedMessage message;  // filled again for each import
  // Node lists of hosted areas, read once per run.
  std::map<uint16_t, std::vector<int16_t>> subscribers;
  std::vector<int> areaOfSubtype;  // by minor type (see AreaOfPost)

  // The batch gathering: where it began, the counters then, what it touched.
  int64_t batchPos = 1;
  RunTotals batchTotals;
  std::vector<int32_t> batchReceived;
  std::vector<Output*> touched;
  int batchPackets = 0;
  size_t batchBytes = 0;
  int batchLimit = kBatchPackets;
  int64_t lastPacketPos = 0;  // the last packet walked, for the checkpoint
  uint64_t lastHeaderHash = 0;

  std::string Path(const char* name) const { return run.host.netDir + name; }
  DosFile& In() { return local[window]; }

  // The output's gather for this batch, begun at its first byte.
  Gather& Touch(Output& o) {
    if (!o.ready) {
      o.sizeAfter = o.file->Size();
      o.end = o.isRecords ? o.sizeAfter / static_cast<int64_t>(kMessageRecordSize) *
                                static_cast<int64_t>(kMessageRecordSize)
                          : o.sizeAfter;
      o.ready = true;
    }
    Gather& g = o.batch[parity];
    if (!g.touched) {
      g.touched = true;
      g.sizeBefore = o.sizeAfter;
      g.writePos = o.end + 1;
      g.gathered = 0;
      touched.push_back(&o);
    }
    return g;
  }

  void Add(Output& o, std::string_view bytes) {
    Gather& g = Touch(o);
    const size_t at = g.own.size();
    g.own.Append(bytes);
    if (!g.pieces.empty() && !g.pieces.back().view && g.pieces.back().offset + g.pieces.back().n == at)
      g.pieces.back().n += bytes.size();
    else
      g.pieces.push_back(Gather::Piece{nullptr, at, bytes.size()});
    g.gathered += static_cast<int64_t>(bytes.size());
    o.end += static_cast<int64_t>(bytes.size());
    batchBytes += bytes.size();
  }

  // A packet that fits the window is taken from there: MakeRoom brought it
  // in whole, and the window moves only between batches, so the views hold
  // until the batch lands. Every part of a larger packet is read past it.
  bool Viewable(int64_t n) const { return n < static_cast<int64_t>(local[0].Window()); }

  // Adds `n` bytes of LOCAL.NET at `pos`, which lie in a packet of
  // `packetSize` bytes (or a tail of that size).
  void AddFromLocal(Output& o, int64_t pos, int64_t n, int64_t packetSize) {
    Gather& g = Touch(o);
    if (n == 0) return;
    if (Viewable(packetSize)) {
      // Never moved from here: a batch landing may have views in it.
      if (!In().Holds(pos, static_cast<size_t>(n)))
        throw DosError(DosCode::kIllegalFunctionCall, "walk window", "LOCAL.NET");
      std::string_view v = In().View(pos, static_cast<size_t>(n));
      if (v.size() != static_cast<size_t>(n))
        throw DosError(DosCode::kInputPastEndOfFile, "read packet", "LOCAL.NET");
      if (viewedPieces == 0) viewMoves = In().Moves();
      ++viewedPieces;
      if (!g.pieces.empty() && g.pieces.back().view && g.pieces.back().view + g.pieces.back().n == v.data())
        g.pieces.back().n += v.size();
      else
        g.pieces.push_back(Gather::Piece{v.data(), 0, v.size()});
    } else {
      // Larger than the window: read past it, leaving it where it is.
      const size_t at = g.own.size();
      char* room = g.own.Grow(static_cast<size_t>(n));
      if (In().ReadDirect(pos, room, static_cast<size_t>(n)) != static_cast<size_t>(n)) {
        g.own.Shrink(at);
        throw DosError(DosCode::kInputPastEndOfFile, "read packet", "LOCAL.NET");
      }
      g.pieces.push_back(Gather::Piece{nullptr, at, static_cast<size_t>(n)});
      batchBytes += static_cast<size_t>(n);
    }
    g.gathered += n;
    o.end += n;
  }

  // Views of LOCAL.NET gathered in the batch, and the window they lie in.
  size_t viewedPieces = 0;
  uint64_t viewMoves = 0;

  // Before the walk reads `n` bytes at `pos`, where it stands: when the
  // window does not hold them, the batch lands first, so that moving the
  // window leaves no view behind; then the window moves there.
  void MakeRoom(int64_t pos, int64_t n) {
    if (!Viewable(n) || In().Holds(pos, static_cast<size_t>(n))) return;
    if (viewedPieces != 0) {
      EndBatch(pos, true);
    } else if (landing.window == &In()) {
      lander.Wait();  // the batch before, which ended early, has views here
    }
    In().View(pos, static_cast<size_t>(n));
  }

  AreaBase& BaseFor(int area) {
    if (baseOfArea.size() < run.areas.size()) baseOfArea.resize(run.areas.size());
    AreaBase*& known = baseOfArea[static_cast<size_t>(area)];
    if (known) return *known;
    const std::string path = area != 0 ? run.areas[static_cast<size_t>(area)].basePath : "deadmail";
    auto& slot = bases[BaseKey(path)];
    if (!slot) {
      slot = std::make_unique<AreaBase>();
      slot->dat = DosFile(run.dos, path + ".dat", OpenMode::kReadWrite);
      slot->bin = DosFile(run.dos, path + ".bin", OpenMode::kReadWrite);
      slot->datOut.path = path + ".dat";
      slot->datOut.file = &slot->dat;
      slot->datOut.isRecords = true;
      slot->binOut.path = path + ".bin";
      slot->binOut.file = &slot->bin;
      ++openBases;
    }
    known = slot.get();
    return *slot;
  }

  // A table of very many areas must not run out of file handles: between
  // batches, all bases are closed once too many are open.
  void CloseBasesIfMany() {
    if (openBases < kMaxOpenBases) return;
    lander.Wait();  // the batch landing writes to them
    baseOfArea.clear();
    bases.clear();
    openBases = 0;
  }

  void SnapshotCounters(RunTotals& totals, std::vector<int32_t>& received) const {
    totals = run.totals;
    received.resize(run.areas.size());
    for (size_t i = 0; i < run.areas.size(); ++i) received[i] = run.areas[i].received;
  }

  void WriteCheckpoint(int64_t pos, const RunTotals& totals, const std::vector<int32_t>& received) {
    cp.walkPos = pos;
    const int64_t hashed = std::min<int64_t>(pos - 1, 4096);
    if (hashed != hashedBytes) {
      cp.headHash = LocalHeadHash(local[0], pos);
      hashedBytes = hashed;
    }
    cp.totals = totals;
    cp.received = received;
    writer.Write(cp);
  }

  void BeginBatch(int64_t pos) {
    batchPos = pos;
    SnapshotCounters(batchTotals, batchReceived);
    batchPackets = 0;
    batchBytes = 0;
  }

  bool BatchFull() const {
    return batchPackets >= batchLimit || batchBytes >= kBatchBytes || touched.size() >= kBatchFiles;
  }

  // Writes what the outputs gathered in the batch of `side`, several files
  // at a time. A file whose write fails is cut back to its size before; no
  // further file is begun, and the failure of the first such file (in
  // batch order) is the one reported. The checkpoint cuts back whatever
  // else landed.
  void WriteAll(const std::vector<Output*>& outs, int side) {
    std::vector<std::optional<DosError>> failed(outs.size());
    std::atomic<bool> stop{false};
    pool.ForEach(outs.size(), [&](size_t i) {
      if (stop.load()) return;
      Output* o = outs[i];
      Gather& g = o->batch[side];
      try {
        std::vector<std::string_view> pieces;
        pieces.reserve(g.pieces.size());
        for (const Gather::Piece& p : g.pieces) pieces.emplace_back(p.view ? p.view : g.own.data() + p.offset, p.n);
        o->file->WriteGather(g.writePos, pieces);
      } catch (const DosError& e) {
        failed[i] = e;
        stop.store(true);
        try {
          o->file->Truncate(g.sizeBefore);
        } catch (const DosError&) {
          // The write's error is the one reported.
        }
      }
    });
    for (const std::optional<DosError>& e : failed)
      if (e) throw *e;
    for (Output* o : outs) {
      Gather& g = o->batch[side];
      g.pieces = {};
      g.own.Release();  // memory stays bounded by two batches
      g.gathered = 0;
      g.touched = false;
    }
  }

  // Lands a batch: the checkpoint names every file it appends to, then
  // bodies go before the records that point at them, and a second
  // checkpoint moves the walk on to the batch's end. Runs on the lander
  // thread, which alone writes the checkpoint while the walk goes on.
  void Land(const Landing& l) {
    cp.lastPacketPos = l.lastPacketPos;
    cp.lastHeaderHash = l.lastHeaderHash;
    if (!l.touched.empty()) {
      cp.phase = WalkPhase::kWalking;
      cp.marks.clear();
      for (const Output* o : l.touched) {
        const Gather& g = o->batch[l.parity];
        cp.marks.emplace_back(o->path, FileMark{g.sizeBefore, g.End() - g.sizeBefore});
      }
      WriteCheckpoint(l.batchPos, l.totalsBefore, l.receivedBefore);
      // A window that moved under its views would write other bytes.
      if (l.window && l.window->Moves() != l.windowMoves)
        throw DosError(DosCode::kIllegalFunctionCall, "walk window", "LOCAL.NET");
      std::vector<Output*> bodies, records;
      for (Output* o : l.touched) (o->isRecords ? records : bodies).push_back(o);
      WriteAll(bodies, l.parity);
      WriteAll(records, l.parity);
      cp.marks.clear();
    }
    cp.phase = WalkPhase::kWalking;
    WriteCheckpoint(l.nextPos, l.totalsAfter, l.receivedAfter);
  }

  // Ends the batch gathering at `nextPos`: once the batch before has
  // landed, this one starts landing, and the walk goes on with the other
  // gathers, and in the other window when this batch ended at the end of
  // its own (a batch that ends early leaves the rest of its window to the
  // next one, which must not move it meanwhile).
  void EndBatch(int64_t nextPos, bool atWindowEnd) {
    lander.Wait();
    landing.parity = parity;
    landing.batchPos = batchPos;
    landing.nextPos = nextPos;
    landing.totalsBefore = batchTotals;
    landing.receivedBefore = batchReceived;
    SnapshotCounters(landing.totalsAfter, landing.receivedAfter);
    landing.lastPacketPos = lastPacketPos;
    landing.lastHeaderHash = lastHeaderHash;
    landing.touched.swap(touched);
    touched.clear();
    landing.window = viewedPieces != 0 ? &In() : nullptr;
    landing.windowMoves = viewMoves;
    for (Output* o : landing.touched) o->sizeAfter = o->end;
    DosFile* left = nullptr;
    if (atWindowEnd) {
      left = &In();
      window ^= 1;
    }
    parity ^= 1;
    viewedPieces = 0;
    BeginBatch(nextPos);
    // The walk goes on in the other window, which the lander read ahead
    // when it could guess where this batch would end. Once the batch has
    // landed, the lander reads the window after that one into the window
    // it frees: from a little before where the walk's window ends, since
    // the batch after ends at the first packet that its window does not
    // hold whole.
    int64_t readAheadAt = 0;
    if (readsAhead && left && nextPos <= localSize) {
      In().View(nextPos, 1);
      if (In().WindowEnd() <= localSize) readAheadAt = std::max<int64_t>(1, In().WindowEnd() - kReadAheadOverlap);
    }
    lander.Start([this, left, readAheadAt] {
      Land(landing);
      if (readAheadAt != 0) ReadWindow(*left, readAheadAt);
    });
  }

  // Reads the window at `at` in pieces, several at a time. A piece that
  // fails leaves the window empty: the walk reads it again when it gets
  // there, and reports then.
  void ReadWindow(DosFile& into, int64_t at) {
    constexpr size_t kPieces = 8;
    constexpr size_t kPiece = kWindow / kPieces;
    char* room = into.WindowRoom(at);
    size_t got[kPieces] = {};
    std::atomic<bool> failed{false};
    pool.ForEach(kPieces, [&](size_t i) {
      try {
        got[i] = into.ReadDirect(at + static_cast<int64_t>(i * kPiece), room + i * kPiece, kPiece);
      } catch (const DosError&) {
        failed.store(true);
      }
    });
    size_t held = 0;
    for (size_t i = 0; i < kPieces && !failed.load(); ++i) {
      held += got[i];
      if (got[i] < kPiece) break;  // the end of the file
    }
    into.WindowHolds(failed.load() ? 0 : held);
  }

  Landing landing;  // the batch the lander has, written only between its jobs
  JobThread lander;  // last: it ends (waiting for its job) before what the job uses
};

// The first area whose subtype equals the minor type; 0 when none does.
// The table is made at the walk's first post.
int AreaOfPost(Walk& w, uint16_t minor) {
  if (w.areaOfSubtype.empty()) {
    w.areaOfSubtype.assign(size_t{1} << 16, 0);
    for (int i = w.run.AreaCount(); i >= 1; --i) {
      const int32_t subtype = w.run.areas[static_cast<size_t>(i)].subtype;
      if (subtype >= 0 && subtype <= 0xFFFF) w.areaOfSubtype[static_cast<size_t>(subtype)] = i;
    }
  }
  return w.areaOfSubtype[minor];
}

void PassOn(Walk& w, const PacketAt& p) { w.AddFromLocal(w.loOut, p.pos, p.next - p.pos, p.next - p.pos); }

// The subscribers of a hosted area. The list file is created empty when
// missing, as the BBS's tools expect to find it.
const std::vector<int16_t>& SubscribersOf(Walk& w, uint16_t minor) {
  auto it = w.subscribers.find(minor);
  if (it != w.subscribers.end()) return it->second;
  Run& run = w.run;
  std::string listPath = run.host.netDir + "N" + PlainDecimal(minor) + ".NET";
  int64_t size;
  {
    DosFile list(run.dos, listPath, OpenMode::kReadWrite);
    size = list.Size();
  }
  // Our own node would get the copy back in local.net.
  std::vector<int16_t> nodes;
  if (size != 0) nodes = UsableNodes(ReadNodeListFile(run.dos, listPath), run.host.netNode, run.host.netNode);
  return w.subscribers.emplace(minor, std::move(nodes)).first->second;
}

// Copies a pre-post of a hosted area to its subscribers as a post.
void RedistributePrePost(Walk& w, const PacketAt& p) {
  Run& run = w.run;
  const NetHeader& h = p.header;
  std::vector<int16_t> nodes;
  for (int16_t n : SubscribersOf(w, h.minorType))
    if (n != h.fromSystem) nodes.push_back(n);  // the sender has it already
  if (nodes.empty()) return;
  if (nodes.size() > std::numeric_limits<uint16_t>::max()) nodes.resize(std::numeric_limits<uint16_t>::max());
  NetHeader out = h;
  out.mainType = kPost;
  out.listLength = static_cast<uint16_t>(nodes.size());
  out.toSystem = 0;  // addressed by its list, like every packet we address by list
  w.Add(w.p1Out, EncodeHeaderAndList(out, nodes));
  w.AddFromLocal(w.p1Out, p.textPos, h.textLength, p.next - p.pos);
  ++run.totals.redistributed;
}

// Keeps the unreadable rest of LOCAL.NET in LOCAL.BAD, so no byte is lost.
void KeepDamagedTail(Walk& w, int64_t pos) {
  Run& run = w.run;
  const int64_t n = w.localSize - pos + 1;
  if (!w.bad.is_open()) {
    w.bad = DosFile(run.dos, w.Path("LOCAL.BAD"), OpenMode::kReadWrite);
    w.badOut.path = w.Path("LOCAL.BAD");
    w.badOut.file = &w.bad;
  }
  w.AddFromLocal(w.badOut, pos, n, n);
  std::string line = "Damaged packet at byte " + PlainDecimal(pos) + " of LOCAL.NET: " +
                     PlainDecimal(n) + " bytes kept in LOCAL.BAD";
  PrintLine(run.dos, line);
  RunLog(run, line);
}

void Import(Walk& w, const PacketAt& p, int area, int64_t first, int64_t second) {
  Run& run = w.run;
  AreaBase& base = w.BaseFor(area);
  const std::string& path = area != 0 ? run.areas[static_cast<size_t>(area)].basePath : std::string("deadmail");
  const bool viewed = w.Viewable(p.next - p.pos);
  const std::string_view firstPiece =
      viewed ? w.In().View(p.textPos, static_cast<size_t>(first)) : std::string_view();
  if (viewed && firstPiece.size() != static_cast<size_t>(first))
    throw DosError(DosCode::kInputPastEndOfFile, "import read", "LOCAL.NET");
  if (!viewed) {
    // A packet larger than the window is read past it.
    w.piece.resize(static_cast<size_t>(first));
    if (w.In().ReadDirect(p.textPos, w.piece.data(), w.piece.size()) != w.piece.size())
      throw DosError(DosCode::kInputPastEndOfFile, "import read", "LOCAL.NET");
  }
  ImportedMessage& m = w.message;
  ImportMessage(run, p.header, area, path, viewed ? firstPiece : std::string_view(w.piece), &w.users, m);
  const int64_t textPos = w.Touch(base.binOut).End() + 1;
  const int64_t textLen = static_cast<int64_t>(m.bodyHead.size()) + second;
  if (textPos > std::numeric_limits<int32_t>::max() || textLen > std::numeric_limits<int32_t>::max())
    throw DosError(DosCode::kOverflow, "import", path + ".bin");
  m.rec.textPos = static_cast<int32_t>(textPos);
  m.rec.textLen = static_cast<int32_t>(textLen);
  // The body is one stretch of LOCAL.NET: the rest of the first piece after
  // the date line, then the second piece. It is copied from there once.
  const char* pieceStart = viewed ? firstPiece.data() : w.piece.data();
  const int64_t bodyStart = p.textPos + static_cast<int64_t>(m.bodyHead.data() - pieceStart);
  w.AddFromLocal(base.binOut, bodyStart, textLen, p.next - p.pos);
  char record[kMessageRecordSize];
  EncodeMessageRecord(m.rec, reinterpret_cast<uint8_t*>(record));
  w.Add(base.datOut, std::string_view(record, sizeof record));
  if (w.piece.capacity() > (size_t{1} << 20)) std::string().swap(w.piece);  // a huge text's room goes
}

void RoutePacket(Walk& w, const PacketAt& p) {
  Run& run = w.run;
  const NetHeader& h = p.header;
  const uint16_t minor = h.minorType;

  int area = 0;
  if (h.mainType == kEmail) area = 1;
  else if (h.mainType == kPost || h.mainType == kPrePost) area = AreaOfPost(w, minor);

  run.dos.Print(ConsoleNumber(static_cast<int16_t>(h.mainType)) + "/" + ConsoleNumber(minor) + " ");
  ++run.areas[static_cast<size_t>(area)].received;

  const int64_t length = h.textLength;
  const int64_t first = length > kOnePieceMax ? length / 2 : length;
  const int64_t second = length - first;
  auto dataFile = [&](const char* name) {
    const std::string n = PlainDecimal(minor);
    PrintLine(run.dos, std::string(" (") + name + "." + n + ") ");
    RunLog(run, std::string("Got ") + name + "." + n);
    PassOn(w, p);
  };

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
    case kBbsListFile: dataFile("BBSLIST"); break;
    case kConnectFile: dataFile("CONNECT"); break;
    case kSubsFile: dataFile("SUBS"); break;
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

// Takes up a checkpoint of this LOCAL.NET: whatever the stopped run left of
// its batch in flight is cut away, and its counters come back.
void Resume(Walk& w, const Checkpoint& cp) {
  Run& run = w.run;
  w.cp = cp;
  w.writer.ContinueAfter(cp.seq);
  for (const auto& [path, mark] : cp.marks) CutBackToMark(run.dos, path, mark);
  w.cp.marks.clear();
  run.totals = cp.totals;
  for (size_t i = 0; i < run.areas.size(); ++i) run.areas[i].received = cp.received[i];
}

}  // namespace

void Unbundle(Run& run) {
  Walk w(run);
  for (DosFile& f : w.local) {
    f = DosFile(run.dos, w.Path("LOCAL.NET"), OpenMode::kReadWrite);
    f.EnableReadAhead(kWindow);
  }
  w.localSize = w.local[0].Size();
  w.cp.received.assign(run.areas.size(), 0);
  if (std::optional<std::string> v = run.dos.GetEnv("KELP_BATCH")) {
    int n = std::atoi(v->c_str());
    if (n > 0) w.batchLimit = n;
  }

  if (std::optional<Checkpoint> cp = LoadCheckpoint(run, w.local[0])) {
    Resume(w, *cp);
    RestoreStatistics(run, w.cp);
    // Packets the network programs added since go through the walk too.
    if (w.cp.phase != WalkPhase::kWalking && w.localSize > w.cp.walkPos - 1) {
      w.cp.phase = WalkPhase::kWalking;
      w.cp.logSizeBefore = -1;
    }
  } else {
    w.writer.Remove();  // a stale checkpoint of another LOCAL.NET
  }

  w.p1 = DosFile(run.dos, w.Path("P1.NET"), OpenMode::kReadWrite);
  w.lo = DosFile(run.dos, w.Path("LO.NET"), OpenMode::kReadWrite);
  w.p1Out.path = w.Path("P1.NET");
  w.p1Out.file = &w.p1;
  w.loOut.path = w.Path("LO.NET");
  w.loOut.file = &w.lo;

  if (w.cp.phase == WalkPhase::kWalking) {
    w.writer.Open();  // the lander writes it
    int64_t pos = w.cp.walkPos;
    w.lastPacketPos = w.cp.lastPacketPos;
    w.lastHeaderHash = w.cp.lastHeaderHash;
    w.BeginBatch(pos);
    for (;;) {
      if (w.BatchFull() || w.openBases >= Walk::kMaxOpenBases) {
        w.EndBatch(pos, false);
        w.CloseBasesIfMany();
      }
      PacketAt p;
      w.MakeRoom(pos, std::min<int64_t>(kNetHeaderSize, w.localSize - pos + 1));
      PacketRead got = ReadPacketAt(w.In(), pos, w.localSize, &p);
      if (got == PacketRead::kEnd) break;
      if (got == PacketRead::kDamaged) {
        w.MakeRoom(pos, w.localSize - pos + 1);
        KeepDamagedTail(w, pos);
        pos = w.localSize + 1;
        break;
      }
      w.MakeRoom(p.pos, p.next - p.pos);
      RoutePacket(w, p);
      ++w.batchPackets;
      uint8_t header[kNetHeaderSize];
      EncodeNetHeader(p.header, header);
      w.lastPacketPos = p.pos;
      w.lastHeaderHash = HashBytes(header, kNetHeaderSize);
      pos = p.next;
    }
    w.EndBatch(pos, false);
    w.lander.Wait();
    w.cp.phase = WalkPhase::kWalked;
    w.writer.Write(w.cp);
  }

  const int64_t p1Size = w.p1.Size();
  const int64_t loSize = w.lo.Size();
  w.baseOfArea.clear();
  w.bases.clear();
  for (DosFile& f : w.local) f.Close();
  w.p1.Close();
  w.lo.Close();
  w.bad.Close();
  CloseUnbundle(run, p1Size, loSize, w.cp, w.writer);
}

}  // namespace kelp
