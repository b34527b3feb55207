// KELPU.CNT's codec and the journal of a walk.
#include "inbound/area_counts.h"

#include <algorithm>

#include "formats/bytes.h"
#include "formats/checkpoint_record.h"
#include "run/net_files.h"

namespace kelp {
namespace {

void PutHeader(std::string& out, uint32_t magic, size_t n) {
  const size_t at = out.size();
  out.resize(at + kCountsRecordHeader);
  auto* p = reinterpret_cast<uint8_t*>(out.data()) + at;
  PutU32(p, magic);
  PutU32(p + 4, static_cast<uint32_t>(n));
}

}  // namespace

void EncodeCountsTable(const AreaTable& areas, std::string& out) {
  PutHeader(out, kCountsTableMagic, areas.size());
  const size_t at = out.size();
  out.resize(at + 4 * areas.size());
  auto* p = reinterpret_cast<uint8_t*>(out.data()) + at;
  for (size_t a = 0; a < areas.size(); ++a, p += 4) PutI32(p, a == 0 ? 0 : areas.Subtype(a));
}

void EncodeCountsAdded(const std::vector<std::pair<uint32_t, uint32_t>>& added, std::string& out) {
  for (size_t from = 0; from < added.size(); from += kMostCountsAdded) {
    const size_t n = std::min(added.size() - from, kMostCountsAdded);
    PutHeader(out, kCountsAddedMagic, n);
    const size_t at = out.size();
    out.resize(at + 8 * n);
    auto* p = reinterpret_cast<uint8_t*>(out.data()) + at;
    for (size_t i = from; i < from + n; ++i, p += 8) {
      PutU32(p, added[i].first);
      PutU32(p + 4, added[i].second);
    }
  }
}

CountsEnd CountsEndAfter(const CountsEnd& end, std::string_view bytes) {
  // Record by record, so that a reader that takes one at a time gets the
  // same hash.
  CountsEnd out = end;
  while (!bytes.empty()) {
    const uint32_t n = GetU32(reinterpret_cast<const uint8_t*>(bytes.data()) + 4);
    const bool table = GetU32(reinterpret_cast<const uint8_t*>(bytes.data())) == kCountsTableMagic;
    const size_t len = kCountsRecordHeader + (table ? 4 : 8) * size_t{n};
    out.hash = HashBytes(bytes.data(), len, out.hash);
    out.size += static_cast<int64_t>(len);
    bytes.remove_prefix(len);
  }
  return out;
}

std::optional<std::pair<std::vector<int32_t>, std::vector<int32_t>>> ReadCountsJournal(DosFile& file,
                                                                                      const CountsEnd& end) {
  std::vector<int32_t> counts, subtypes;
  CountsEnd at;
  std::string record;
  while (at.size < end.size) {
    uint8_t head[kCountsRecordHeader];
    if (end.size - at.size < static_cast<int64_t>(sizeof head) ||
        file.ReadAt(at.size + 1, head, sizeof head) != sizeof head)
      return std::nullopt;
    const uint32_t magic = GetU32(head), n = GetU32(head + 4);
    const bool table = magic == kCountsTableMagic;
    if ((!table && magic != kCountsAddedMagic) || (!table && (subtypes.empty() || n > kMostCountsAdded)) ||
        (table && n == 0))
      return std::nullopt;
    // Checked against what the state names before anything is allocated.
    const uint64_t len = kCountsRecordHeader + (table ? 4 : 8) * uint64_t{n};
    if (len > static_cast<uint64_t>(end.size - at.size)) return std::nullopt;
    record.resize(static_cast<size_t>(len));
    std::copy(head, head + sizeof head, record.begin());
    if (file.ReadAt(at.size + 1 + static_cast<int64_t>(sizeof head), record.data() + sizeof head,
                    record.size() - sizeof head) != record.size() - sizeof head)
      return std::nullopt;
    const auto* p = reinterpret_cast<const uint8_t*>(record.data()) + sizeof head;
    if (table) {
      std::vector<int32_t> next(n);
      for (uint32_t i = 0; i < n; ++i) next[i] = GetI32(p + 4 * i);
      counts = subtypes.empty() ? std::vector<int32_t>(n, 0) : CountsBySubtype(counts, subtypes, next);
      subtypes = std::move(next);
    } else {
      for (uint32_t i = 0; i < n; ++i) {
        const uint32_t area = GetU32(p + 8 * i);
        if (area >= counts.size()) return std::nullopt;
        counts[area] = static_cast<int32_t>(static_cast<uint32_t>(counts[area]) + GetU32(p + 8 * i + 4));
      }
    }
    at = CountsEndAfter(at, record);
  }
  if (at.hash != end.hash) return std::nullopt;
  return std::make_pair(std::move(counts), std::move(subtypes));
}

void CountsJournal::Start(Run& run, WalkState& state, bool fresh) {
  run_ = &run;
  if (fresh) state.counts = CountsEnd{};
  on_ = state.counts.has_value();
  if (!on_) return;
  end_ = pending_ = *state.counts;
  // Resumed, the journal's last table is the state's; the same table goes
  // on with it.
  tableWritten_ = false;
  if (!fresh && state.subtypes.size() == run.areas.size()) {
    tableWritten_ = true;
    for (size_t a = 1; a < run.areas.size() && tableWritten_; ++a)
      tableWritten_ = state.subtypes[a] == run.areas.Subtype(a);
  }
  // The counts are the run's from here; the state keeps only where they end.
  state.received = {};
  state.subtypes = {};
  changedInBatch_.assign(run.areas.size(), false);
}

void CountsJournal::Count(size_t area) {
  AreaTable& areas = run_->areas;
  if (on_ && !changedInBatch_[area]) {
    changedInBatch_[area] = true;
    changed_.emplace_back(static_cast<uint32_t>(area), areas.Received(area));
  }
  areas.CountReceived(area);
}

CountsEnd CountsJournal::Gather(Batch& batch) {
  pending_ = end_;
  if (!on_ || changed_.empty()) return pending_;
  bytes_.clear();
  if (!tableWritten_) EncodeCountsTable(run_->areas, bytes_);
  added_.clear();
  for (const auto& [area, before] : changed_) {
    changedInBatch_[area] = false;
    added_.emplace_back(area, static_cast<uint32_t>(run_->areas.Received(area)) - static_cast<uint32_t>(before));
  }
  changed_.clear();
  EncodeCountsAdded(added_, bytes_);
  // A table's room is not kept for the small batches after it.
  if (tableWritten_ && bytes_.capacity() > 4 * bytes_.size() + 65536) bytes_.shrink_to_fit();
  if (!file_.IsOpen()) file_.Open(run_->dos, NetFile(*run_, kCountsJournal));
  // Bytes past the end no state names would break the journal's hash.
  if (file_.LandedSize() != end_.size)
    throw DosError(DosCode::kPathFileAccessError, "counts journal", file_.Path(), DosVerb::kWrite);
  // The bytes stay as they are until the next Gather, after the batch has
  // landed.
  batch.AppendView(file_, bytes_);
  // A batch that fails to land ends the run: nothing here is kept for it.
  tableWritten_ = true;
  pending_ = CountsEndAfter(end_, bytes_);
  return pending_;
}

}  // namespace kelp
