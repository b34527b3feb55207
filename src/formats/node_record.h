// BBSDATA.NET, the network's node data: one record per node. KELP reads a
// node's number and phone (to dial it) and its next hop (to route); the
// built-in network writes the whole table, as today's WWIV computes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelp {

// One record of BBSDATA.NET (no file header; record r, from 1, at byte
// (r - 1) * 68; a remainder after the last whole record is no record).
//   offset  width  field
//        0      2  node      16-bit
//        2     13  phone     at most 12 characters, NUL-padded
//       15     40  name      at most 39 characters, NUL-padded
//       55      1  group     0 as written
//       56      2  speed     16-bit
//       58      2  flags     16-bit: the flag characters of bbslist.net
//       60      2  forsys    16-bit: next hop; our node for itself; 65535 unreachable
//       62      2  hops      16-bit signed: 0 for us; 10000 unreachable
//       64      4  cost      32-bit float: the path's cost; 10000.0 unreachable
struct NodeRecord {
  uint16_t node = 0;
  // Decoded, the field's first kPhoneLength bytes as they stand (NULs and
  // all): the dial takes them so. Encoded, cut to kPhoneLength.
  std::string phone;
  std::string name;  // decoded up to its first NUL; encoded, cut to kNodeNameLength
  uint8_t group = 0;
  uint16_t speed = 0;
  uint16_t flags = 0;
  uint16_t forsys = 0;
  int16_t hops = 0;
  float cost = 0;
};
inline constexpr size_t kNodeRecordSize = 68;
inline constexpr size_t kPhoneLength = 12;
inline constexpr size_t kNodeNameLength = 39;
// An unreachable node's forsys, hops and cost.
inline constexpr uint16_t kNoRoute = 65535;
inline constexpr int16_t kNoRouteHops = 10000;
inline constexpr float kNoRouteCost = 10000.0f;

// Decodes the kNodeRecordSize bytes at `bytes`.
NodeRecord DecodeNodeRecord(const uint8_t* bytes);
// The kNodeRecordSize bytes of `r`; what a field leaves of its width is NUL.
std::string EncodeNodeRecord(const NodeRecord& r);
// Every whole record of a BBSDATA.NET, in file order.
std::vector<NodeRecord> DecodeNodeRecords(std::string_view file);

}  // namespace kelp
