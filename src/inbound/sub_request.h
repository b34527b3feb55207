// Subscription requests (add and drop) for the areas hosted here: the
// status that answers one, and the answer that goes back in P1.NET.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "formats/node_list.h"
#include "formats/packet_file.h"
#include "inbound/route.h"

namespace kelp {

// The status that answers an add (`add`) or drop request of `node` for the
// area whose tag is `tag` and whose list is `listName`: 0 granted, 2 not
// on the list, 3 refused (node 0, DISALLOW.NET names the node, ALLOW.NET is
// there and does not name the tag), 4 on the list already, 255 a bad tag.
// Reads only what it needs, in that order, through `lists`.
int SubRequestStatus(std::string_view tag, int16_t node, bool add, const std::string& listName, RouteLists& lists,
                     NodeSpelling spelling);

// DISALLOW.NET and ALLOW.NET as requests are checked against them: read
// again for each request (the sysop may change them between runs of the
// network programs), and never created.
class RequestRuleFiles {
 public:
  const std::vector<std::string>& Disallowed(Run& run);
  const std::vector<std::string>* Allowed(Run& run);

 private:
  std::vector<std::string> disallowed_, allowed_;
};

namespace walk {

struct Walk;

// Answers a request that `a` decided: a granted one changes the list as the
// run holds it, and the file follows with the answer's batch (see
// WriteNewList).
void AnswerSubRequest(Walk& w, const PacketAt& p, const Action& a);

}  // namespace walk
}  // namespace kelp
