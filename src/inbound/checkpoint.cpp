// The walk's checkpoint file.
#include "inbound/checkpoint.h"

#include <algorithm>
#include <cstring>

#include "formats/bytes.h"

namespace kelp {
namespace {

// Saves the state of a walk over LOCAL.NET to LOCAL.CHK and finds the newest usable state again.
// Encode and Decode must handle the payload fields in the same order. CheckpointWriter alternates
// between two slots, so a write that breaks off spoils at most one. LoadCheckpoint takes the valid
// slot with the higher sequence number and accepts it only if the packet file still matches.
// CutBackToMark shortens a grown file to a recorded size.
constexpr uint32_t kMagic = 0x4B48434B;  // "KCHK"
constexpr size_t kSlotHeader = 16;
constexpr size_t kHeadHashBytes = 4096;
constexpr size_t kMaxPath = 512;

// Beside its path, a mark needs a 4-byte length and a 16-byte FileMark, which the 24 covers. The
// area count changes this size and so moves the second slot.
size_t SlotSize(const Run& run) {
  return kSlotHeader + 512 + kMaxCheckpointMarks * (kMaxPath + 24) + 4 * (static_cast<size_t>(run.AreaCount()) + 1);
}

std::string CheckpointPath(const Run& run) { return run.host.netDir + "LOCAL.CHK"; }

struct Writer {
  std::string b;
  void U32(uint32_t v) {
    const size_t at = b.size();
    b.resize(at + 4);
    PutU32(reinterpret_cast<uint8_t*>(b.data()) + at, v);
  }
  void I64(int64_t v) {
    U32(static_cast<uint32_t>(static_cast<uint64_t>(v)));
    U32(static_cast<uint32_t>(static_cast<uint64_t>(v) >> 32));
  }
  void Mark(const FileMark& m) {
    I64(m.size);
    I64(m.growth);
  }
};

struct Reader {
  const uint8_t* p;
  size_t left;
  bool ok = true;
  // A short read clears ok, returns 0 and consumes nothing, so callers can read several fields and
  // test ok once before they rely on them.
  uint32_t U32() {
    if (left < 4) {
      ok = false;
      return 0;
    }
    uint32_t v = GetU32(p);
    p += 4;
    left -= 4;
    return v;
  }
  int64_t I64() {
    uint64_t lo = U32();
    uint64_t hi = U32();
    return static_cast<int64_t>(lo | (hi << 32));
  }
  FileMark Mark() {
    FileMark m;
    m.size = I64();
    m.growth = I64();
    return m;
  }
};

void Encode(const Checkpoint& cp, std::string& out) {
  // Takes over the caller's buffer and appends to it, so the space for the slot header stays in
  // front.
  Writer w{std::move(out)};
  w.I64(cp.walkPos);
  w.U32(static_cast<uint32_t>(cp.phase));
  w.I64(static_cast<int64_t>(cp.headHash));
  w.I64(cp.lastPacketPos);
  w.I64(static_cast<int64_t>(cp.lastHeaderHash));
  w.U32(static_cast<uint32_t>(cp.marks.size()));
  for (const auto& [path, mark] : cp.marks) {
    std::string p = path.substr(0, kMaxPath);
    w.U32(static_cast<uint32_t>(p.size()));
    w.b += p;
    w.Mark(mark);
  }
  for (int32_t v : {cp.totals.imported, cp.totals.mailSent, cp.totals.redistributed, cp.totals.routed,
                    cp.totals.emailsReceived, cp.totals.postsReceived, cp.statsPosts, cp.statsEmails})
    w.U32(static_cast<uint32_t>(v));
  w.b.append(reinterpret_cast<const char*>(cp.statsBefore.data()), cp.statsBefore.size());
  w.I64(cp.logSizeBefore);
  w.U32(static_cast<uint32_t>(cp.received.size()));
  const size_t at = w.b.size();
  w.b.resize(at + 4 * cp.received.size());
  auto* p = reinterpret_cast<uint8_t*>(w.b.data()) + at;
  for (int32_t v : cp.received) {
    PutU32(p, static_cast<uint32_t>(v));
    p += 4;
  }
  out = std::move(w.b);
}

std::optional<Checkpoint> Decode(const uint8_t* p, size_t n) {
  Reader r{p, n};
  Checkpoint cp;
  cp.walkPos = r.I64();
  cp.phase = static_cast<WalkPhase>(r.U32());
  cp.headHash = static_cast<uint64_t>(r.I64());
  cp.lastPacketPos = r.I64();
  cp.lastHeaderHash = static_cast<uint64_t>(r.I64());
  uint32_t markCount = r.U32();
  if (!r.ok || markCount > kMaxCheckpointMarks) return std::nullopt;
  for (uint32_t i = 0; i < markCount; ++i) {
    uint32_t len = r.U32();
    if (!r.ok || len > r.left || len > kMaxPath) return std::nullopt;
    std::string path(reinterpret_cast<const char*>(r.p), len);
    r.p += len;
    r.left -= len;
    FileMark m = r.Mark();
    cp.marks.emplace_back(std::move(path), m);
  }
  int32_t* fields[] = {&cp.totals.imported, &cp.totals.mailSent, &cp.totals.redistributed, &cp.totals.routed,
                       &cp.totals.emailsReceived, &cp.totals.postsReceived, &cp.statsPosts, &cp.statsEmails};
  for (int32_t* f : fields) *f = static_cast<int32_t>(r.U32());
  if (r.left < cp.statsBefore.size()) return std::nullopt;
  std::memcpy(cp.statsBefore.data(), r.p, cp.statsBefore.size());
  r.p += cp.statsBefore.size();
  r.left -= cp.statsBefore.size();
  cp.logSizeBefore = r.I64();
  uint32_t count = r.U32();
  // Checked before the resize, so a damaged count cannot ask for more elements than the remaining
  // bytes hold: with 40 bytes left, 10 passes and 11 fails.
  if (!r.ok || count > r.left / 4) return std::nullopt;
  cp.received.resize(count);
  for (auto& v : cp.received) v = static_cast<int32_t>(r.U32());
  if (!r.ok || cp.walkPos < 1 || static_cast<uint32_t>(cp.phase) > 4) return std::nullopt;
  return cp;
}

}  // namespace

// Stored sums and fingerprints come from this hash, so a change to its results makes existing
// checkpoint and scan position files fail their checks.
uint64_t HashBytes(const void* data, size_t n, uint64_t h) {
  // Eight bytes a step: the checkpoint is hashed once per packet.
  const auto* p = static_cast<const uint8_t*>(data);
  auto mix = [&h](uint64_t w) {
    h = (h ^ w) * 0x9E3779B97F4A7C15ull;
    h ^= h >> 29;
  };
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w = 0;
    for (int b = 7; b >= 0; --b) w = (w << 8) | p[i + static_cast<size_t>(b)];
    mix(w);
  }
  uint64_t tail = 0;
  for (size_t b = 0; i + b < n; ++b) tail |= static_cast<uint64_t>(p[i + b]) << (8 * b);
  // The last 0 to 7 bytes fill at most the low 56 bits, leaving the top byte for the length modulo
  // 256. Three zero bytes and four zero bytes thus mix in different values.
  mix(tail ^ (static_cast<uint64_t>(n) << 56));
  return h;
}

uint64_t LocalHeadHash(DosFile& local, int64_t walkPos) {
  // Covers the walked bytes up to 4096: walkPos 101 hashes 100 bytes, walkPos 5001 hashes 4096. At
  // walkPos 1 nothing is read.
  size_t n = static_cast<size_t>(std::min<int64_t>(walkPos - 1, kHeadHashBytes));
  std::string bytes(n, '\0');
  size_t got = n ? local.ReadDirect(1, bytes.data(), n) : 0;
  return HashBytes(bytes.data(), got) ^ n;
}

std::optional<Checkpoint> LoadCheckpoint(Run& run, DosFile& local) {
  std::optional<int64_t> size = run.dos.FileSize(CheckpointPath(run));
  if (!size || *size == 0) return std::nullopt;
  DosFile f(run.dos, CheckpointPath(run), OpenMode::kReadWrite);
  std::string bytes(static_cast<size_t>(std::min<int64_t>(*size, 2 * static_cast<int64_t>(SlotSize(run)))), '\0');
  bytes.resize(f.ReadAt(1, bytes.data(), bytes.size()));

  std::optional<Checkpoint> best;
  uint32_t bestSeq = 0;
  for (size_t off : {size_t{0}, SlotSize(run)}) {
    if (off + kSlotHeader > bytes.size()) continue;
    const auto* h = reinterpret_cast<const uint8_t*>(bytes.data()) + off;
    uint32_t seq = GetU32(h + 4), len = GetU32(h + 8), sum = GetU32(h + 12);
    if (GetU32(h) != kMagic || len > bytes.size() - off - kSlotHeader) continue;
    if (static_cast<uint32_t>(HashBytes(h + kSlotHeader, len)) != sum) continue;
    std::optional<Checkpoint> cp = Decode(h + kSlotHeader, len);
    // With sequences 6 and 7 both valid, 7 wins; if 7 fails its sum or does not decode, 6 is still
    // used.
    if (cp && (!best || seq > bestSeq)) {
      best = cp;
      best->seq = seq;
      bestSeq = seq;
    }
  }
  if (!best) return std::nullopt;

  // It must be this LOCAL.NET's: the walked part is still there, unchanged.
  Checkpoint& cp = *best;
  if (cp.received.size() != run.areas.size()) return std::nullopt;
  if (local.Size() < cp.walkPos - 1) return std::nullopt;
  if (LocalHeadHash(local, cp.walkPos) != cp.headHash) return std::nullopt;
  // The head hash reaches no further than the first 4096 bytes, so the header of the last packet
  // is compared as well. Position 0 skips this check.
  if (cp.lastPacketPos != 0) {
    uint8_t header[24];
    if (local.ReadAt(cp.lastPacketPos, header, sizeof header) != sizeof header) return std::nullopt;
    if (HashBytes(header, sizeof header) != cp.lastHeaderHash) return std::nullopt;
  }
  return best;
}

void CheckpointWriter::Open() {
  if (!file_.is_open()) file_ = DosFile(run_.dos, CheckpointPath(run_), OpenMode::kReadWrite);
}

void CheckpointWriter::Write(const Checkpoint& cp) {
  Open();
  // The slot header goes first in the same buffer, so one write lands it all.
  buf_.assign(kSlotHeader, '\0');
  Encode(cp, buf_);
  const size_t len = buf_.size() - kSlotHeader;
  auto* h = reinterpret_cast<uint8_t*>(buf_.data());
  ++seq_;
  PutU32(h, kMagic);
  PutU32(h + 4, seq_);
  PutU32(h + 8, static_cast<uint32_t>(len));
  PutU32(h + 12, static_cast<uint32_t>(HashBytes(h + kSlotHeader, len)));
  // Odd sequences go to the second slot, even ones to the first: 7 writes at 1 + SlotSize, then 8
  // writes at 1 and leaves 7's slot intact.
  file_.WriteAt(1 + static_cast<int64_t>(seq_ % 2) * static_cast<int64_t>(SlotSize(run_)), buf_);
}

void CheckpointWriter::Remove() {
  file_.Close();
  if (run_.dos.FileSize(CheckpointPath(run_))) run_.dos.Delete(CheckpointPath(run_));
}

// Leaves the file alone if the mark's size is negative, if the file is missing or not longer, or
// if it grew by more than a non-negative growth allows. With size 1000 and growth 200, a file of
// 1150 bytes is cut to 1000, while one of 1300 stays.
void CutBackToMark(Dos& dos, const std::string& path, const FileMark& mark) {
  if (mark.size < 0) return;
  std::optional<int64_t> size = dos.FileSize(path);
  if (!size || *size <= mark.size) return;
  if (mark.growth >= 0 && *size - mark.size > mark.growth) return;
  DosFile f(dos, path, OpenMode::kReadWrite);
  f.Truncate(mark.size);
}

}  // namespace kelp
