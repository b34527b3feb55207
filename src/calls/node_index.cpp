// BuildNodeIndex and the exchange-sort order of the index records, computed
// without the exchange sort's k * (k - 1) / 2 comparisons.
#include "calls/node_index.h"

#include <algorithm>
#include <limits>
#include <numeric>
#include <string>

#include "control/file_probe.h"
#include "formats/bytes.h"

namespace kelp {
namespace {

// BBSDATA.IND is read in pieces of this many bytes (one piece for any list
// that the network programs make today).
constexpr size_t kReadChunkBytes = size_t{1} << 20;

// Counts marked slots below a slot; slots are 0-based.
class SlotCounter {
 public:
  explicit SlotCounter(size_t slots) : tree_(slots + 1, 0) {}
  void Mark(size_t slot) {
    for (size_t i = slot + 1; i < tree_.size(); i += i & (~i + 1)) ++tree_[i];
  }
  // Marked slots in [0, slot).
  size_t CountBelow(size_t slot) const {
    size_t n = 0;
    for (size_t i = slot; i > 0; i -= i & (~i + 1)) n += tree_[i];
    return n;
  }

 private:
  std::vector<uint32_t> tree_;
};

std::vector<NodeIndexEntry> LoadNodeList(Dos& dos, const std::string& path, int64_t n) {
  const size_t bytes = static_cast<size_t>(n) * 2;
  // Zero-filled, so a list that shrank since it was measured ends in empty
  // positions instead of stale bytes.
  std::vector<uint8_t> raw(bytes, 0);
  {
    DosFile file(dos, path, OpenMode::kReadWrite);
    for (size_t done = 0; done < bytes;) {
      const size_t want = std::min(kReadChunkBytes, bytes - done);
      const size_t got = file.ReadAt(static_cast<int64_t>(done) + 1, raw.data() + done, want);
      if (got < want) break;
      done += got;
    }
  }
  std::vector<NodeIndexEntry> table;
  for (size_t i = 0; i < static_cast<size_t>(n); ++i) {
    const int16_t node = GetI16(raw.data() + i * 2);
    if (node != 0) table.push_back({node, static_cast<int32_t>(i + 1)});
  }
  return table;
}

void WriteNodeIndex(Dos& dos, const std::string& path, const std::vector<NodeIndexEntry>& table) {
  std::vector<uint8_t> raw(table.size() * kNodeIndexEntrySize);
  for (size_t r = 0; r < table.size(); ++r) {
    EncodeNodeIndexEntry(table[r], raw.data() + r * kNodeIndexEntrySize);
  }
  // Opening creates the file, so an index without records is an empty file.
  DosFile file(dos, path, OpenMode::kReadWrite);
  if (!raw.empty()) file.WriteAt(1, raw.data(), raw.size());
}

}  // namespace

void EncodeNodeIndexEntry(const NodeIndexEntry& entry, uint8_t* out) {
  PutI16(out + 0, entry.nodeNumber);
  PutI32(out + 2, entry.position);
}

// Why this gives the exchange sort's order:
//
// 1. Pass i of the exchange sort walks j upwards, swapping whenever e[j] is
//    below the value held at i; so the strict running minima of e[i..k] each
//    move to the slot of the next one, and the first of the minimum values
//    lands at i. The result is sorted; only the order within a run of equal
//    values needs work.
// 2. Fix a value v. Every pass that places a value <= v acts on the entries
//    <= v (taken in slot order) by that same rule, whatever the larger
//    entries do, and the other passes leave them alone. So the order of the
//    v entries depends only on the entries <= v, in file order.
// 3. Among the entries <= v, a v entry is a running minimum only at the
//    front. A pass that places a smaller value therefore either leaves the v
//    entries alone (front smaller) or, when the front is a run of L v's,
//    moves the first of them behind the other L - 1. In both cases the
//    pattern of "v" and "smaller" slots loses its first "smaller", so before
//    the t-th such pass L is the number of v entries in the file before the
//    t-th smaller entry.
// 4. Prefix rotations of non-decreasing length are a queue: add the j-th
//    v entry at the back, then turn the queue once (front to back) for each
//    smaller entry between the j-th and the next v entry, g_j times in all,
//    which is g_j mod j turns (j from 1). The queue ends in the group's order.
//
// The turns cost at most min(smaller entries, m * m / 2) for a group of m,
// so k^1.5 for the worst mix of k entries and far less for real lists; the
// gap counts cost O(k log k).
std::vector<NodeIndexEntry> OrderLikeExchangeSort(std::vector<NodeIndexEntry> entries) {
  const size_t k = entries.size();
  if (k < 2) return entries;

  std::vector<size_t> byValue(k);
  std::iota(byValue.begin(), byValue.end(), size_t{0});
  std::stable_sort(byValue.begin(), byValue.end(), [&](size_t a, size_t b) {
    return entries[a].nodeNumber < entries[b].nodeNumber;
  });

  std::vector<NodeIndexEntry> sorted;
  sorted.reserve(k);
  SlotCounter smaller(k);
  std::vector<size_t> queue;
  for (size_t g = 0; g < k;) {
    size_t h = g + 1;
    while (h < k && entries[byValue[h]].nodeNumber == entries[byValue[g]].nodeNumber) ++h;
    const size_t m = h - g;
    // g entries are smaller than this group's value; smaller.CountBelow
    // tells how many of them stand before a slot.
    queue.clear();
    size_t head = 0;
    for (size_t j = 0; j < m; ++j) {
      queue.push_back(byValue[g + j]);
      if (m == 1) break;  // a lone entry has nothing to turn past
      const size_t before = smaller.CountBelow(byValue[g + j]);
      const size_t upTo = j + 1 < m ? smaller.CountBelow(byValue[g + j + 1]) : g;
      for (size_t turns = (upTo - before) % (j + 1); turns > 0; --turns) {
        queue.push_back(queue[head++]);
      }
    }
    for (size_t q = head; q < queue.size(); ++q) sorted.push_back(entries[queue[q]]);
    for (size_t j = g; j < h; ++j) smaller.Mark(byValue[j]);
    g = h;
  }
  return sorted;
}

void BuildNodeIndex(Run& run) {
  Dos& dos = run.dos;
  const std::string listPath = run.host.netDir + "BBSDATA.IND";
  const std::string indexPath = run.host.netDir + "BBSDATA.IDX";

  const int64_t n = FileProbe(dos, listPath) / 2;
  if (n == 0) return;
  PrintLine(dos, "Creating BBSDATA.IDX");
  // Positions are stored in 32 bits; stop before the old index is touched.
  if (n > std::numeric_limits<int32_t>::max()) {
    throw DosError(DosCode::kOverflow, "node index", listPath);
  }

  if (FileProbe(dos, indexPath) != 0) dos.Delete(indexPath);

  PrintLine(dos, "Loading WWIV Index...");
  std::vector<NodeIndexEntry> table = LoadNodeList(dos, listPath, n);

  PrintLine(dos, "Sorting...");
  table = OrderLikeExchangeSort(std::move(table));

  PrintLine(dos, "Writing New Index...");
  WriteNodeIndex(dos, indexPath, table);

  PrintLine(dos, "Done!");
  PrintLine(dos);
}

}  // namespace kelp
