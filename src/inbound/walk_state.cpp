// The walk's state codec and LOCAL.CHK.
#include "inbound/walk_state.h"

#include <algorithm>
#include <cstring>

#include "formats/bytes.h"
#include "formats/net_header.h"

namespace kelp {
namespace {

constexpr size_t kMaxPath = 512;

size_t SlotSize(const Run& run) {
  // A state (twice) and the marks of the largest batch.
  const size_t state = 512 + 4 * (static_cast<size_t>(run.AreaCount()) + 1);
  return kCheckpointSlotHeader + 64 + 2 * state + kMaxWalkFiles * (kMaxPath + 48);
}

}  // namespace

void EncodeWalkState(const WalkState& s, std::string& out) {
  ByteWriter w{out};
  w.I64(s.walkPos);
  w.U32(static_cast<uint32_t>(s.phase));
  w.I64(static_cast<int64_t>(s.headHash));
  w.I64(s.lastPacketPos);
  w.I64(static_cast<int64_t>(s.lastHeaderHash));
  for (int32_t v : {s.totals.imported, s.totals.mailSent, s.totals.redistributed, s.totals.routed,
                    s.totals.emailsReceived, s.totals.postsReceived, s.statsPosts, s.statsEmails})
    w.U32(static_cast<uint32_t>(v));
  out.append(reinterpret_cast<const char*>(s.statsBefore.data()), s.statsBefore.size());
  w.I64(s.logSizeBefore);
  w.U32(static_cast<uint32_t>(s.received.size()));
  const size_t at = out.size();
  out.resize(at + 4 * s.received.size());
  auto* p = reinterpret_cast<uint8_t*>(out.data()) + at;
  for (int32_t v : s.received) {
    PutU32(p, static_cast<uint32_t>(v));
    p += 4;
  }
}

std::optional<WalkState> DecodeWalkState(std::string_view bytes) {
  ByteReader r{bytes};
  WalkState s;
  s.walkPos = r.I64();
  s.phase = static_cast<WalkPhase>(r.U32());
  s.headHash = static_cast<uint64_t>(r.I64());
  s.lastPacketPos = r.I64();
  s.lastHeaderHash = static_cast<uint64_t>(r.I64());
  int32_t* fields[] = {&s.totals.imported, &s.totals.mailSent, &s.totals.redistributed, &s.totals.routed,
                       &s.totals.emailsReceived, &s.totals.postsReceived, &s.statsPosts, &s.statsEmails};
  for (int32_t* f : fields) *f = static_cast<int32_t>(r.U32());
  if (!r.ok || r.rest.size() < s.statsBefore.size()) return std::nullopt;
  std::memcpy(s.statsBefore.data(), r.rest.data(), s.statsBefore.size());
  r.rest.remove_prefix(s.statsBefore.size());
  s.logSizeBefore = r.I64();
  const uint32_t count = r.Count(4);
  s.received.resize(count);
  for (auto& v : s.received) v = static_cast<int32_t>(r.U32());
  if (!r.ok || !r.rest.empty() || s.walkPos < 1 || static_cast<uint32_t>(s.phase) > 4) return std::nullopt;
  return s;
}

uint64_t LocalHeadHash(DosFile& local, int64_t walkPos) {
  const auto n = static_cast<size_t>(std::min<int64_t>(walkPos - 1, kHeadHashBytes));
  std::string bytes(n, '\0');
  const size_t got = n ? local.ReadAt(1, bytes.data(), n) : 0;
  return HashBytes(bytes.data(), got) ^ n;
}

WalkCheckpoint::WalkCheckpoint(Run& run) : run_(run), file_(run.dos, run.host.netDir + "LOCAL.CHK", SlotSize(run)) {}

std::optional<WalkState> WalkCheckpoint::Resume(DosFile& local) {
  std::optional<CheckpointRecord> r = file_.Load();
  if (!r) return std::nullopt;
  // A batch left half-written is finished or undone whatever LOCAL.NET is
  // now: its files must not keep half a packet or half a message.
  std::optional<WalkState> s = DecodeWalkState(SettleCheckpoint(run_.dos, *r));
  if (!s) return std::nullopt;
  // It must be this LOCAL.NET's: the walked part is still there, unchanged.
  if (s->received.size() != run_.areas.size()) return std::nullopt;
  if (local.Size() < s->walkPos - 1) return std::nullopt;
  if (LocalHeadHash(local, s->walkPos) != s->headHash) return std::nullopt;
  if (s->lastPacketPos != 0) {
    uint8_t header[kNetHeaderSize];
    if (local.ReadAt(s->lastPacketPos, header, sizeof header) != sizeof header) return std::nullopt;
    if (HashBytes(header, sizeof header) != s->lastHeaderHash) return std::nullopt;
  }
  return s;
}

void WalkCheckpoint::Save(const WalkState& s) {
  record_.marks.clear();
  record_.appendsLanded = false;
  record_.stateIfLanded.clear();
  record_.state.clear();
  EncodeWalkState(s, record_.state);
  file_.Write(record_);
}

}  // namespace kelp
