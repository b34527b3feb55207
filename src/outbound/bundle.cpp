// BundleMail: the outbound scan of every area of the table, one packet per
// new message into P0.NET.
//
// Each area is scanned from the record after the last one that carries the
// network's sent bit. Its new records are taken in batches: the packets are
// composed in memory, the records' marks set (the sent bit, forwardedMark
// for e-mail), and the batch lands behind P0.CHK (run/batch.h): packets
// appended to P0.NET, then the records patched. A stopped run's batch is
// finished or undone by the next one, so no record is left marked without
// its packet, no packet is left for an unmarked record, and a kill sends
// nothing twice.
#include "outbound/bundle.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "formats/bytes.h"
#include "formats/message_base.h"
#include "formats/node_list.h"
#include "formats/numbers.h"
#include "formats/packet_file.h"
#include "formats/scan_positions.h"
#include "outbound/compose.h"
#include "outbound/scan_start.h"
#include "outbound/would_send.h"
#include "run/batch.h"
#include "run/net_clock.h"
#include "run/net_files.h"
#include "network/network_step.h"
#include "run/network_busy.h"
#include "run/previous_checkpoints.h"
#include "run/run_log.h"
#include "run/wwiv5.h"

namespace kelp {
namespace {

// A batch ends after kBundleBatchRecords records (KELP_BATCH sets fewer) or
// this many bytes of packets.
constexpr size_t kBatchBytes = size_t{2} << 20;
constexpr auto kRecordSize = static_cast<int64_t>(kMessageRecordSize);

size_t P0SlotSizeFor(size_t longestPath) {
  return kCheckpointSlotHeader + 2 * (longestPath + 256 + kTailCheckBytes) + kBundleBatchRecords * 4 * 2 * 2;
}

size_t P0SlotSize(const Run& run) {
  // The marks of two files with their whole paths, one with the two fields
  // of a whole batch, before and after.
  size_t path = run.host.netDir.size() + 16;
  path = std::max(path, run.areas.LongestBasePath() + 4);
  return P0SlotSizeFor(path);
}

// A mark in the shape of B's patch of a base's two mark fields, whatever
// base it names.
bool IsBasePatchShape(const FileMark& m) {
  const std::string key = BaseKey(m.path);
  const bool dat = key.size() >= 4 && key.compare(key.size() - 4, 4, ".dat") == 0;
  if (m.sizeAfter != m.sizeBefore || m.patches.size() != 1 || !dat) return false;
  const RecordPatch& p = m.patches[0];
  return p.recordSize == kMessageRecordSize && p.fields == kMarkFields && (p.firstPos - 1) % kRecordSize == 0;
}

bool IsTableBase(Run& run, const std::string& key) {
  for (int a = 1; a <= run.AreaCount(); ++a)
    if (key == BaseKey(run.areas.BasePath(static_cast<size_t>(a)) + ".dat")) return true;
  return false;
}

bool IsP0Mark(Run& run, const FileMark& m) {
  return BaseKey(m.path) == BaseKey(NetFile(run, kP0Net)) && m.patches.empty();
}

// B's positions are the one file it replaces whole, by way of KELPSCAN.NEW.
constexpr const char* kPositionsFile = "KELPSCAN.DAT";
constexpr const char* kNewPositionsFile = "KELPSCAN.NEW";

bool IsPositionsReplace(Run& run, const FileReplace& f) {
  return BaseKey(f.path) == BaseKey(run.host.dataDir + kPositionsFile) &&
         BaseKey(f.side) == BaseKey(run.host.dataDir + kNewPositionsFile);
}

// The files of a batch of B: P0.NET appended to, a base's records patched
// in their two mark fields, the positions replaced whole.
TargetPolicyOf BundlePolicyOf(Run& run) {
  return [&run](const BatchEffect& e) {
    if (e.mark && IsP0Mark(run, *e.mark)) return TargetPolicy::kAppendLog;
    if (e.mark && IsBasePatchShape(*e.mark) && IsTableBase(run, BaseKey(e.mark->path)))
      return TargetPolicy::kRecordChain;
    if (e.replace && IsPositionsReplace(run, *e.replace)) return TargetPolicy::kWholeFile;
    return TargetPolicy::kNotOurs;
  };
}

// A batch in flight whose base the table no longer lists (renamed or
// dropped between the stopped run and this one): the base's files may be
// anywhere now, so the batch is undone while none of its marks are written
// (its packets cut back, to go again from the base under its new name) and
// refused once they may be; the oldest release's record does not tell, so
// its batch is always refused. Returns false when `r` is no such batch.
bool SettleUnlistedBaseBatch(Run& run, const std::string& checkpointPath, const CheckpointRecord& r, bool oldest) {
  for (const FileReplace& f : r.replaces)
    if (!IsPositionsReplace(run, f)) return false;
  const FileMark* unlisted = nullptr;
  for (const FileMark& m : r.marks) {
    if (IsP0Mark(run, m)) continue;
    if (!IsBasePatchShape(m)) return false;
    if (!IsTableBase(run, BaseKey(m.path))) unlisted = &m;
  }
  if (!unlisted) return false;
  if (r.appendsLanded || oldest) RefuseBatchOfUnlistedBase(run, checkpointPath, unlisted->path);
  CheckpointRecord undone;
  for (const FileMark& m : r.marks)
    if (IsP0Mark(run, m)) undone.marks.push_back(m);
  undone.replaces = r.replaces;
  SettleCheckpoint(run.dos, undone, BundlePolicyOf(run), false);
  return true;
}

// The packets and record marks of the batch being composed, for one base.
struct Composed {
  ByteBuffer packets;
  int64_t firstRecord = 0;
  // The records as read and as they are to be written (only the two mark
  // fields differ).
  std::string before, after;
  // Bodies still to be read from the .bin into the packets: where each
  // lies there, and where it goes in `packets`.
  struct BodyRead {
    int64_t binPos;
    size_t at;
    size_t n;
  };
  std::vector<BodyRead> bodies;
  int32_t sent = 0;

  size_t Count() const { return before.size() / kMessageRecordSize; }
  void Clear() {
    packets.Clear();
    before.clear();
    after.clear();
    bodies.clear();
    sent = 0;
  }
};

// Reads the batch's bodies straight into its packets, one read for each run
// of bodies that follow each other in the .bin (new messages' bodies mostly
// do).
void ReadBodies(Composed& c, MessageBase& base) {
  std::vector<std::pair<char*, size_t>> pieces;
  for (size_t i = 0; i < c.bodies.size();) {
    const int64_t start = c.bodies[i].binPos;
    int64_t end = start;
    size_t total = 0;
    pieces.clear();
    for (; i < c.bodies.size() && c.bodies[i].binPos == end; ++i) {
      pieces.emplace_back(c.packets.data() + c.bodies[i].at, c.bodies[i].n);
      end += static_cast<int64_t>(c.bodies[i].n);
      total += c.bodies[i].n;
    }
    if (base.bin.ReadScatter(start, pieces) != total)
      throw DosError(DosCode::kInputPastEndOfFile, "read body", base.basePath + ".bin", DosVerb::kRead);
  }
}

// One run of B: P0.NET, its checkpoint, and the batch being composed.
struct Bundle {
  explicit Bundle(Run& r)
      : run(r), net(SendNetworkOf(r)), bit(net.bit), checkpoint(r.dos, NetFile(r, kP0Chk), P0SlotSize(r)),
        writer(checkpoint) {
    if (std::optional<std::string> v = r.dos.GetEnv("KELP_BATCH")) {
      const int n = std::atoi(v->c_str());
      if (n > 0) batchRecords = std::min(static_cast<size_t>(n), kBundleBatchRecords);
    }
    // Room for a whole batch at once: room grown step by step leaves each
    // step's memory behind in the heap.
    composed.packets.Reserve(kBatchBytes + 64 * 1024);
    composed.before.reserve(batchRecords * kMessageRecordSize);
    composed.after.reserve(batchRecords * kMessageRecordSize);
  }
  Run& run;
  const SendNetwork net;
  const uint16_t bit;
  CheckpointFile checkpoint;
  BatchWriter writer;
  BatchTarget p0;
  Batch batch;
  Composed composed;
  size_t batchRecords = kBundleBatchRecords;
  std::string head;
  MessageRecord rec;  // decoded into again for each record
  // B's own position in each base on this network (KELPSCAN.DAT).
  ScanPositions positions;
  bool positionsChanged = false;

  std::string PositionsPath() const { return run.host.dataDir + kPositionsFile; }
  std::string PositionKey(const std::string& basePath) const { return ScanPositionKey(run, basePath); }

  // The date of the run's latest new post: WWIV drops a post whose date,
  // title and sender equal an earlier one's, so no two get the same date.
  uint32_t lastPostDate = 0;
  bool anyPostDate = false;

  bool Full() const { return composed.Count() >= batchRecords || composed.packets.size() >= kBatchBytes; }

  void NotePostDate(uint32_t date) {
    if (!anyPostDate || date > lastPostDate) lastPostDate = date;
    anyPostDate = true;
  }
  // The clock is read once per batch: a batch of 1,024 records is composed
  // in far less than a second, and reading the clock (and the zone) for
  // each packet was a fifth of B's time.
  std::optional<uint32_t> batchClock;
  uint32_t Clock() {
    if (!batchClock) batchClock = static_cast<uint32_t>(NetClock(run.dos));
    return *batchClock;
  }

  uint32_t NextPostDate() {
    uint32_t date = Clock();
    if (anyPostDate && date <= lastPostDate) date = lastPostDate + 1;
    NotePostDate(date);
    return date;
  }

  // Lands the batch composed from `base`, whose .dat is `records`.
  void Land(MessageBase& base, BatchTarget& records) {
    if (composed.before.empty()) return;
    ReadBodies(composed, base);
    batch.AppendView(p0, composed.packets);
    batch.Patch(records, (composed.firstRecord - 1) * kRecordSize + 1, kMessageRecordSize,
                static_cast<uint32_t>(composed.Count()), kMarkFields, composed.before, composed.after);
    writer.Land(batch, {}, {});
    run.totals.mailSent += composed.sent;
    composed.Clear();
    batchClock.reset();
  }
};

// An area's log lines, which go to KELP.LOG once its batches have landed,
// and its count for the end of its console line.
struct AreaReport {
  std::vector<std::string> log;
  int32_t count = 0;
};

// The text before the body, as the packet's main type has it.
void ComposeTextHead(Bundle& b, const AreaEntry& area, uint16_t mainType) {
  if (mainType == kNewPost)
    ComposeNewPostHeadInto(b.run, area.tag, b.rec, b.head);
  else if (mainType == kEmailByName)
    ComposeByNameHeadInto(b.run, b.rec, b.head);
  else
    ComposeHeadInto(b.run, b.rec, b.head);
}

// The packet of record `r` (its main type and addressee set in `h`): header
// and list, head, and room for the body, which is read from the .bin when
// the batch lands.
void ComposePacket(Bundle& b, const AreaEntry& area, const AreaPlan& plan, NetHeader& h) {
  Run& run = b.run;
  MessageRecord& rec = b.rec;
  const bool newPost = h.mainType == kNewPost;
  h.fromSystem = run.host.netNode;
  h.fromUser = rec.originSystem == run.host.localSystem ? static_cast<int16_t>(rec.authorUser) : 2;
  h.minorType = newPost ? 0 : static_cast<uint16_t>(area.subtype);
  h.listLength = static_cast<uint16_t>(plan.nodes.size());
  h.date = newPost ? b.NextPostDate() : b.Clock();
  h.method = 0;
  ComposeTextHead(b, area, h.mainType);
  const size_t bodyLen = static_cast<size_t>(rec.textLen);
  const size_t listBytes = 2 * plan.nodes.size();
  const size_t at = b.composed.packets.size();
  auto* p = reinterpret_cast<uint8_t*>(b.composed.packets.Grow(kNetHeaderSize + listBytes + b.head.size() + bodyLen));
  h.textLength = static_cast<uint32_t>(b.head.size() + bodyLen);
  EncodeNetHeader(h, p);
  for (size_t i = 0; i < plan.nodes.size(); ++i) PutI16(p + kNetHeaderSize + 2 * i, plan.nodes[i]);
  std::memcpy(p + kNetHeaderSize + listBytes, b.head.data(), b.head.size());
  if (bodyLen != 0)
    b.composed.bodies.push_back(
        Composed::BodyRead{rec.textPos, at + kNetHeaderSize + listBytes + b.head.size(), bodyLen});
}

// Addresses e-mail that is to go out (or would, but for its body) on the
// run's network: with today's WWIV types by name when it has no user
// number.
void AddressEmail(Bundle& b, NetHeader& h) {
  Run& run = b.run;
  MessageRecord& rec = b.rec;
  if (run.wwiv5 && rec.addresseeUser == 0) h.mainType = kEmailByName;
  h.toSystem = static_cast<int16_t>(run.IsLink() ? -rec.destSystem : rec.destSystem - 10000);
  h.toUser = static_cast<int16_t>(rec.addresseeUser);
  rec.forwardedMark = 1;
}

// Takes record `r` of the area into the batch: marked, and with its packet
// when it is to be sent.
void TakeRecord(Bundle& b, MessageBase& base, const AreaEntry& area, const AreaPlan& plan, int64_t r,
                AreaReport& report) {
  MessageRecord& rec = b.rec;
  uint8_t raw[kMessageRecordSize];
  if (base.dat.ReadAt((r - 1) * kRecordSize + 1, raw, sizeof raw) != sizeof raw)
    throw DosError(DosCode::kInputPastEndOfFile, "read record", area.basePath + ".dat", DosVerb::kRead);
  DecodeMessageRecordInto(raw, rec);
  if (b.composed.before.empty()) b.composed.firstRecord = r;
  const Sending sending = WouldSend(rec, plan, b.net, [&] { return BodyInside(base, rec); });
  b.composed.before.append(reinterpret_cast<const char*>(raw), sizeof raw);
  if (sending == Sending::kHandled) {
    // Handled already (an import, or sent before): kept as it is, so that
    // the batch's records stay one run.
    b.composed.after.append(reinterpret_cast<const char*>(raw), sizeof raw);
    return;
  }
  rec.sentFlags = static_cast<uint16_t>(rec.sentFlags | b.bit);
  NetHeader h;
  h.mainType = plan.mainType;
  if (plan.mainType == kEmail && (sending == Sending::kSend || sending == Sending::kNoBody)) AddressEmail(b, h);
  if (sending == Sending::kNoAddressee)
    report.log.push_back("No addressee for message " + PlainDecimal(r) + " of " + area.basePath + "; not sent");
  // Bytes that are not the message must not go into the network.
  if (sending == Sending::kNoBody)
    report.log.push_back("No body for message " + PlainDecimal(r) + " of " + area.basePath + "; not sent");
  if (sending == Sending::kSend) {
    ComposePacket(b, area, plan, h);
    ++b.composed.sent;
    ++report.count;
  }
  PutU16(raw + kSentFlagsOffset, rec.sentFlags);
  PutU16(raw + kForwardedMarkOffset, rec.forwardedMark);
  b.composed.after.append(reinterpret_cast<const char*>(raw), sizeof raw);
}

void ScanArea(Bundle& b, int a) {
  Run& run = b.run;
  const AreaEntry area = run.areas.Entry(static_cast<size_t>(a));
  AreaReport report;
  // The line names the base before it is opened: a base that cannot be
  // opened is named on the screen above the fatal report.
  run.dos.Print(area.basePath + " -->" + ConsoleNumber(area.subtype) + " ");
  const AreaPlan plan = PlanArea(run, a);
  MessageBase base = OpenMessageBase(run.dos, area.basePath);
  BatchTarget records;
  records.Open(run.dos, area.basePath + ".dat", kMessageRecordSize, 1);
  const int64_t last = RecordCount(base);
  const std::string key = b.PositionKey(area.basePath);
  // The records from the start on are read front to back; what the search
  // for the start read of them stays in the window.
  base.dat.EnableReadAhead(256 * 1024);
  const int64_t first = FirstToScan(b.positions, base, key, last, b.bit);
  for (int64_t r = first; r <= last; ++r) {
    if (b.Full()) b.Land(base, records);
    TakeRecord(b, base, area, plan, r, report);
  }
  b.Land(base, records);
  if (last >= 1) {
    b.positions[key] = PositionAt(last, ReadRawRecord(base, last).data());
    b.positionsChanged = true;
  }

  for (const std::string& line : report.log) RunLog(run, line);
  PrintLine(run.dos, ConsoleNumber(report.count) + "sent.");
  if (report.count != 0) RunLog(run, area.basePath + SignedDecimal(report.count));
}

// Takes the latest date of the new posts in P0.NET: those of a stopped
// run's batches that landed, whose followers must get the dates one
// unbroken run gives them.
void SeedLastPostDate(Bundle& b) {
  const int64_t size = b.p0.LandedSize();
  char buf[kNetHeaderSize];
  PacketAt at;
  for (int64_t pos = 1; pos <= size; pos = at.next) {
    const size_t got = b.p0.File().ReadAt(pos, buf, static_cast<size_t>(std::min<int64_t>(sizeof buf, size - pos + 1)));
    if (DecodePacketAt(std::string_view(buf, got), pos, size, &at) != PacketRead::kPacket) return;
    if (at.header.mainType == kNewPost) b.NotePostDate(at.header.date);
  }
}

}  // namespace

void SettleStoppedBundle(Run& run) {
  CheckpointFile checkpoint(run.dos, NetFile(run, kP0Chk), P0SlotSize(run));
  std::optional<CheckpointRecord> stopped = checkpoint.Load();
  bool oldest = false;
  // A batch that an earlier release left in flight is settled too: in two
  // slots with no header (their second one P0SlotSize from the first), or
  // in the oldest release's single record.
  if (!stopped && !checkpoint.OfThisRelease()) {
    const std::string bytes = checkpoint.ReadRaw(2 * P0SlotSize(run));
    stopped = DecodeOldestBundleRecord(bytes, NetFile(run, kP0Net), kBundleBatchRecords);
    oldest = stopped.has_value();
    if (!stopped) {
      if (auto found = TakeUpEarlierCheckpoint(run, checkpoint, bytes, {{kEarlierSlotMagic, {P0SlotSize(run)}}},
                                               P0SlotSizeFor(0)))
        stopped = DecodeCheckpointRecord(found->second.payload);
    }
  }
  if (!stopped) return;
  // Once settled the checkpoint goes: settled again after network1 has
  // taken P0.NET, a finished batch would look unlanded and be undone.
  if (SettleUnlistedBaseBatch(run, checkpoint.Path(), *stopped, oldest) ||
      SettleCheckpoint(run.dos, *stopped, BundlePolicyOf(run)))
    checkpoint.Remove();
}

void BundleMail(Run& run) {
  SettleStoppedBundle(run);
  Bundle b(run);
  if (run.dos.FileSize(b.PositionsPath())) {
    DosFile f(run.dos, b.PositionsPath(), OpenMode::kReadWrite);
    b.positions = DecodeScanPositions(ReadWhole(f)).value_or(ScanPositions{});
  }
  b.p0.Open(run.dos, NetFile(run, kP0Net));
  if (run.wwiv5) SeedLastPostDate(b);
  for (int a = 1; a <= run.AreaCount(); ++a) ScanArea(b, a);
  if (b.positionsChanged) {
    // Replaced whole, as a batch of its own: a stop leaves the positions
    // before it, from which a scan only finds more to check, or the next
    // run puts the new ones in place.
    b.batch.Replace(b.PositionsPath(), run.host.dataDir + kNewPositionsFile, EncodeScanPositions(b.positions));
    b.writer.Land(b.batch, {}, {});
  }

  if (run.totals.mailSent != 0) {
    RunLog(run, "Mail Sent:" + SignedDecimal(run.totals.mailSent));
    RunLog(run, " ");
  }
  PrintLine(run.dos, ConsoleNumber(run.totals.mailSent) + "mail sent.");
  // Packets that a failed or killed run left in P0.NET go too.
  const bool packets = run.totals.mailSent != 0 || b.p0.LandedSize() != 0;
  b.p0.Close();
  b.checkpoint.Remove();
  if (packets) RunNetworkStep(run, "network1");
}

void ReplaceScanPositions(Run& run, const ScanPositions& positions) {
  CheckpointFile checkpoint(run.dos, NetFile(run, kP0Chk), P0SlotSize(run));
  BatchWriter writer(checkpoint);
  Batch batch;
  batch.Replace(run.host.dataDir + kPositionsFile, run.host.dataDir + kNewPositionsFile, EncodeScanPositions(positions));
  writer.Land(batch, {}, {});
  checkpoint.Remove();
}

}  // namespace kelp
