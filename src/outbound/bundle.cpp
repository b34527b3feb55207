// BundleMail: the outbound scan of every area of the table, one packet per
// new message into P0.NET.
//
// Order of effects (the files after a normal run are as if each record were
// marked first and its packet appended next):
//  1. the packets of a batch of new records are composed in memory, with
//     the records' marks (the sent bit, forwardedMark for e-mail);
//  2. P0.CHK records the batch: P0.NET's size before and after it, and each
//     record's flags before and after;
//  3. the packets are appended to P0.NET, then the records are written;
//  4. a run that finds P0.CHK with a batch finishes it if P0.NET holds the
//     whole batch (the marks are written again) or undoes it (P0.NET cut
//     back, the records' flags restored); so no record is left marked
//     without its packet and no packet is left for an unmarked record, and
//     a kill sends nothing twice.
// A batch's bodies are read, and the batch before lands, while the next
// one is composed; batches land one at a time, in order.
#include "outbound/bundle.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "run/net_clock.h"
#include "formats/numbers.h"
#include "run/run_log.h"
#include "formats/bytes.h"
#include "formats/message_base.h"
#include "formats/node_list.h"
#include "formats/packet_file.h"
#include "netprog/run_command_line.h"
#include "outbound/compose.h"
#include "platform/worker_pool.h"

namespace kelp {
namespace {

struct AreaPlan {
  uint16_t mainType = 0;
  bool sends = false;  // an area with no list file sends nothing
  std::vector<int16_t> nodes;
};

AreaPlan PlanArea(Run& run, int a) {
  AreaPlan plan;
  if (a == 1) {
    plan.mainType = kEmail;
    plan.sends = true;
    return plan;
  }
  const std::string subtype = PlainDecimal(run.areas[static_cast<size_t>(a)].subtype);
  const struct {
    const char* prefix;
    uint16_t type;
  } lists[] = {{"N", kPost}, {"NN", kPrePost}};
  for (const auto& l : lists) {
    std::string path = run.host.netDir + l.prefix + subtype + ".NET";
    std::optional<int64_t> size = run.dos.FileSize(path);
    if (size && *size != 0) {
      plan.mainType = l.type;
      plan.sends = true;
      // Our own node would get the post back in local.net.
      std::vector<int16_t> more = UsableNodes(ReadNodeListFile(run.dos, path), run.host.netNode, run.host.netNode);
      plan.nodes.insert(plan.nodes.end(), more.begin(), more.end());
    } else if (size) {
      run.dos.Delete(path);
    }
  }
  if (plan.nodes.size() > std::numeric_limits<uint16_t>::max())
    plan.nodes.resize(std::numeric_limits<uint16_t>::max());
  return plan;
}

// Where a record's two marks lie (see message_record.h).
constexpr size_t kForwardedMarkOffset = 124;
constexpr size_t kSentFlagsOffset = 165;

// The record number of the last record that carries the sent bit; 0 when
// none does. Only the records after it are read again.
int64_t LastHandled(MessageBase& base, uint16_t bit) {
  // Read backwards in growing chunks: a base whose last record carries the
  // bit costs one small read, one with none a pass over its records.
  constexpr int64_t kRecord = static_cast<int64_t>(kMessageRecordSize);
  std::string chunk;
  int64_t step = 16;
  for (int64_t hi = RecordCount(base); hi >= 1; hi -= step, step = std::min<int64_t>(step * 2, 4096)) {
    const int64_t lo = std::max<int64_t>(1, hi - step + 1);
    chunk.resize(static_cast<size_t>((hi - lo + 1) * kRecord));
    if (base.dat.ReadAt((lo - 1) * kRecord + 1, chunk.data(), chunk.size()) != chunk.size())
      throw DosError(DosCode::kInputPastEndOfFile, "read record", base.basePath + ".dat");
    const auto* bytes = reinterpret_cast<const uint8_t*>(chunk.data());
    for (int64_t r = hi; r >= lo; --r)
      if (GetU16(bytes + (r - lo) * kRecord + kSentFlagsOffset) & bit) return r;
  }
  return 0;
}

// The records and packets of a batch in flight.
struct Batch {
  // The area's .dat, for the marks, and its .bin, for the bodies: files of
  // the batch's own, as the next batch may read the same area meanwhile.
  std::shared_ptr<DosFile> records, texts;
  std::string basePath;
  int64_t p0Before = 0;
  ByteBuffer packets;
  int64_t firstRecord = 0;
  // The records as read and as they are to be written (only the sent bit
  // and forwardedMark differ), 181 bytes each.
  std::string before, after;
  // Bodies still to be read from the .bin into the packets: where each
  // lies there, and where it goes in `packets`.
  struct BodyRead {
    int64_t binPos;
    size_t at;
    size_t n;
  };
  std::vector<BodyRead> bodies;
  size_t Count() const { return before.size() / kMessageRecordSize; }
  int32_t sent = 0;
};


constexpr uint32_t kBatchMagic = 0x4B304843;  // "CH0K"
constexpr size_t kBatchRecords = 1024;
constexpr size_t kBatchBytes = size_t{2} << 20;

std::string EncodeBatchMark(int64_t p0Before, int64_t p0After, const std::string& basePath, const Batch& b) {
  std::string out(32 + basePath.size() + 8 * b.Count(), '\0');
  auto* p = reinterpret_cast<uint8_t*>(out.data());
  PutU32(p, kBatchMagic);
  PutU32(p + 8, static_cast<uint32_t>(b.Count()));
  PutU32(p + 12, static_cast<uint32_t>(basePath.size()));
  PutU32(p + 16, static_cast<uint32_t>(p0Before));
  PutU32(p + 20, static_cast<uint32_t>(static_cast<uint64_t>(p0Before) >> 32));
  PutU32(p + 24, static_cast<uint32_t>(p0After));
  PutU32(p + 28, static_cast<uint32_t>(static_cast<uint64_t>(p0After) >> 32));
  std::memcpy(p + 32, basePath.data(), basePath.size());
  uint8_t* m = p + 32 + basePath.size();
  const auto* before = reinterpret_cast<const uint8_t*>(b.before.data());
  const auto* after = reinterpret_cast<const uint8_t*>(b.after.data());
  for (size_t i = 0; i < b.Count(); ++i, m += 8) {
    const size_t at = i * kMessageRecordSize;
    PutU16(m, GetU16(before + at + kSentFlagsOffset));
    PutU16(m + 2, GetU16(before + at + kForwardedMarkOffset));
    PutU16(m + 4, GetU16(after + at + kSentFlagsOffset));
    PutU16(m + 6, GetU16(after + at + kForwardedMarkOffset));
  }
  // The first record's number and a checksum of the rest close the header.
  PutU32(p + 4, static_cast<uint32_t>(b.firstRecord));
  uint32_t sum = 2166136261u;
  for (size_t i = 4; i < out.size(); ++i) sum = (sum ^ static_cast<uint8_t>(out[i])) * 16777619u;
  out.resize(out.size() + 4);
  PutU32(reinterpret_cast<uint8_t*>(out.data()) + out.size() - 4, sum);
  return out;
}

// Sets the two flags of records first.. to the given values.
void WriteFlags(Dos& dos, const std::string& basePath, int64_t first, const std::vector<std::pair<uint16_t, uint16_t>>& flags) {
  MessageBase base = OpenMessageBase(dos, basePath);
  for (size_t i = 0; i < flags.size(); ++i) {
    const int64_t r = first + static_cast<int64_t>(i);
    if (r > RecordCount(base)) break;
    MessageRecord rec = ReadRecord(base, r);
    rec.sentFlags = flags[i].first;
    rec.forwardedMark = flags[i].second;
    WriteRecord(base, r, rec);
  }
}

// Finishes or undoes the batch that a stopped run left in P0.CHK.
void SettleStoppedBatch(Run& run, DosFile& p0, DosFile& mark) {
  const int64_t size = mark.Size();
  if (size < 36) return;
  std::string bytes(static_cast<size_t>(size), '\0');
  bytes.resize(mark.ReadAt(1, bytes.data(), bytes.size()));
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  if (bytes.size() < 36 || GetU32(p) != kBatchMagic) return;
  const uint32_t count = GetU32(p + 8), pathLen = GetU32(p + 12);
  const size_t total = 32 + size_t{pathLen} + 8 * size_t{count} + 4;
  if (count > kBatchRecords || pathLen > 4096 || total > bytes.size()) return;
  uint32_t sum = 2166136261u;
  for (size_t i = 4; i < total - 4; ++i) sum = (sum ^ p[i]) * 16777619u;
  if (GetU32(p + total - 4) != sum) return;  // torn: the batch never began
  const int64_t first = GetU32(p + 4);
  const int64_t p0Before = static_cast<int64_t>(GetU32(p + 16)) | (static_cast<int64_t>(GetU32(p + 20)) << 32);
  const int64_t p0After = static_cast<int64_t>(GetU32(p + 24)) | (static_cast<int64_t>(GetU32(p + 28)) << 32);
  const std::string basePath(bytes.data() + 32, pathLen);
  const bool landed = p0.Size() >= p0After;
  std::vector<std::pair<uint16_t, uint16_t>> flags;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* m = p + 32 + pathLen + 8 * i;
    flags.emplace_back(landed ? GetU16(m + 4) : GetU16(m), landed ? GetU16(m + 6) : GetU16(m + 2));
  }
  if (!landed && p0.Size() > p0Before) p0.Truncate(p0Before);
  WriteFlags(run.dos, basePath, first, flags);
  mark.Truncate(0);
}

// Lands a batch: P0.CHK first, then the packets, then the records.
void LandBatch(DosFile& p0, DosFile& mark, Batch& b) {
  if (b.before.empty()) return;
  DosFile& records = *b.records;
  const int64_t p0After = b.p0Before + static_cast<int64_t>(b.packets.size());
  mark.WriteAt(1, EncodeBatchMark(b.p0Before, p0After, b.basePath, b));
  const int64_t recordPos = (b.firstRecord - 1) * static_cast<int64_t>(kMessageRecordSize) + 1;
  try {
    if (!b.packets.empty()) p0.WriteAt(b.p0Before + 1, b.packets);
    records.WriteAt(recordPos, b.after);
  } catch (const DosError&) {
    // Undo what landed; what cannot be undone now the next run settles.
    try {
      p0.Truncate(b.p0Before);
      records.WriteAt(recordPos, b.before);
      mark.Truncate(0);
    } catch (const DosError&) {
      // The first error is the one reported.
    }
    throw;
  }
  mark.Truncate(0);
  // The next batch reuses the room. The files stay with it: they are
  // closed on the thread that opened them.
  ByteBuffer room = std::move(b.packets);
  std::string before = std::move(b.before), after = std::move(b.after);
  std::shared_ptr<DosFile> recordsFile = std::move(b.records), textsFile = std::move(b.texts);
  room.Clear();
  before.clear();
  after.clear();
  b = Batch{};
  b.packets = std::move(room);
  b.before = std::move(before);
  b.after = std::move(after);
  b.records = std::move(recordsFile);
  b.texts = std::move(textsFile);
}

// Reads the batch's bodies straight into its packets, one read for each run
// of bodies that follow each other in the .bin (new messages' bodies mostly
// do).
void ReadBodies(Batch& b) {
  std::vector<std::pair<char*, size_t>> pieces;
  for (size_t i = 0; i < b.bodies.size();) {
    const int64_t start = b.bodies[i].binPos;
    int64_t end = start;
    size_t total = 0;
    pieces.clear();
    for (; i < b.bodies.size() && b.bodies[i].binPos == end; ++i) {
      pieces.emplace_back(b.packets.data() + b.bodies[i].at, b.bodies[i].n);
      end += static_cast<int64_t>(b.bodies[i].n);
      total += b.bodies[i].n;
    }
    if (b.texts->ReadScatter(start, pieces) != total)
      throw DosError(DosCode::kInputPastEndOfFile, "read body", b.basePath + ".bin");
  }
  b.bodies.clear();
}

// An area's console line and log lines, held back until its batches have
// landed: they come out in the order of the areas, and never for packets
// that did not land.
struct AreaReport {
  std::string console;  // "BASE -->nn "
  std::vector<std::string> log;
  std::string basePath;
  int32_t count = 0;
  uint64_t lastBatch = 0;  // the number of the area's last batch (0: none before it)
};

void Emit(Run& run, const AreaReport& r) {
  run.dos.Print(r.console);
  for (const std::string& line : r.log) RunLog(run, line);
  PrintLine(run.dos, ConsoleNumber(r.count) + "sent.");
  if (r.count != 0) RunLog(run, r.basePath + SignedDecimal(r.count));
}

}  // namespace

void BundleMail(Run& run) {
  const uint16_t bit = run.IsLink() ? kSentWwivLink : kSentWwivNet;
  DosFile p0(run.dos, run.host.netDir + "P0.NET", OpenMode::kReadWrite);
  DosFile mark(run.dos, run.host.netDir + "P0.CHK", OpenMode::kReadWrite);
  SettleStoppedBatch(run, p0, mark);
  size_t batchRecords = kBatchRecords;
  if (std::optional<std::string> v = run.dos.GetEnv("KELP_BATCH")) {
    const int n = std::atoi(v->c_str());
    if (n > 0) batchRecords = std::min(static_cast<size_t>(n), kBatchRecords);
  }

  // Three batches take turns: one is composed, the one before has its
  // bodies read, the one before that lands. Each keeps its room for the
  // whole run. Batches are numbered from 1 in the order they are composed.
  Batch batch, reading, landing;
  // Room for a whole batch at once: room grown step by step leaves each
  // step's memory behind in the heap.
  for (Batch* b : {&batch, &reading, &landing}) {
    b->packets.Reserve(kBatchBytes + 64 * 1024);
    b->before.reserve(batchRecords * kMessageRecordSize);
    b->after.reserve(batchRecords * kMessageRecordSize);
  }
  struct Stage {
    bool busy = false;
    uint64_t number = 0;
    int32_t sent = 0;
    std::string base;  // BaseKey
  } readStage, landStage;
  uint64_t composed = 0, landed = 0;
  int64_t p0End = p0.Size();
  std::vector<AreaReport> waiting;
  std::string head;
  MessageRecord rec;  // decoded into again for each record
  // Where the platform allows threads, each stage has one of its own.
  JobThread reader(run.dos.Parallelism() > 1), lander(run.dos.Parallelism() > 1);
  // Waits for the batch landing; counts it, and reports the areas whose
  // batches have all landed.
  auto settle = [&] {
    lander.Wait();
    if (landStage.busy) {
      run.totals.mailSent += landStage.sent;
      landed = landStage.number;
      landStage = Stage{};
    }
    size_t done = 0;
    while (done < waiting.size() && waiting[done].lastBatch <= landed) Emit(run, waiting[done++]);
    waiting.erase(waiting.begin(), waiting.begin() + static_cast<std::ptrdiff_t>(done));
  };
  // Waits for the bodies being read, then sends that batch on to land once
  // the one before has.
  auto passOnReading = [&] {
    if (!readStage.busy) return;
    try {
      reader.Wait();
    } catch (...) {
      lander.Wait();  // the earlier batch's error comes first
      throw;
    }
    settle();
    std::swap(reading, landing);
    landStage = std::move(readStage);
    readStage = Stage{};
    lander.Start([&p0, &mark, &landing] { LandBatch(p0, mark, landing); });
  };
  auto handOff = [&] {
    if (batch.before.empty()) return;
    passOnReading();
    std::swap(batch, reading);
    p0End += static_cast<int64_t>(reading.packets.size());
    readStage = Stage{true, ++composed, reading.sent, BaseKey(reading.basePath)};
    reader.Start([&reading] { ReadBodies(reading); });
  };
  auto drain = [&] {
    passOnReading();
    settle();
  };

  for (int a = 1; a <= run.AreaCount(); ++a) {
    const AreaEntry& area = run.areas[static_cast<size_t>(a)];
    AreaReport report;
    report.console = area.basePath + " -->" + ConsoleNumber(area.subtype) + " ";
    report.basePath = area.basePath;
    AreaPlan plan = PlanArea(run, a);
    // An area that names the base of a batch in flight reads its records
    // once their marks are there.
    const std::string key = BaseKey(area.basePath);
    if ((readStage.busy && readStage.base == key) || (landStage.busy && landStage.base == key)) drain();
    MessageBase base = OpenMessageBase(run.dos, area.basePath);
    base.dat.EnableReadAhead(256 * 1024);
    auto records = std::make_shared<DosFile>(run.dos, area.basePath + ".dat", OpenMode::kReadWrite);
    auto texts = std::make_shared<DosFile>(run.dos, area.basePath + ".bin", OpenMode::kReadWrite);

    const int64_t last = RecordCount(base);
    for (int64_t r = LastHandled(base, bit) + 1; r <= last; ++r) {
      if (batch.Count() >= batchRecords || batch.packets.size() >= kBatchBytes) handOff();
      uint8_t raw[kMessageRecordSize];
      if (base.dat.ReadAt((r - 1) * static_cast<int64_t>(kMessageRecordSize) + 1, raw, sizeof raw) != sizeof raw)
        throw DosError(DosCode::kInputPastEndOfFile, "read record", area.basePath + ".dat");
      DecodeMessageRecordInto(raw, rec);
      const uint16_t forwardedBefore = rec.forwardedMark;
      rec.sentFlags = static_cast<uint16_t>(rec.sentFlags | bit);
      if (batch.before.empty()) {
        batch.firstRecord = r;
        batch.p0Before = p0End;
        batch.records = records;
        batch.texts = texts;
        batch.basePath = area.basePath;
      }
      bool send = forwardedBefore == 0 && plan.sends;
      NetHeader h;
      if (send && plan.mainType == kEmail) {
        if (run.IsLink() ? rec.destSystem >= 0 : rec.destSystem < 10000) {
          send = false;
        } else {
          h.toSystem = static_cast<int16_t>(run.IsLink() ? -rec.destSystem : rec.destSystem - 10000);
          h.toUser = static_cast<int16_t>(rec.addresseeUser);
          rec.forwardedMark = 1;
        }
      }
      if (send && !BodyInside(base, rec)) {
        // Bytes that are not the message must not go into the network.
        report.log.push_back("No body for message " + PlainDecimal(r) + " of " + area.basePath + "; not sent");
        send = false;
      }
      if (send) {
        h.fromSystem = run.host.netNode;
        h.fromUser = rec.originSystem == run.host.localSystem ? static_cast<int16_t>(rec.authorUser) : 2;
        h.mainType = plan.mainType;
        h.minorType = static_cast<uint16_t>(area.subtype);
        h.listLength = static_cast<uint16_t>(plan.nodes.size());
        h.date = static_cast<uint32_t>(NetClock(run.dos));
        h.method = 0;
        // The packet is composed in place at the end of the batch: header
        // and list, head, then the body read straight from the .bin.
        ComposeHeadInto(run, rec, head);
        const size_t bodyLen = static_cast<size_t>(rec.textLen);
        const size_t listBytes = 2 * plan.nodes.size();
        auto* p = reinterpret_cast<uint8_t*>(batch.packets.Grow(kNetHeaderSize + listBytes + head.size() + bodyLen));
        h.textLength = static_cast<uint32_t>(head.size() + bodyLen);
        EncodeNetHeader(h, p);
        for (size_t i = 0; i < plan.nodes.size(); ++i) PutI16(p + kNetHeaderSize + 2 * i, plan.nodes[i]);
        std::memcpy(p + kNetHeaderSize + listBytes, head.data(), head.size());
        if (bodyLen != 0)
          batch.bodies.push_back(Batch::BodyRead{rec.textPos,
                                                 static_cast<size_t>(p - reinterpret_cast<uint8_t*>(batch.packets.data())) +
                                                     kNetHeaderSize + listBytes + head.size(),
                                                 bodyLen});
        ++batch.sent;
        ++report.count;
      }
      batch.before.append(reinterpret_cast<const char*>(raw), sizeof raw);
      PutU16(raw + kSentFlagsOffset, rec.sentFlags);
      PutU16(raw + kForwardedMarkOffset, rec.forwardedMark);
      batch.after.append(reinterpret_cast<const char*>(raw), sizeof raw);
    }
    handOff();
    report.lastBatch = composed;
    waiting.push_back(std::move(report));
  }
  drain();

  if (run.totals.mailSent != 0) {
    RunLog(run, "Mail Sent:" + SignedDecimal(run.totals.mailSent));
    RunLog(run, " ");
  }
  PrintLine(run.dos, ConsoleNumber(run.totals.mailSent) + "mail sent.");
  p0.Close();
  mark.Close();
  run.dos.Delete(run.host.netDir + "P0.CHK");
  if (run.totals.mailSent != 0) RunCommandLine(run.dos, "network1");
}

}  // namespace kelp
