// The built-in network's routing step (the job of WWIV's network1): every
// p*.net of NetDir routed into LOCAL.NET, s<hop>.net and KELP's own
// no-route file, each input file claimed before it is read and deleted
// only once all its packets have landed, behind a checkpoint, so that a
// stop at any point routes no packet twice and loses none.
//
// Order of writes, for one input file:
//  1. the file is renamed to the claim, kelprout.net (a name no WWIV
//     program takes), so that nothing else routes it meanwhile;
//  2. its packets' copies are gathered and land as one batch behind
//     kelprout.chk, whose state says which file it was and whether the
//     batch landed;
//  3. the claim is deleted, then the checkpoint.
// A run that finds a checkpoint settles its batch: finished, the claim is
// deleted; undone, the claim is routed again from its first packet, as is
// a claim with no checkpoint (stopped before step 2 began).
#pragma once

#include "run/run.h"

namespace kelp {

// Routes every p*.net there is now (any letter case, in byte order of
// names, upper case first, as WWIV takes them), after a file a stopped run
// left claimed. Logs each node without a route ("No route to @555"), each
// damaged file, and a summary ("Routed 12 packets: 10 to @1, 2 here,
// 0 dead"). Without a route table (BBSDATA.NET missing or empty) nothing is
// routed, the log says so, and the run's work is left undone; false then.
bool RouteNetDir(Run& run);

// Routes the no-route file again (the route table has changed): what still
// has no route goes back there.
void RouteHeldAgain(Run& run);

}  // namespace kelp
