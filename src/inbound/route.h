// The routing decision of U: what becomes of one packet of LOCAL.NET, from
// its header, the first field of its text, the area table, the list files
// and the mode. It reads no file itself: the list files come through
// RouteLists, which the walk and kelptool each provide, so that what
// kelptool shows is what U does.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "formats/net_header.h"
#include "inbound/packet_area.h"
#include "run/run.h"

namespace kelp {

enum class ActionKind : uint8_t {
  kImport,     // into `area` (0: deadmail), after a copy in P1.NET to `redistribute` when it names nodes
  kPassOn,     // to LO.NET, for the network's second program
  kKeepAside,  // in KELPDEAD.NET: nobody here can read it
  kAnswer,     // a subscription request for hosted `area`, answered in P1.NET with `status`
  kStepOver,   // nothing is written
};

// What U takes the packet for, as its console line names it.
enum class PacketRole : uint8_t {
  kEmail,
  kEmailByName,  // e-mail to a user by name (today's types)
  kNotice,       // the network's notice to sysops, imported as e-mail to user 1
  kPost,
  kPrePost,
  kNewPost,
  kBbsList,
  kConnect,
  kSubs,
  kNetInfoFromNc,
  kNetInfoFromGc,
  kSsm,
  kSubAdd,
  kSubDrop,
  kUnknownPassed,
  kUnknownKept,
  kDeleted,  // a mark for a packet handled already: not even counted
};

struct Action {
  ActionKind kind = ActionKind::kStepOver;
  PacketRole role = PacketRole::kDeleted;
  // The area whose count of packets received this one adds to (0: no
  // area); -1 for none at all.
  int counted = -1;
  int area = 0;
  int status = 0;
  // Filled in place: its room is kept from packet to packet.
  std::vector<int16_t> redistribute;
};

// The list files the decision reads, as the caller reads them.
class RouteLists {
 public:
  virtual ~RouteLists() = default;
  // Hosted here (see HostedHere); false for an area below 2.
  virtual bool Hosted(int area) = 0;
  // The nodes of the list file `name` in NetDir that a packet can go to,
  // our own left out; none for a missing file.
  virtual const std::vector<int16_t>& Subscribers(const std::string& name) = 0;
  // For subscription requests: the lines of DISALLOW.NET (none when
  // missing); those of ALLOW.NET, null when it is missing; and the list
  // `name` as the run holds it (requests granted so far included).
  virtual const std::vector<std::string>& Disallowed() = 0;
  virtual const std::vector<std::string>* Allowed() = 0;
  virtual const std::vector<int16_t>& RequestList(const std::string& name) = 0;
};

// The area table and the mode, as the decision reads them: the run's
// table and tags, never its files.
struct RouteTable {
  const Run& run;
  PostAreas& posts;
};

// The most bytes of the text's first field that the decision reads: a new
// post's tag, a request's tag.
inline constexpr size_t kFirstFieldBytes = 80;

// Whether the decision reads the first field of a packet's text: the
// caller leaves it empty otherwise, and reads nothing for it.
bool ReadsFirstField(const Run& run, uint16_t mainType);

// Decides packet `h`; `firstField` is its text up to the first NUL, at most
// kFirstFieldBytes of it, where ReadsFirstField says so.
void Decide(const NetHeader& h, std::string_view firstField, const RouteTable& table, RouteLists& lists, Action& out);

}  // namespace kelp
