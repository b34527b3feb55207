// The delivery of a routing decision: the console line and the counts of a
// packet, and the effects that its action gathers into the walk's batch.
#pragma once

#include "formats/packet_file.h"
#include "inbound/route.h"

namespace kelp::walk {

struct Walk;

// Carries out `a`, decided for packet `p`.
void Deliver(Walk& w, const PacketAt& p, const Action& a);

}  // namespace kelp::walk
