// The route table of today's WWIVnet: the node list (bbslist.net) and the
// links (connect.net) read as WWIV 5 reads them, the routes computed from
// our node exactly as every WWIV 5 node computes them (routes stay
// loop-free only while all nodes agree), and the four tables BBSDATA.NET,
// BBSDATA.IND, BBSDATA.ROU and BBSDATA.REG encoded.
//
// BBSDATA.NET: one 68-byte record per listed node, ascending by node.
//   offset  width  field
//        0      2  node      u16
//        2     13  phone     NUL-terminated, at most 12 characters, NUL-padded
//       15     40  name      NUL-terminated, at most 39 characters, NUL-padded
//       55      1  group     0
//       56      2  speed     u16
//       58      2  flags     u16, bits below
//       60      2  forsys    u16: next hop; our node for itself; 65535 unreachable
//       62      2  hops      i16: 0 for us; 10000 unreachable
//       64      4  cost      float32: the path's cost; 10000.0 unreachable
// BBSDATA.IND: u16 per record, the node when reachable, else 0.
// BBSDATA.ROU: u16 per record, forsys.
// BBSDATA.REG: i32 per record, the registration number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kelp {

inline constexpr size_t kRouteRecordSize = 68;
inline constexpr uint16_t kNoRoute = 65535;
inline constexpr int16_t kNoRouteHops = 10000;
inline constexpr float kNoRouteCost = 10000.0f;

// One node of bbslist.net.
struct ListedNode {
  std::string phone;  // at most 12 characters
  std::string name;   // at most 39 characters
  uint16_t speed = 0;
  uint16_t flags = 0;
  int32_t registration = 0;
};

// A line of an input that the table leaves out, for the log.
struct SkippedLine {
  int line = 0;  // from 1
  std::string why;
};

// The lines as WWIV 5's reader gives them: cut at LF (and at every 4095
// bytes of a longer line), trailing CR and LF removed, then blanks at both
// ends.
std::vector<std::string> NodeListLines(std::string_view bytes);

// bbslist.net: every line that starts with '@'; the first line of a node
// wins. Lines WWIV 5 cannot read (one that ends right after the phone, an open "[" or a
// name with no closing quote) and nodes 0 and 65535 are skipped.
std::map<uint16_t, ListedNode> ParseBbsList(std::string_view bytes, std::vector<SkippedLine>* skipped);

// The links of one connect.net line: destination and the integer part of
// its cost, which is all WWIV 5 counts.
struct NodeLinks {
  std::vector<std::pair<uint16_t, uint32_t>> to;
  bool any = false;  // the line had at least one link (one to node 0 too)
};
// connect.net: one line per node, the first one winning; a line with
// anything but "DEST=COST" items after its node is left out whole, as is
// one whose node is 0 or 65535. Links to those two are dropped: WWIV keeps
// no room for them.
std::map<uint16_t, NodeLinks> ParseConnect(std::string_view bytes, std::vector<SkippedLine>* skipped);

struct Route {
  uint16_t node = 0;
  uint16_t forsys = kNoRoute;
  int16_t hops = kNoRouteHops;
  float cost = kNoRouteCost;
  bool Reachable() const { return forsys != kNoRoute; }
};

// The route of every listed node, ascending by node. A node is reachable
// when the search from `ourNode` reaches it and it has links of its own;
// of paths of equal cost the first found is kept: the search takes nodes
// in (cost so far, node number) order and moves a node only on a strictly
// lower cost.
std::vector<Route> ComputeRoutes(const std::map<uint16_t, ListedNode>& nodes,
                                 const std::map<uint16_t, NodeLinks>& links, uint16_t ourNode);

struct RouteTableFiles {
  std::string net, ind, rou, reg;
};
RouteTableFiles EncodeRouteTable(const std::map<uint16_t, ListedNode>& nodes, const std::vector<Route>& routes);

// The next hop of every node of a BBSDATA.NET (the first record of a node
// wins; a record cut short is not read).
std::map<uint16_t, uint16_t> DecodeNextHops(std::string_view bbsdataNet);

}  // namespace kelp
