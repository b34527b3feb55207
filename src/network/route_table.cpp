// The route table: WWIV 5's reading of the node lists, its route search and
// the four tables it writes.
#include "network/route_table.h"

#include <algorithm>
#include <limits>
#include <set>

#include "formats/bytes.h"

namespace kelp {
namespace {

// WWIV 5 reads lines into a 4096-byte buffer: a longer line comes in pieces.
constexpr size_t kLinePiece = 4095;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The decimal number at `i` (blanks before it skipped), saturated at `max`;
// 0 when there are no digits. `i` is left after the digits.
uint32_t ReadNumber(std::string_view s, size_t& i, uint32_t max) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  uint64_t n = 0;
  // Clamping after each digit keeps n at or below max, so a digit run of any length cannot
  // overflow the 64-bit product. With max 65535, "70000" goes 7, 70, 700, 7000, 65535. The loop
  // still consumes all the digits, which leaves i after the number.
  for (; i < s.size() && IsDigit(s[i]); ++i) n = std::min<uint64_t>(n * 10 + static_cast<uint64_t>(s[i] - '0'), max);
  return static_cast<uint32_t>(n);
}

// A registration number: a signed decimal, blanks allowed before it.
int32_t ReadRegistration(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
  int64_t n = 0;
  // The magnitude may reach 2147483648, one above the largest int32, because -2147483648 needs it.
  // The next step cuts a positive number to 2147483647.
  for (; i < s.size() && IsDigit(s[i]); ++i)
    n = std::min<int64_t>(n * 10 + (s[i] - '0'), int64_t{std::numeric_limits<int32_t>::max()} + 1);
  n = negative ? -n : std::min<int64_t>(n, std::numeric_limits<int32_t>::max());
  return static_cast<int32_t>(std::max<int64_t>(n, std::numeric_limits<int32_t>::min()));
}

// A character that is no flag gives 0, so ParseBbsList can OR in whatever stands between the items
// of a line, blanks included.
uint16_t FlagBit(char c) {
  switch (c) {
    case '$': return 0x0001;
    case '\\': return 0x0002;
    case '|': return 0x0004;
    case '<': return 0x0008;
    case '>': return 0x0010;
    case '!': return 0x0020;
    case '/': return 0x0040;
    case '?': return 0x0080;
    case '_': return 0x0100;
    case '+': return 0x0200;
    case '=': return 0x0400;
    case '&': return 0x0800;
    case '%': return 0x1000;
    case '^': return 0x2000;
    case '~': return 0x4000;
    default: return 0;
  }
}

// The number parsers saturate at kNoRoute, so a number too large for a node fails here instead of
// wrapping round to some other node.
bool IsUsableNode(uint32_t n) { return n != 0 && n < kNoRoute; }

void Skip(std::vector<SkippedLine>* skipped, int line, std::string why) {
  if (skipped) skipped->push_back({line, std::move(why)});
}

}  // namespace

std::vector<std::string> NodeListLines(std::string_view bytes) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < bytes.size();) {
    size_t end = bytes.find('\n', at);
    end = end == std::string_view::npos ? bytes.size() : end + 1;
    // The LF counts towards the piece. A line of 5000 bytes comes out as pieces of 4095 and 905
    // bytes, and both count as lines in the numbers that are logged.
    end = std::min(end, at + kLinePiece);
    std::string_view line = bytes.substr(at, end - at);
    at = end;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    while (!line.empty() && IsBlank(line.front())) line.remove_prefix(1);
    while (!line.empty() && IsBlank(line.back())) line.remove_suffix(1);
    // Empty lines are kept, because the parsers take the index plus 1 as the line number for the
    // log.
    lines.emplace_back(line);
  }
  return lines;
}

std::map<uint16_t, ListedNode> ParseBbsList(std::string_view bytes, std::vector<SkippedLine>* skipped) {
  std::map<uint16_t, ListedNode> nodes;
  const std::vector<std::string> lines = NodeListLines(bytes);
  for (size_t ln = 0; ln < lines.size(); ++ln) {
    const std::string& s = lines[ln];
    const int lineNumber = static_cast<int>(ln) + 1;
    if (s.empty() || s[0] != '@') continue;
    ListedNode entry;
    uint32_t node = 0;
    std::string bad;
    // The marker is consumed first and its branch then moves i past the value, so every turn
    // advances. Items may come in any order, a repeated one replaces the earlier value, and flags
    // add up.
    for (size_t i = 0; i < s.size() && bad.empty();) {
      const char c = s[i++];
      if (c == '@') {
        // "@70000" becomes 65535 and is refused below; a plain cast to 16 bits would have made it
        // node 4464.
        node = ReadNumber(s, i, kNoRoute);
      } else if (c == '*') {
        size_t end = i;
        while (end < s.size() && !IsBlank(s[end])) ++end;
        // WWIV 5 stops on such a line and writes no table at all.
        if (end == s.size()) bad = "the line ends after the phone";
        // Only the stored phone is cut to kPhoneLength. i goes on to the blank, so the characters
        // cut off are not read as flags or items.
        entry.phone = s.substr(i, std::min(end - i, kPhoneLength));
        i = end;
      } else if (c == '#') {
        entry.speed = static_cast<uint16_t>(ReadNumber(s, i, 65535));
      } else if (c == '[') {
        const size_t end = s.find(']', i);
        if (end == std::string::npos) {
          bad = "the registration number has no closing bracket";
        } else {
          entry.registration = ReadRegistration(std::string_view(s).substr(i, end - i));
          i = end + 1;
        }
      } else if (c == '"') {
        const size_t end = s.find('"', i);
        if (end == std::string::npos) {
          bad = "the name has no closing quote";
        } else {
          entry.name = s.substr(i, std::min(end - i, kNodeNameLength));
          i = end + 1;
        }
      } else {
        entry.flags = static_cast<uint16_t>(entry.flags | FlagBit(c));
      }
    }
    if (!bad.empty()) {
      Skip(skipped, lineNumber, bad);
    } else if (!IsUsableNode(node)) {
      Skip(skipped, lineNumber, "node " + std::to_string(node) + " is no node number");
    } else {
      // emplace leaves an existing entry alone, which makes the first line win. A skipped line
      // never gets here, so a later good line for the same node still counts.
      nodes.emplace(static_cast<uint16_t>(node), std::move(entry));
    }
  }
  return nodes;
}

std::map<uint16_t, NodeLinks> ParseConnect(std::string_view bytes, std::vector<SkippedLine>* skipped) {
  std::map<uint16_t, NodeLinks> links;
  const std::vector<std::string> lines = NodeListLines(bytes);
  for (size_t ln = 0; ln < lines.size(); ++ln) {
    const std::string& s = lines[ln];
    const int lineNumber = static_cast<int>(ln) + 1;
    if (s.empty() || s[0] != '@') continue;
    // The digits must follow the '@' directly. In "@ 5 6=1" the node stays 0, 5 is taken for a
    // destination without "=", and the line is skipped.
    size_t i = 1;
    uint64_t from = 0;
    for (; i < s.size() && IsDigit(s[i]); ++i) from = std::min<uint64_t>(from * 10 + static_cast<uint64_t>(s[i] - '0'), kNoRoute);
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    NodeLinks entry;
    bool good = true;
    // Each turn takes one DEST=COST item and the blanks after it. Missing digits read as 0 on
    // either side: "=5" is a link to node 0, and "7=" a link to node 7 at cost 0.
    while (i < s.size()) {
      uint64_t to = 0;
      for (; i < s.size() && IsDigit(s[i]); ++i) to = std::min<uint64_t>(to * 10 + static_cast<uint64_t>(s[i] - '0'), kNoRoute);
      if (i == s.size() || s[i] != '=') {
        good = false;
        break;
      }
      ++i;
      // Only the integer part counts: WWIV 5 reads the cost as an integer.
      uint64_t cost = 0;
      bool fraction = false;
      for (; i < s.size() && (IsDigit(s[i]) || s[i] == '.'); ++i) {
        // Digits after the point are consumed but not counted, so "12=1.75" costs 1 and "12=.5"
        // costs 0.
        if (s[i] == '.') fraction = true;
        if (!fraction) cost = std::min<uint64_t>(cost * 10 + static_cast<uint64_t>(s[i] - '0'), std::numeric_limits<int32_t>::max());
      }
      while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
      // Set before the destination is tested: a line holding only "0=1" has no usable link, yet
      // ComputeRoutes still takes its node as one with links of its own.
      entry.any = true;
      if (IsUsableNode(static_cast<uint32_t>(to))) entry.to.emplace_back(static_cast<uint16_t>(to), static_cast<uint32_t>(cost));
    }
    if (!good) {
      Skip(skipped, lineNumber, "\"=\" expected");
    } else if (!IsUsableNode(static_cast<uint32_t>(from))) {
      Skip(skipped, lineNumber, "node " + std::to_string(from) + " is no node number");
    } else {
      // A line with a node and no items is stored too, with any false, and keeps out a later line
      // for that node.
      links.emplace(static_cast<uint16_t>(from), std::move(entry));
    }
  }
  return links;
}

std::vector<Route> ComputeRoutes(const std::map<uint16_t, ListedNode>& nodes,
                                 const std::map<uint16_t, NodeLinks>& links, uint16_t ourNode) {
  constexpr float kUnseen = std::numeric_limits<float>::max();
  // The three tables are indexed by node number and cover all 16-bit values, so no link can index
  // outside them. An entry of before means something only where cost is not kUnseen.
  std::vector<float> cost(65536, kUnseen);
  std::vector<uint16_t> before(65536, 0);
  std::vector<bool> done(65536, false);
  // Costs are summed in 32-bit floating point, as WWIV 5 sums them: exact
  // for these integers, and the same ties.
  std::set<std::pair<float, uint16_t>> queue;
  cost[ourNode] = 0;
  queue.emplace(0.0f, ourNode);
  while (!queue.empty()) {
    // The set orders by cost, then by node number. Link costs are never negative, so the cost of
    // the node taken here is final and done can shut it out of later changes.
    const auto [c, u] = *queue.begin();
    queue.erase(queue.begin());
    done[u] = true;
    auto out = links.find(u);
    if (out == links.end()) continue;
    for (const auto& [v, linkCost] : out->second.to) {
      if (done[v]) continue;
      const float through = c + static_cast<float>(linkCost);
      // On a tie the earlier path stays. If node 1 links to 2 and 3 at cost 1, and both link to 4
      // at cost 1, node 2 is taken first and 4 keeps it as its predecessor.
      if (through < cost[v]) {
        // The old pair must go while cost[v] still holds its key; after the assignment it could
        // not be found. This keeps a node in the queue at most once.
        if (cost[v] != kUnseen) queue.erase({cost[v], v});
        cost[v] = through;
        before[v] = u;
        queue.emplace(through, v);
      }
    }
  }

  std::vector<Route> routes;
  routes.reserve(nodes.size());
  // Every listed node gets an entry, and an unreachable one keeps Route's defaults. A node found
  // only in connect.net can carry a path but gets no entry of its own.
  for (const auto& listed : nodes) {
    Route r;
    r.node = listed.first;
    auto own = links.find(r.node);
    if (cost[r.node] != kUnseen && own != links.end() && own->second.any) {
      int hops = 0;
      uint16_t first = r.node;
      // Walks back along the predecessors, so first ends as the node next to ours. For the path 1,
      // 2, 5, 9 from node 1 to 9, at takes 9, 5 and 2, giving forsys 2 and 3 hops. For our own
      // node the loop does not run: forsys is ourNode and hops 0.
      for (uint16_t at = r.node; at != ourNode; at = before[at]) {
        first = at;
        ++hops;
      }
      r.forsys = first == ourNode ? ourNode : first;
      r.hops = static_cast<int16_t>(std::min(hops, 32767));
      r.cost = cost[r.node];
    }
    routes.push_back(r);
  }
  return routes;
}

RouteTableFiles EncodeRouteTable(const std::map<uint16_t, ListedNode>& nodes, const std::vector<Route>& routes) {
  RouteTableFiles f;
  f.net.reserve(routes.size() * kNodeRecordSize);
  // The three side tables are sized beforehand because their values are written in place. Entry k
  // of each belongs to record k of net, so an unreachable node must still fill its slot.
  f.ind.assign(routes.size() * 2, '\0');
  f.rou.assign(routes.size() * 2, '\0');
  f.reg.assign(routes.size() * 4, '\0');
  for (size_t k = 0; k < routes.size(); ++k) {
    const Route& r = routes[k];
    // at() throws when a route's node is not in the map, so the routes must come from
    // ComputeRoutes on these same nodes.
    const ListedNode& n = nodes.at(r.node);
    f.net += EncodeNodeRecord({.node = r.node,
                               .phone = n.phone,
                               .name = n.name,
                               .speed = n.speed,
                               .flags = n.flags,
                               .forsys = r.forsys,
                               .hops = r.hops,
                               .cost = r.cost});
    PutU16(reinterpret_cast<uint8_t*>(f.ind.data() + k * 2), r.Reachable() ? r.node : 0);
    PutU16(reinterpret_cast<uint8_t*>(f.rou.data() + k * 2), r.forsys);
    PutU32(reinterpret_cast<uint8_t*>(f.reg.data() + k * 4), static_cast<uint32_t>(n.registration));
  }
  return f;
}

std::map<uint16_t, uint16_t> DecodeNextHops(std::string_view bbsdataNet) {
  std::map<uint16_t, uint16_t> hops;
  for (const NodeRecord& rec : DecodeNodeRecords(bbsdataNet)) hops.emplace(rec.node, rec.forsys);
  return hops;
}

}  // namespace kelp
