// The walk's state codec and LOCAL.CHK.
#include "inbound/walk_state.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "formats/bytes.h"
#include "formats/message_base.h"
#include "formats/net_header.h"
#include "inbound/area_counts.h"
#include "run/net_files.h"
#include "run/previous_checkpoints.h"
#include "run/run_log.h"

namespace kelp {
namespace {

// The longest DOS path the walk can name in a mark.
size_t LongestWalkPath(const Run& run) {
  size_t n = run.host.netDir.size() + 16;
  n = std::max(n, run.areas.LongestBasePath() + 4);
  return n;
}

// Room for a state (twice) and the marks of the largest batch, whole paths
// and all, with `perArea` bytes of state for each area.
size_t SlotSizeFor(size_t areas, size_t longestPath, size_t perArea) {
  const size_t state = 512 + perArea * (areas + 1);
  return kCheckpointSlotHeader + 64 + 2 * state + kMaxWalkFiles * (longestPath + 48 + kTailCheckBytes);
}

size_t SlotSize(const Run& run) {
  // The counts are in their journal: a state is the same size whatever the
  // table. (A state's list path fits the room of the files a batch leaves
  // spare. A state of an earlier release, which holds its counts, gets a
  // layout of its size at its first write.)
  return SlotSizeFor(0, LongestWalkPath(run), 0) + 2 * (kOdditiesBytes + 16);
}

// LOCAL.CHK as the earlier releases wrote it, two slots with no header,
// the second this far from the first. Of the releases that wrote "KCK2"
// slots, the first made room for 4 bytes of state per area, those after it
// for 8.
std::vector<size_t> EarlierSecondSlots(const Run& run) {
  const auto areas = static_cast<size_t>(run.AreaCount());
  return {SlotSizeFor(areas, LongestWalkPath(run), 4), SlotSizeFor(areas, LongestWalkPath(run), 8)};
}

// The state's fields up to the marks of the previous release's layout
// (the walk's position and identity), and those after them (the counters).
void ReadPosition(ByteReader& r, WalkState& s) {
  s.walkPos = r.I64();
  s.phase = static_cast<WalkPhase>(r.U32());
  s.headHash = static_cast<uint64_t>(r.I64());
  s.lastPacketPos = r.I64();
  s.lastHeaderHash = static_cast<uint64_t>(r.I64());
}

bool ReadCounters(ByteReader& r, WalkState& s) {
  int32_t* fields[] = {&s.totals.imported, &s.totals.mailSent, &s.totals.redistributed, &s.totals.routed,
                       &s.totals.emailsReceived, &s.totals.postsReceived, &s.statsPosts, &s.statsEmails};
  for (int32_t* f : fields) *f = static_cast<int32_t>(r.U32());
  if (!r.ok || r.rest.size() < s.statsBefore.size()) return false;
  std::memcpy(s.statsBefore.data(), r.rest.data(), s.statsBefore.size());
  r.rest.remove_prefix(s.statsBefore.size());
  s.logSizeBefore = r.I64();
  s.received.resize(r.Count(4));
  for (auto& v : s.received) v = static_cast<int32_t>(r.U32());
  return r.ok && s.walkPos >= 1 && static_cast<uint32_t>(s.phase) <= 4;
}

// The oldest release's record, its state in today's layout.
std::optional<CheckpointRecord> DecodeOldestRecord(std::string_view payload) {
  std::optional<CheckpointRecord> out = DecodeOldestWalkPayload(payload);
  if (!out) return std::nullopt;
  ByteReader r{out->state};
  WalkState s;
  ReadPosition(r, s);
  if (!ReadCounters(r, s)) return std::nullopt;
  out->state.clear();
  EncodeWalkState(s, out->state);
  return out;
}

void EncodeOddities(ByteWriter& w, const OddityCounts& c) {
  w.U32(static_cast<uint32_t>(c.entries.size()));
  for (const auto& [what, n] : c.entries) {
    w.Text(what);
    w.U32(static_cast<uint32_t>(n));
  }
  w.U32(static_cast<uint32_t>(c.others));
}

bool DecodeOddities(ByteReader& r, OddityCounts& c) {
  const uint32_t n = r.Count(8);
  if (n > kMaxOddities) return false;
  for (uint32_t i = 0; r.ok && i < n; ++i) {
    std::string what = r.Text(kMaxOddityText);
    c.entries.emplace_back(std::move(what), static_cast<int32_t>(r.U32()));
  }
  c.others = static_cast<int32_t>(r.U32());
  return r.ok;
}

}  // namespace

void OddityCounts::Add(std::string_view what) {
  what = what.substr(0, kMaxOddityText);
  for (auto& [known, n] : entries)
    if (known == what) {
      ++n;
      return;
    }
  if (entries.size() < kMaxOddities)
    entries.emplace_back(std::string(what), 1);
  else
    ++others;
}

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
  // With the counts in their journal, none here.
  const size_t areas = s.counts ? 0 : s.received.size();
  w.U32(static_cast<uint32_t>(areas));
  const size_t at = out.size();
  out.resize(at + 4 * areas);
  auto* p = reinterpret_cast<uint8_t*>(out.data()) + at;
  for (size_t i = 0; i < areas; ++i, p += 4) PutU32(p, static_cast<uint32_t>(s.received[i]));
  w.U32(static_cast<uint32_t>(s.counts ? 0 : s.subtypes.size()));
  if (!s.counts)
    for (int32_t v : s.subtypes) w.U32(static_cast<uint32_t>(v));
  // Each only when there is one (the list's path, empty, in front of the
  // oddities): a state without them reads as before.
  const bool oddities = !s.deadmail.empty() || !s.unknownMail.empty() || s.counts;
  if (!s.listToReplace.empty() || oddities) w.Text(s.listToReplace);
  if (oddities) {
    EncodeOddities(w, s.deadmail);
    EncodeOddities(w, s.unknownMail);
  }
  if (s.counts) {
    w.I64(s.counts->size);
    w.I64(static_cast<int64_t>(s.counts->hash));
  }
}

std::vector<int32_t> CountsBySubtype(const std::vector<int32_t>& counts, const std::vector<int32_t>& subtypes,
                                     const std::vector<int32_t>& to) {
  std::vector<int32_t> out(to.size(), 0);
  if (out.empty()) return out;
  out[0] = counts.empty() ? 0 : counts[0];
  // The areas of each subtype in table order, and how many of them have
  // been given: one sort, whatever the tables' sizes.
  std::vector<std::pair<int32_t, size_t>> bySubtype;
  bySubtype.reserve(subtypes.size());
  for (size_t j = 1; j < subtypes.size() && j < counts.size(); ++j) bySubtype.emplace_back(subtypes[j], j);
  std::sort(bySubtype.begin(), bySubtype.end());
  std::vector<uint32_t> given(bySubtype.size(), 0);  // at each subtype's first entry
  for (size_t i = 1; i < to.size(); ++i) {
    const auto first = std::lower_bound(bySubtype.begin(), bySubtype.end(), std::make_pair(to[i], size_t{0}));
    if (first == bySubtype.end() || first->first != to[i]) continue;
    const auto k = static_cast<size_t>(first - bySubtype.begin());
    const size_t next = k + given[k];
    if (next >= bySubtype.size() || bySubtype[next].first != to[i]) continue;
    out[i] = counts[bySubtype[next].second];
    ++given[k];
  }
  return out;
}

std::vector<int32_t> CountsForTable(const WalkState& s, const Run& run) {
  if (s.subtypes.empty() || s.subtypes.size() != s.received.size()) return s.received;
  std::vector<int32_t> to(run.areas.size(), 0);
  for (size_t i = 1; i < to.size(); ++i) to[i] = run.areas.Subtype(i);
  return CountsBySubtype(s.received, s.subtypes, to);
}

std::optional<WalkState> DecodeWalkState(std::string_view bytes) {
  ByteReader r{bytes};
  WalkState s;
  ReadPosition(r, s);
  if (!ReadCounters(r, s)) return std::nullopt;
  s.subtypes.resize(r.Count(4));
  for (auto& v : s.subtypes) v = static_cast<int32_t>(r.U32());
  if (r.ok && !r.rest.empty()) s.listToReplace = r.Text(4096);
  if (r.ok && !r.rest.empty() && !(DecodeOddities(r, s.deadmail) && DecodeOddities(r, s.unknownMail)))
    return std::nullopt;
  if (r.ok && !r.rest.empty()) {
    // The counts are in their journal, and only there.
    s.counts = CountsEnd{r.I64(), static_cast<uint64_t>(r.I64())};
    if (s.counts->size < 0 || !s.received.empty() || !s.subtypes.empty()) return std::nullopt;
  }
  if (!r.ok || !r.rest.empty() || (!s.subtypes.empty() && s.subtypes.size() != s.received.size())) return std::nullopt;
  return s;
}

uint64_t LocalHeadHash(DosFile& local, int64_t walkPos) {
  const auto n = static_cast<size_t>(std::min<int64_t>(walkPos - 1, kHeadHashBytes));
  std::string bytes(n, '\0');
  const size_t got = n ? local.ReadAt(1, bytes.data(), n) : 0;
  return HashBytes(bytes.data(), got) ^ n;
}

WalkCheckpoint::WalkCheckpoint(Run& run) : run_(run), file_(run.dos, NetFile(run, kLocalChk), SlotSize(run)) {}

bool WalkCheckpoint::BelongsTo(const WalkState& s, DosFile& local) const {
  // Counts of the previous release are by area number alone.
  if (!s.counts && s.subtypes.empty() && s.received.size() != run_.areas.size()) return false;
  // The walked part of this LOCAL.NET is still there, unchanged.
  if (local.Size() < s.walkPos - 1) return false;
  if (LocalHeadHash(local, s.walkPos) != s.headHash) return false;
  if (s.lastPacketPos != 0) {
    uint8_t header[kNetHeaderSize];
    if (local.ReadAt(s.lastPacketPos, header, sizeof header) != sizeof header) return false;
    if (HashBytes(header, sizeof header) != s.lastHeaderHash) return false;
  }
  return true;
}

bool WalkCheckpoint::IsUnlistedBase(const FileMark& m) const {
  if (!IsBaseRecords(m.path) && !IsBaseBodies(m.path)) return false;
  if (tableBases_.empty()) {
    tableBases_.insert(BaseKey(kDeadmailBase));
    for (int a = 1; a <= run_.AreaCount(); ++a)
      tableBases_.insert(BaseKey(run_.areas.BasePath(static_cast<size_t>(a))));
  }
  const std::string key = BaseKey(m.path);
  return tableBases_.count(key.substr(0, key.size() - 4)) == 0;
}

std::string StatisticsPath(const Run& run) { return run.host.dataDir + "STATTARN.DAT"; }

TargetPolicy WalkCheckpoint::PolicyOf(const FileMark& m, bool previous) const {
  if (!m.patches.empty()) return TargetPolicy::kNotOurs;  // the walk appends, and adds to the statistics
  if (!m.adds.empty() || BaseKey(m.path) == BaseKey(StatisticsPath(run_)))
    return BaseKey(m.path) == BaseKey(StatisticsPath(run_)) && m.sizeAfter == m.sizeBefore && !m.adds.empty()
               ? TargetPolicy::kWholeFile
               : TargetPolicy::kNotOurs;
  if (walkFiles_.empty()) {
    for (const char* name : {kP1Net, kLoNet, kLocalBad, kDeadNet, kCountsJournal})
      walkFiles_.insert(BaseKey(NetFile(run_, name)));
    walkFiles_.insert(BaseKey(std::string(kDeadmailBase) + ".net"));  // the dead-mail ledger
    walkFiles_.insert(BaseKey(kRunLogFile));  // the closing's totals lines
  }
  if (walkFiles_.count(BaseKey(m.path)) != 0) return TargetPolicy::kAppendLog;
  // A message base of any table: the sysop may have edited the area table
  // since the stopped run wrote to it. (The previous release's batches are
  // undone as that release did.)
  if (IsBaseRecords(m.path) || IsBaseBodies(m.path))
    return previous ? TargetPolicy::kEarlierRecordChain : TargetPolicy::kRecordChain;
  return TargetPolicy::kNotOurs;
}

bool WalkCheckpoint::IsClaim(const FileRename& n) const {
  return BaseKey(n.from) == BaseKey(NetFile(run_, kLocalNet)) &&
         BaseKey(n.to) == BaseKey(NetFile(run_, kClaimedLocalNet));
}

bool WalkCheckpoint::IsWalkReplace(const FileReplace& f) const {
  // A subscriber list of the network directory, by way of kelpsub.new.
  const std::string dir = BaseKey(run_.host.netDir), key = BaseKey(f.path);
  if (BaseKey(f.side) != dir + kNewList || key.compare(0, dir.size(), dir) != 0) return false;
  const std::string_view name = std::string_view(key).substr(dir.size());
  return name.size() > 4 && name.find('\\') == std::string_view::npos && name.substr(name.size() - 4) == ".net";
}

namespace {

// A checkpoint of an earlier release is taken up too (the oldest's batch in
// flight always undone, as that release did), or an upgrade in the middle
// of a stopped walk would import it all again. `oldest` says it was the
// oldest release's.
std::optional<CheckpointRecord> LoadOfAnyRelease(Run& run, CheckpointFile& file, bool& oldest) {
  oldest = false;
  std::optional<CheckpointRecord> r = file.Load();
  if (r || file.OfThisRelease()) return r;
  const std::vector<EarlierCheckpointLayout> layouts = {{kEarlierSlotMagic, EarlierSecondSlots(run)},
                                                        {kOldestWalkSlotMagic, {OldestWalkSlotSize(static_cast<size_t>(run.AreaCount()))}}};
  size_t last = 0;
  for (const EarlierCheckpointLayout& l : layouts)
    for (size_t at : l.secondAt) last = std::max(last, at);
  const std::string bytes = file.ReadRaw(2 * last);
  if (auto found = TakeUpEarlierCheckpoint(run, file, bytes, layouts, SlotSizeFor(0, 0, 4))) {
    oldest = found->first == 1;
    r = oldest ? DecodeOldestRecord(found->second.payload) : DecodeCheckpointRecord(found->second.payload);
  }
  return r;
}

}  // namespace

std::optional<WalkState> WalkCheckpoint::Resume(DosFile& local) {
  bool previous = false;
  std::optional<CheckpointRecord> r = LoadOfAnyRelease(run_, file_, previous);
  if (!r) return std::nullopt;
  std::optional<WalkState> before = DecodeWalkState(r->state);
  if (!before || !BelongsTo(*before, local)) return std::nullopt;
  if (!r->marks.empty() && !previous) {
    std::optional<WalkState> after = DecodeWalkState(r->stateIfLanded);
    if (!after || !BelongsTo(*after, local)) return std::nullopt;
  }
  // A base the table no longer lists (renamed or dropped since) may have
  // taken its files along: the batch's part there can be neither checked
  // nor cut back.
  for (const FileMark& m : r->marks)
    if (m.sizeAfter > m.sizeBefore && IsUnlistedBase(m)) RefuseBatchOfUnlistedBase(run_, file_.Path(), m.path);
  // Decided before anything is cut: the chain of a .dat's records runs
  // through its .bin.
  std::set<std::string> amongOthers;
  for (const FileMark& m : r->marks)
    if (!previous && RecordsOfOthersFollow(run_.dos, m, *r)) amongOthers.insert(BaseKey(m.path));
  const std::string* s = SettleCheckpoint(
      run_.dos, *r,
      [&](const BatchEffect& e) {
        if (e.mark) return PolicyOf(*e.mark, previous);
        const bool ours = e.replace ? IsWalkReplace(*e.replace) : IsClaim(*e.rename);
        return ours ? TargetPolicy::kWholeFile : TargetPolicy::kNotOurs;
      },
      !previous);
  if (!s) return std::nullopt;
  if (s == &r->state && !previous) NoteLandedBeforeOthers(*r, amongOthers);
  std::optional<WalkState> state = DecodeWalkState(*s);
  if (state && state->counts && !ReadCounts(*state)) return std::nullopt;
  return state;
}

bool WalkCheckpoint::ReadCounts(WalkState& s) {
  const std::string path = NetFile(run_, kCountsJournal);
  const std::optional<int64_t> size = run_.dos.FileSize(path);
  if (s.counts->size == 0) {
    s.received.assign(run_.areas.size(), 0);
    s.subtypes.clear();
  } else {
    if (!size || *size < s.counts->size) return false;
    DosFile f(run_.dos, path, OpenMode::kReadWrite);
    auto read = ReadCountsJournal(f, *s.counts);
    if (!read) return false;
    s.received = std::move(read->first);
    s.subtypes = std::move(read->second);
  }
  // Past the state's end the journal holds nothing of it: the batches of
  // the walk go on from there.
  if (size && *size > s.counts->size) DosFile(run_.dos, path, OpenMode::kReadWrite).Truncate(s.counts->size);
  return true;
}

void WalkCheckpoint::Remove() {
  file_.Remove();
  const std::string journal = NetFile(run_, kCountsJournal);
  if (run_.dos.FileSize(journal)) run_.dos.Delete(journal);
}

void WalkCheckpoint::NoteLandedBeforeOthers(const CheckpointRecord& r, const std::set<std::string>& amongOthers) {
  // Undone: a file that still holds its part whole had another writer
  // after it, and is not cut back; the batch, walked again, checks its
  // bytes there instead of adding them twice (the closing's, KELP.LOG's
  // lines, are not written again). So does a .dat that holds some of its
  // records among another writer's: those are kept.
  for (const FileMark& m : r.marks) {
    const bool some = amongOthers.count(BaseKey(m.path)) != 0;
    // A .bin whose records are kept keeps its place, empty bodies and all.
    const bool recordsKept = IsBaseBodies(m.path) && amongOthers.count(BaseKey(BaseRecordsOf(m.path)));
    if (some || ((m.sizeAfter > m.sizeBefore || recordsKept) && AppendLandedWhole(run_.dos, m)))
      landedBeforeOthers_[BaseKey(m.path)] = LandedPart{m.sizeBefore, some};
  }
  if (landedBeforeOthers_.empty()) return;
  stoppedBatchEnd_ = DecodeWalkState(r.stateIfLanded)->walkPos;
  std::set<std::string> bases;
  for (const FileMark& m : r.marks)
    if (IsBaseRecords(m.path) || IsBaseBodies(m.path)) bases.insert(BaseKey(BaseRecordsOf(m.path)));
  stoppedBatchBases_ = bases.size();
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
