// The route table of today's WWIVnet: the node list (bbslist.net) and the
// links (connect.net) read as WWIV 5 reads them, the routes computed from
// our node exactly as every WWIV 5 node computes them (routes stay
// loop-free only while all nodes agree), and the four tables BBSDATA.NET,
// BBSDATA.IND, BBSDATA.ROU and BBSDATA.REG encoded.
//
// BBSDATA.NET: one record per listed node (formats/node_record.h),
// ascending by node.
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

#include "formats/node_record.h"

namespace kelp {

// One node of bbslist.net.
struct ListedNode {
  std::string phone;  // at most kPhoneLength characters
  std::string name;   // at most kNodeNameLength characters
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
