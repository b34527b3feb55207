// The built-in network's route step (the job of WWIV's network3): the
// route table in NetDir computed afresh from bbslist.net and connect.net
// when WWIV would compute it.
#pragma once

#include "run/run.h"

namespace kelp {

// True when WWIV would compute the table now: BBSDATA.NET is missing, or
// bbslist.net, connect.net and callout.net are all there and one of them
// was changed more than 2 seconds after BBSDATA.NET.
bool RouteTableStale(Run& run);

// Computes the table and writes BBSDATA.NET, .IND, .ROU and .REG, each
// whole under a temporary name and then renamed into place (BBSDATA.NET
// last, so that a stop before it leaves the table stale and computed
// again). Lines the table leaves out are logged ("Skipped line 3 of
// bbslist.net: ..."), then a summary ("Routes: 195 nodes, 183 reachable").
// Without bbslist.net, or with no node in it, the old table stays and the
// log says so; false then. DosError on a failed file operation.
bool WriteRouteTable(Run& run);

}  // namespace kelp
