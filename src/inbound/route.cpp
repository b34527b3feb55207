// The routing decision: the legacy types as ever; with today's WWIV types
// the new ones handled here and the ones no one here can read kept aside.
#include "inbound/route.h"

#include <algorithm>
#include <limits>

#include "inbound/sub_request.h"
#include "run/wwiv5.h"

namespace kelp {
namespace {

void Set(Action& a, ActionKind kind, PacketRole role, int area = 0) {
  a.kind = kind;
  a.role = role;
  a.area = area;
}

// A packet list holds at most this many nodes.
void CapList(std::vector<int16_t>& nodes) {
  if (nodes.size() > std::numeric_limits<uint16_t>::max()) nodes.resize(std::numeric_limits<uint16_t>::max());
}

// A pre-post goes on to its list, less the sender, who has it already.
void PrePostCopies(const NetHeader& h, const std::string& listName, RouteLists& lists, Action& a) {
  for (int16_t n : lists.Subscribers(listName))
    if (n != h.fromSystem) a.redistribute.push_back(n);
  CapList(a.redistribute);
}

// A new post hosted here goes on to the subscribers, each once, less the sender.
void NewPostCopies(const NetHeader& h, const std::string& listName, RouteLists& lists, Action& a) {
  std::vector<int16_t>& nodes = a.redistribute;
  for (int16_t n : lists.Subscribers(listName))
    if (n != h.fromSystem && std::find(nodes.begin(), nodes.end(), n) == nodes.end()) nodes.push_back(n);
  CapList(nodes);
}

// The types both modes route alike, `area` as the mode found it.
void DecideCommon(const NetHeader& h, int area, const Run& run, RouteLists& lists, Action& a) {
  switch (h.mainType) {
    case kEmail: Set(a, ActionKind::kImport, PacketRole::kEmail, area); break;
    case kPost: Set(a, ActionKind::kImport, PacketRole::kPost, area); break;
    case kPrePost:
      Set(a, ActionKind::kImport, PacketRole::kPrePost, area);
      PrePostCopies(h, PrePostListName(run, area, h.minorType), lists, a);
      break;
    case kBbsListFile: Set(a, ActionKind::kPassOn, PacketRole::kBbsList); break;
    case kConnectFile: Set(a, ActionKind::kPassOn, PacketRole::kConnect); break;
    case kSubsFile: Set(a, ActionKind::kPassOn, PacketRole::kSubs); break;
    case kNetInfoFromNc: Set(a, ActionKind::kPassOn, PacketRole::kNetInfoFromNc); break;
    case kNetInfoFromGc: Set(a, ActionKind::kPassOn, PacketRole::kNetInfoFromGc); break;
    default: Set(a, ActionKind::kPassOn, PacketRole::kUnknownPassed); break;
  }
}

// The network's notices to sysops come as net info of subtype 0, method 0.
bool IsNotice(const NetHeader& h) { return h.mainType == kNetInfoFromNc && h.minorType == 0 && h.method == 0; }

// The area a packet counts for in the modern mode (0: deadmail or none).
int ModernArea(const NetHeader& h, std::string_view firstField, const RouteTable& t) {
  switch (h.mainType) {
    case kNetInfoFromNc: return IsNotice(h) ? 1 : 0;
    case kEmail:
    case kEmailByName: return 1;
    case kPost:
    case kPrePost: return t.posts.Of(t.run, h.minorType);
    case kNewPost: return AreaOfTag(t.run, firstField.substr(0, 8));
    default: return 0;
  }
}

void DecideRequest(const NetHeader& h, std::string_view firstField, const Run& run, RouteLists& lists, Action& a) {
  const bool add = h.mainType == kSubAddRequest;
  const int area = AreaOfTag(run, RequestTag(firstField));
  if (!lists.Hosted(area)) {
    Set(a, ActionKind::kPassOn, PacketRole::kUnknownPassed);
    return;
  }
  Set(a, ActionKind::kAnswer, add ? PacketRole::kSubAdd : PacketRole::kSubDrop, area);
  // Answered with the area's own spelling of its tag.
  a.status = SubRequestStatus(std::string(run.areas.Tag(static_cast<size_t>(area))), h.fromSystem, add,
                              SubscriberListName(run, area), lists, NodeSpellingOf(run));
}

void DecideModern(const NetHeader& h, std::string_view firstField, const RouteTable& t, RouteLists& lists,
                  Action& a) {
  const Run& run = t.run;
  const int area = ModernArea(h, firstField, t);
  a.counted = area;
  switch (h.mainType) {
    case kEmail:
    case kPost:
    case kPrePost:
    case kSubsFile: DecideCommon(h, area, run, lists, a); break;
    case kNewPost:
      Set(a, ActionKind::kImport, PacketRole::kNewPost, area);
      if (lists.Hosted(area)) NewPostCopies(h, SubscriberListName(run, area), lists, a);
      break;
    case kEmailByName: Set(a, ActionKind::kImport, PacketRole::kEmailByName, 1); break;
    case kNetInfoFromNc:
      if (IsNotice(h))
        Set(a, ActionKind::kImport, PacketRole::kNotice, 1);
      else
        Set(a, ActionKind::kPassOn, PacketRole::kNetInfoFromNc);
      break;
    case kSsm: Set(a, ActionKind::kStepOver, PacketRole::kSsm); break;
    case kSubAddRequest:
    case kSubDropRequest: DecideRequest(h, firstField, run, lists, a); break;
    case 18:
    case 19:
    case 20:
    case 27: Set(a, ActionKind::kPassOn, PacketRole::kUnknownPassed); break;
    default: Set(a, ActionKind::kKeepAside, PacketRole::kUnknownKept); break;
  }
}

}  // namespace

bool ReadsFirstField(const Run& run, uint16_t mainType) {
  return run.wwiv5 && (mainType == kNewPost || mainType == kSubAddRequest || mainType == kSubDropRequest);
}

void Decide(const NetHeader& h, std::string_view firstField, const RouteTable& table, RouteLists& lists, Action& out) {
  out.redistribute.clear();
  out.status = 0;
  if (!table.run.wwiv5) {
    out.counted = AreaOfPacket(table.run, h, table.posts);
    DecideCommon(h, out.counted, table.run, lists, out);
    return;
  }
  if (h.mainType == kDeletedPacket) {
    Set(out, ActionKind::kStepOver, PacketRole::kDeleted);
    out.counted = -1;
    return;
  }
  DecideModern(h, firstField, table, lists, out);
}

}  // namespace kelp
