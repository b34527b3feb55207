// Routing one packet as WWIV 5's network1 does: the routing line each hop
// puts into the text, and the copies the packet becomes, one per next hop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "formats/net_header.h"
#include "platform/dos_clock.h"

namespace kelp {

// Texts this long or longer get no routing line.
inline constexpr size_t kRoutedTextLimit = 32768;

// "\x04" "0R 53 - MM/DD/YY HH:MM:SS <network> -><node>" CR LF.
std::string RoutingLine(const LocalTime& now, std::string_view network, uint16_t ourNode);

// Where a packet of `mainType` gets the routing line: after its first three
// text fields (types 2, 3, 5) or four (4, 7, 26), each field ending at a
// NUL, CR or LF or after 79 bytes, with the separators after it; npos for
// the types that get none.
size_t RoutingLineAt(uint16_t mainType, std::string_view text);

// Where a copy goes.
enum class CopyTo {
  kLocal,    // LOCAL.NET
  kHop,      // s<hop>.net
  kHeld,  // the node is unknown or unreachable: held, without a routing line
           // of ours (it gets one when it is routed)
};

struct RoutedCopy {
  CopyTo to = CopyTo::kLocal;
  uint16_t hop = 0;               // for kHop
  int16_t toSystem = 0;           // the copy's tosys
  std::vector<uint16_t> list;     // the copy's list (empty: listLength 0)
  std::vector<uint16_t> noRoute;  // for kHeld: the nodes without one
};

// The copies a packet becomes, in WWIV's order: addressed to our node, or
// to node 0 without a list, one local copy as it is (list kept); without a
// list one copy by tosys's next hop; with a list one copy per next hop,
// ascending, its nodes ascending without repeats, a group of one moved
// into tosys. `nextHop` is BBSDATA.NET's forsys by node; a next hop of 0
// or our node is local, one of 65535 or a node not there is no route.
std::vector<RoutedCopy> RoutePacket(const NetHeader& header, const std::vector<uint16_t>& list,
                                    const std::map<uint16_t, uint16_t>& nextHop, uint16_t ourNode);

}  // namespace kelp
