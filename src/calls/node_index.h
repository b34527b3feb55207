// The node index BBSDATA.IDX: its record, the order its records are kept in,
// and BuildNodeIndex, which rebuilds it from the network's list BBSDATA.IND.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "control/run.h"

namespace kelp {

// One record of BBSDATA.IDX (no file header; record r at byte (r - 1) * 6).
//   offset  size  field       meaning
//   0       2     nodeNumber  int16 LE: a non-zero node number of BBSDATA.IND
//   2       4     position    int32 LE: its entry number in BBSDATA.IND, from 1
struct NodeIndexEntry {
  int16_t nodeNumber = 0;
  int32_t position = 0;

  friend bool operator==(const NodeIndexEntry&, const NodeIndexEntry&) = default;
};
inline constexpr size_t kNodeIndexEntrySize = 6;

// Writes the record's kNodeIndexEntrySize bytes to `out`.
void EncodeNodeIndexEntry(const NodeIndexEntry& entry, uint8_t* out);

// The entries ascending by nodeNumber (signed), with equal node numbers in
// exactly the order that the index has always had: the one left by the
// exchange sort "for i < j: if e[i] > e[j], swap e[i] and e[j]" over the
// entries as given. That order is not the input order (an entry can pass an
// equal one when it is swapped with a smaller one further on), so readers
// that pick the first of several equal node numbers depend on it.
std::vector<NodeIndexEntry> OrderLikeExchangeSort(std::vector<NodeIndexEntry> entries);

// Rebuilds NetDir\BBSDATA.IDX from NetDir\BBSDATA.IND (16-bit node numbers,
// an odd last byte ignored, 0 for an empty position). A missing or empty
// BBSDATA.IND returns at once with nothing printed (an empty one is deleted).
// Otherwise the old index is removed and the new one written whole, with the
// console lines of each step. DosError on a failed file operation.
void BuildNodeIndex(Run& run);

}  // namespace kelp
