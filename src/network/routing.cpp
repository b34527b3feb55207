// Routing one packet: the routing line and the copies by next hop.
#include "network/routing.h"

#include <cstdio>
#include <set>

#include "network/route_table.h"

namespace kelp {
namespace {

// WWIV's network-compatibility version, in every routing line.
constexpr int kNetVersion = 53;
constexpr size_t kFieldBytes = 79;

bool IsSeparator(char c) { return c == '\0' || c == '\r' || c == '\n'; }

}  // namespace

std::string RoutingLine(const LocalTime& now, std::string_view network, uint16_t ourNode) {
  char stamp[32];
  // The remainders hold each field to two digits, so the year 2025 prints as 25 and the stamp is
  // 17 characters long.
  std::snprintf(stamp, sizeof stamp, "%02d/%02d/%02d %02d:%02d:%02d", now.month % 100, now.day % 100, now.year % 100,
                now.hour % 100, now.minute % 100, now.second % 100);
  // The literal is split after \x04 because a hex escape takes in every hex digit that follows,
  // here the 0 of "0R".
  return "\x04" "0R " + std::to_string(kNetVersion) + " - " + stamp + " " + std::string(network) + " ->" +
         std::to_string(ourNode) + "\r\n";
}

size_t RoutingLineAt(uint16_t mainType, std::string_view text) {
  int fields = 0;
  switch (mainType) {
    case 2: case 3: case 5: fields = 3; break;
    case 4: case 7: case 26: fields = 4; break;
    default: return std::string_view::npos;
  }
  size_t at = 0;
  for (int f = 0; f < fields; ++f) {
    // A run of separators counts as one, so CR LF ends a single field. In a type 2 text "A", NUL,
    // "B", CR LF, "C", CR LF, the result is 8. A field of 100 bytes counts as two, 79 and 21. A
    // text that runs out early gives its own size.
    for (size_t n = 0; at < text.size() && !IsSeparator(text[at]) && n < kFieldBytes; ++n) ++at;
    while (at < text.size() && IsSeparator(text[at])) ++at;
  }
  return at;
}

std::vector<RoutedCopy> RoutePacket(const NetHeader& header, const std::vector<uint16_t>& list,
                                    const std::map<uint16_t, uint16_t>& nextHop, uint16_t ourNode) {
  // The header's field is signed: node 40000 is held there as -25536, and the cast brings it back.
  const auto toSystem = static_cast<uint16_t>(header.toSystem);
  auto hopOf = [&](uint16_t node) -> uint16_t {
    if (node == 0) return 0;
    auto it = nextHop.find(node);
    return it == nextHop.end() ? kNoRoute : it->second;
  };
  auto copyFor = [&](uint16_t hop) {
    RoutedCopy c;
    if (hop == 0 || hop == ourNode) {
      c.to = CopyTo::kLocal;
    } else if (hop == kNoRoute) {
      c.to = CopyTo::kHeld;
    } else {
      c.to = CopyTo::kHop;
      c.hop = hop;
    }
    return c;
  };

  // When ourNode is 0, a packet to node 0 with a list must not stop here but be split by its list
  // below.
  if (toSystem == ourNode && ourNode != 0) {
    RoutedCopy c = copyFor(0);
    c.toSystem = header.toSystem;
    c.list = list;
    return {c};
  }
  if (list.empty()) {
    RoutedCopy c = copyFor(hopOf(toSystem));
    c.toSystem = header.toSystem;
    if (c.to == CopyTo::kHeld) c.noRoute = {toSystem};
    return {c};
  }
  // The map sorts the hops and the sets sort the nodes and drop repeats. With nodes 5 and 9 by way
  // of 2 and node 7 by way of 3, the list 9, 5, 9, 7 gives a copy for hop 2 listing 5 and 9, then
  // one for hop 3 with toSystem 7 and no list. Nodes without a route share the key kNoRoute, the
  // highest, so their copy comes last.
  std::map<uint16_t, std::set<uint16_t>> groups;
  for (uint16_t node : list) groups[hopOf(node)].insert(node);
  std::vector<RoutedCopy> copies;
  for (const auto& [hop, nodes] : groups) {
    RoutedCopy c = copyFor(hop);
    if (nodes.size() == 1) {
      c.toSystem = static_cast<int16_t>(*nodes.begin());
    } else {
      c.toSystem = header.toSystem;
      c.list.assign(nodes.begin(), nodes.end());
    }
    if (c.to == CopyTo::kHeld) c.noRoute.assign(nodes.begin(), nodes.end());
    copies.push_back(std::move(c));
  }
  return copies;
}

}  // namespace kelp
