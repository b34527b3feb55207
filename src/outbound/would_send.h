// Whether B sends a record it scans: one rule for B and for kelptool's
// account of what B would send.
#pragma once

#include <cstdint>

#include "formats/message_record.h"
#include "formats/net_header.h"
#include "outbound/compose.h"
#include "outbound/scan_start.h"
#include "run/run.h"

namespace kelp {

enum class Sending : uint8_t {
  kSend,         // a packet goes out, and the record is marked sent
  kHandled,      // it carries the network's sent bit: kept as it is
  kMarkOnly,     // marked, no packet: forwarded already, the area sends nothing, or e-mail for another network
  kNoAddressee,  // marked, no packet: e-mail by today's types with neither a user number nor a name to go to
  kNoBody,       // marked, no packet: its body does not lie inside the .bin
};

// The network B scans for: its sent bit, and how it addresses e-mail.
struct SendNetwork {
  uint16_t bit = kSentWwivNet;
  bool link = false;
  bool wwiv5 = false;
};

inline SendNetwork SendNetworkOf(const Run& run) {
  return SendNetwork{run.IsLink() ? kSentWwivLink : kSentWwivNet, run.IsLink(), run.wwiv5};
}

// E-mail goes out on the network of its destination: WWIVLink's systems
// are numbered below 0, WWIVnet's from 10000.
inline bool EmailForNetwork(const MessageRecord& rec, const SendNetwork& net) {
  return net.link ? rec.destSystem < 0 : rec.destSystem >= 10000;
}

// What B does with `rec`, a record of an area whose packets `plan`
// describes. `bodyInside` says whether the body lies inside the .bin; it is
// asked last, and only when all else says send, as B measures the .bin.
template <class BodyInside>
Sending WouldSend(const MessageRecord& rec, const AreaPlan& plan, const SendNetwork& net, BodyInside&& bodyInside) {
  if (rec.sentFlags & net.bit) return Sending::kHandled;
  if (rec.forwardedMark != 0 || !plan.sends) return Sending::kMarkOnly;
  if (plan.mainType == kEmail) {
    if (!EmailForNetwork(rec, net)) return Sending::kMarkOnly;
    if (net.wwiv5 && rec.addresseeUser == 0 && AddresseeNameText(rec).empty()) return Sending::kNoAddressee;
  }
  return bodyInside() ? Sending::kSend : Sending::kNoBody;
}

}  // namespace kelp
