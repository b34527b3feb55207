// The bundle's starting point in a base and its area plan.
#include "outbound/scan_start.h"

#include <algorithm>
#include <limits>
#include <unordered_set>

#include "formats/bytes.h"
#include "formats/net_header.h"
#include "formats/node_list.h"
#include "formats/numbers.h"
#include "platform/byte_buffer.h"
#include "run/net_files.h"
#include "run/wwiv5.h"

namespace kelp {
namespace {

constexpr auto kRecordSize = static_cast<int64_t>(kMessageRecordSize);

}  // namespace

namespace {

// With today's WWIV types a post goes as a new post to each node once; with
// no node left there is no one to send it to.
void PlanNewPost(AreaPlan& plan) {
  plan.mainType = kNewPost;
  std::unordered_set<int16_t> seen;
  std::erase_if(plan.nodes, [&seen](int16_t n) { return !seen.insert(n).second; });
  plan.sends = !plan.nodes.empty();
}

}  // namespace

AreaPlan PlanArea(Run& run, int a, EmptyLists empty) {
  AreaPlan plan;
  if (a == 1) {
    plan.mainType = kEmail;
    plan.sends = true;
    return plan;
  }
  const struct {
    std::string name, path;
    uint16_t type;
  } lists[] = {{SubscriberListName(run, a), SubscriberListPath(run, a), kPost},
               {HostListName(run, a), HostListPath(run, a), kPrePost}};
  for (const auto& l : lists) {
    const std::string& path = l.path;
    std::optional<int64_t> size = run.dos.FileSize(path);
    if (size && *size != 0) {
      plan.mainType = l.type;
      plan.sends = true;
      // Our own node would get the post back in local.net.
      std::vector<int16_t> more = UsableNodes(ReadNodeListFile(run.dos, path), NodeSpellingOf(run), run.host.netNode,
                                              run.host.netNode);
      plan.nodes.insert(plan.nodes.end(), more.begin(), more.end());
    } else if (size && empty == EmptyLists::kDelete && !ReadAmongSpellings(run, l.name)) {
      run.dos.Delete(path);
    }
  }
  if (run.wwiv5 && plan.sends) PlanNewPost(plan);
  if (plan.nodes.size() > std::numeric_limits<uint16_t>::max())
    plan.nodes.resize(std::numeric_limits<uint16_t>::max());
  return plan;
}

std::string ScanPositionKey(const Run& run, const std::string& basePath) {
  return BaseKey(basePath) + (run.IsLink() ? "|L" : "|N");
}

std::array<uint8_t, kMessageRecordSize> ReadRawRecord(MessageBase& base, int64_t r) {
  std::array<uint8_t, kMessageRecordSize> raw{};
  if (base.dat.ReadAt((r - 1) * kRecordSize + 1, raw.data(), raw.size()) != raw.size())
    throw DosError(DosCode::kInputPastEndOfFile, "read record", base.basePath + ".dat", DosVerb::kRead);
  return raw;
}

// Only the records after it are read again.
int64_t LastHandled(MessageBase& base, uint16_t bit) {
  // Read backwards in growing chunks: a base whose last record carries the
  // bit costs one small read, one with none a pass over its records.
  // Each chunk is filled whole by its read, so its room is not zeroed first.
  // With a read-ahead window on the .dat, the chunks go back to front into
  // one window's room for as long as they fit it, and are left there: the
  // records after the last handled one, which the scan takes next, are not
  // read twice.
  const size_t room = base.dat.ReadAheadWindow();
  const int64_t count = RecordCount(base);
  const int64_t end = count * kRecordSize;
  ByteBuffer kept;
  bool keeping = room != 0 && count >= 1;
  if (keeping) kept.Grow(room);
  ByteBuffer chunk;
  int64_t step = 16;
  for (int64_t hi = count; hi >= 1; hi -= step, step = std::min<int64_t>(step * 2, 4096)) {
    const int64_t lo = std::max<int64_t>(1, hi - step + 1);
    const int64_t from = (lo - 1) * kRecordSize;
    const auto n = static_cast<size_t>((hi - lo + 1) * kRecordSize);
    keeping = keeping && end - from <= static_cast<int64_t>(room);
    char* into;
    if (keeping) {
      into = kept.data() + room - static_cast<size_t>(end - from);
    } else {
      chunk.Clear();
      into = chunk.Grow(n);
    }
    if (base.dat.ReadThrough(from + 1, into, n) != n)
      throw DosError(DosCode::kInputPastEndOfFile, "read record", base.basePath + ".dat", DosVerb::kRead);
    const auto* bytes = reinterpret_cast<const uint8_t*>(into);
    for (int64_t r = hi; r >= lo; --r) {
      if (GetU16(bytes + (r - lo) * kRecordSize + kSentFlagsOffset) & bit) {
        if (keeping) base.dat.KeepAhead(from + 1, std::move(kept), room - static_cast<size_t>(end - from));
        return r;
      }
    }
  }
  if (keeping) base.dat.KeepAhead(1, std::move(kept), room - static_cast<size_t>(end));
  return 0;
}

// From its own position B also sends local messages written before an
// import, which carry no bit.
std::optional<int64_t> StartAfterPosition(const ScanPositions& positions, MessageBase& base, const std::string& key,
                                          int64_t last) {
  auto it = positions.find(key);
  // Position 0, set by the sysop's resend from the first record, is before
  // every record: there is no record to recognise.
  if (it != positions.end() && it->second.record == 0) return 1;
  if (it != positions.end() && it->second.record >= 1 && it->second.record <= last &&
      SameRecord(it->second, ReadRawRecord(base, it->second.record).data()))
    return it->second.record + 1;
  return std::nullopt;
}

int64_t FirstToScan(const ScanPositions& positions, MessageBase& base, const std::string& key, int64_t last,
                    uint16_t bit) {
  if (std::optional<int64_t> after = StartAfterPosition(positions, base, key, last)) return *after;
  return LastHandled(base, bit) + 1;
}

}  // namespace kelp
