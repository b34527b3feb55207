// The index record and the exchange-sort order of the index records,
// computed without the exchange sort's k * (k - 1) / 2 comparisons.
#include "formats/node_index_record.h"

#include <algorithm>
#include <numeric>

#include "formats/bytes.h"

namespace kelp {
namespace {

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

}  // namespace kelp
