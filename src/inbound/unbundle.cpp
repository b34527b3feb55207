// Unbundle: the walk of LOCAL.NET, packet by packet, and the routing of each
// packet by its main type: import, redistribution through P1.NET, or
// pass-on through LO.NET. A checkpoint before each packet lets a stopped
// run resume at the packet where it stopped (see checkpoint.h).
#include "inbound/unbundle.h"

#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "control/numbers.h"
#include "control/run_log.h"
#include "formats/message_base.h"
#include "formats/node_list.h"
#include "formats/packet_file.h"
#include "inbound/checkpoint.h"
#include "inbound/closing.h"
#include "inbound/import.h"

namespace kelp {
namespace {

constexpr int64_t kOnePieceMax = 12000;
constexpr int64_t kRecordGrowth = 2 * 181;  // a record and a partial tail

struct Walk {
  explicit Walk(Run& r) : run(r), writer(r) {}
  Run& run;
  DosFile local, p1, lo;
  int64_t localSize = 0;
  CheckpointWriter writer;
  Checkpoint cp;
  // The bases of the areas (index 0: deadmail), opened at their first
  // message and kept open while the walk goes on.
  std::vector<std::unique_ptr<MessageBase>> bases;
  size_t openBases = 0;
  static constexpr size_t kMaxOpenBases = 256;
  DosFile users;  // userfile.dat, opened at the first e-mail to us
  // Node lists of hosted areas, read once per run.
  std::map<uint16_t, std::vector<int16_t>> subscribers;
  int64_t hashedBytes = -1;

  std::string Path(const char* name) const { return run.host.netDir + name; }

  MessageBase& BaseFor(int area) {
    if (bases.size() < run.areas.size()) bases.resize(run.areas.size());
    auto& slot = bases[static_cast<size_t>(area)];
    if (!slot) {
      // A table of very many areas must not run out of file handles.
      if (openBases >= kMaxOpenBases) {
        for (auto& b : bases) b.reset();
        openBases = 0;
      }
      slot = std::make_unique<MessageBase>(
          OpenMessageBase(run.dos, area != 0 ? run.areas[static_cast<size_t>(area)].basePath : "deadmail"));
      ++openBases;
    }
    return *slot;
  }

  // The checkpoint's position and counters as the run has them now.
  void Snapshot(int64_t pos) {
    cp.walkPos = pos;
    const int64_t hashed = std::min<int64_t>(pos - 1, 4096);
    if (hashed != hashedBytes) {
      cp.headHash = LocalHeadHash(local, pos);
      hashedBytes = hashed;
    }
    cp.totals = run.totals;
    for (size_t i = 0; i < run.areas.size(); ++i) cp.received[i] = run.areas[i].received;
  }

  // Records the state before the packet at `pos` and what it may append to.
  void MarkBeforePacket(int64_t pos, const NetHeader& h, MessageBase* target) {
    cp.phase = WalkPhase::kWalking;
    Snapshot(pos);
    cp.p1 = {p1.Size(), -1};
    cp.lo = {lo.Size(), -1};
    cp.bad = {};
    if (target) {
      cp.basePath = target->basePath;
      cp.dat = {target->dat.Size(), kRecordGrowth};
      cp.bin = {target->bin.Size(), static_cast<int64_t>(h.textLength)};
    } else {
      cp.basePath.clear();
      cp.dat = cp.bin = {};
    }
    writer.Write(cp);
  }

  void NotePacketDone(int64_t pos, const uint8_t* header) {
    cp.lastPacketPos = pos;
    cp.lastHeaderHash = HashBytes(header, kNetHeaderSize);
  }
};

// The first area whose subtype equals the minor type; 0 when none does.
int AreaOfPost(const Run& run, uint16_t minor) {
  for (int i = 1; i <= run.AreaCount(); ++i)
    if (run.areas[static_cast<size_t>(i)].subtype == static_cast<int32_t>(minor)) return i;
  return 0;
}

void PassOn(Walk& w, const PacketAt& p) {
  AppendWithRange(w.lo, {}, w.local, p.pos, p.next - p.pos);
}

// Copies a pre-post of a hosted area to its subscribers as a post. The list
// file is created empty when missing, as the BBS's tools expect to find it.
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

void RedistributePrePost(Walk& w, const PacketAt& p) {
  Run& run = w.run;
  const NetHeader& h = p.header;
  // The sender has it already.
  std::vector<int16_t> nodes;
  for (int16_t n : SubscribersOf(w, h.minorType))
    if (n != h.fromSystem) nodes.push_back(n);
  if (nodes.empty()) return;
  if (nodes.size() > std::numeric_limits<uint16_t>::max()) nodes.resize(std::numeric_limits<uint16_t>::max());
  NetHeader out = h;
  out.mainType = kPost;
  out.listLength = static_cast<uint16_t>(nodes.size());
  out.toSystem = 0;  // addressed by its list, like every packet we address by list
  AppendWithRange(w.p1, EncodeHeaderAndList(out, nodes), w.local, p.textPos, h.textLength);
  ++run.totals.redistributed;
}

// Keeps the unreadable rest of LOCAL.NET in LOCAL.BAD, so no byte is lost.
void KeepDamagedTail(Walk& w, int64_t pos) {
  Run& run = w.run;
  const int64_t n = w.localSize - pos + 1;
  const std::string badPath = w.Path("LOCAL.BAD");
  w.cp.phase = WalkPhase::kWalking;
  w.Snapshot(pos);
  w.cp.p1 = w.cp.lo = w.cp.dat = w.cp.bin = {};
  w.cp.basePath.clear();
  w.cp.bad = {run.dos.FileSize(badPath).value_or(0), n};
  w.writer.Write(w.cp);
  {
    DosFile bad(run.dos, badPath, OpenMode::kReadWrite);
    AppendWithRange(bad, {}, w.local, pos, n);
  }
  std::string line = "Damaged packet at byte " + PlainDecimal(pos) + " of LOCAL.NET: " +
                     PlainDecimal(n) + " bytes kept in LOCAL.BAD";
  PrintLine(run.dos, line);
  RunLog(run, line);
}

void RoutePacket(Walk& w, const PacketAt& p) {
  Run& run = w.run;
  const NetHeader& h = p.header;
  const uint16_t minor = h.minorType;

  int area = 0;
  if (h.mainType == kEmail) area = 1;
  else if (h.mainType == kPost || h.mainType == kPrePost) area = AreaOfPost(run, minor);
  const bool message = h.mainType == kEmail || h.mainType == kPost || h.mainType == kPrePost;
  MessageBase* base = nullptr;
  if (message) base = &w.BaseFor(area);
  w.MarkBeforePacket(p.pos, h, base);

  run.dos.Print(ConsoleNumber(static_cast<int16_t>(h.mainType)) + "/" + ConsoleNumber(minor) + " ");
  ++run.areas[static_cast<size_t>(area)].received;

  const int64_t length = h.textLength;
  const int64_t first = length > kOnePieceMax ? length / 2 : length;
  const int64_t second = length - first;
  const std::string n = PlainDecimal(minor);

  auto dataFile = [&](const char* name) {
    PrintLine(run.dos, std::string(" (") + name + "." + n + ") ");
    RunLog(run, std::string("Got ") + name + "." + n);
    PassOn(w, p);
  };

  switch (h.mainType) {
    case kEmail:
      run.dos.Print(" (Email) ");
      ++run.totals.emailsReceived;
      ImportMessage(run, h, area, *base, w.local, p.textPos, first, second, &w.users);
      break;
    case kPost:
      run.dos.Print(" (Post) ");
      ++run.totals.postsReceived;
      ImportMessage(run, h, area, *base, w.local, p.textPos, first, second, &w.users);
      break;
    case kPrePost:
      run.dos.Print(" (Pre-Post) ");
      ++run.totals.postsReceived;
      RedistributePrePost(w, p);
      ImportMessage(run, h, area, *base, w.local, p.textPos, first, second, &w.users);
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
// its unit in flight is cut away, and its counters come back.
void Resume(Walk& w, const Checkpoint& cp) {
  Run& run = w.run;
  w.cp = cp;
  w.writer.ContinueAfter(cp.seq);
  CutBackToMark(run.dos, w.Path("P1.NET"), cp.p1);
  CutBackToMark(run.dos, w.Path("LO.NET"), cp.lo);
  CutBackToMark(run.dos, w.Path("LOCAL.BAD"), cp.bad);
  if (!cp.basePath.empty()) {
    CutBackToMark(run.dos, cp.basePath + ".dat", cp.dat);
    CutBackToMark(run.dos, cp.basePath + ".bin", cp.bin);
  }
  run.totals = cp.totals;
  for (size_t i = 0; i < run.areas.size(); ++i) run.areas[i].received = cp.received[i];
}

}  // namespace

void Unbundle(Run& run) {
  Walk w(run);
  w.local = DosFile(run.dos, w.Path("LOCAL.NET"), OpenMode::kReadWrite);
  w.local.EnableReadAhead(1 << 20);
  w.localSize = w.local.Size();
  w.cp.received.assign(run.areas.size(), 0);

  if (std::optional<Checkpoint> cp = LoadCheckpoint(run, w.local)) {
    Resume(w, *cp);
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

  if (w.cp.phase == WalkPhase::kWalking) {
    int64_t pos = w.cp.walkPos;
    for (;;) {
      PacketAt p;
      PacketRead got = ReadPacketAt(w.local, pos, w.localSize, &p);
      if (got == PacketRead::kEnd) break;
      if (got == PacketRead::kDamaged) {
        KeepDamagedTail(w, pos);
        pos = w.localSize + 1;
        break;
      }
      RoutePacket(w, p);
      uint8_t header[kNetHeaderSize];
      EncodeNetHeader(p.header, header);
      w.NotePacketDone(p.pos, header);
      pos = p.next;
    }
    w.cp.phase = WalkPhase::kWalked;
    w.Snapshot(pos);
    w.cp.p1 = w.cp.lo = w.cp.bad = w.cp.dat = w.cp.bin = {};
    w.cp.basePath.clear();
    w.writer.Write(w.cp);
  }

  const int64_t p1Size = w.p1.Size();
  const int64_t loSize = w.lo.Size();
  w.bases.clear();
  w.local.Close();
  w.p1.Close();
  w.lo.Close();
  CloseUnbundle(run, p1Size, loSize, w.cp, w.writer);
}

}  // namespace kelp
