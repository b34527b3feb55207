// BBSDATA.NET, the network's node data: one record per node, read for its
// node number and phone, never written by KELP.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kelp {

// One record of BBSDATA.NET (no file header; record r, from 1, at byte
// (r - 1) * 68; a remainder after the last whole record is no record).
//   offset  width  field
//        0      2  nodeNumber  16-bit signed
//        2     13  phone       phone number text; its first 12 bytes are the
//                              phone KELP dials, taken as they stand
//       15     53  (other node data, not read)
struct NodeRecord {
  int16_t nodeNumber = 0;
  std::string phone;  // the first kPhoneLength bytes of the field, untrimmed
};
inline constexpr size_t kNodeRecordSize = 68;
inline constexpr size_t kPhoneLength = 12;

// Decodes the kNodeRecordSize bytes at `bytes`.
NodeRecord DecodeNodeRecord(const uint8_t* bytes);

}  // namespace kelp
