// The node index BBSDATA.IDX: its record and the order its records are kept in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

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

}  // namespace kelp
