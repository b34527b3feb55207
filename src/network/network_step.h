// The switch KELP_NETWORK and the one place where a network program's job
// is done: by the program named (unset), or by KELP itself (builtin).
#pragma once

#include <string_view>

#include "run/run.h"

namespace kelp {

// Reads KELP_NETWORK: unset or empty, the network programs run; "builtin"
// (any letter case) needs the WWIV 5 mode of the run's network. Anything
// else is refused at start-up (StartupRefused).
void ReadNetworkSwitch(Run& run);

// Where a run starts "network1", "NETWORK1", "network2" or "network3 Y":
// without the switch the program runs (RunNetworkProgram); with it the
// built-in step does the same job at the same point; its routing first
// computes the route table when it is missing or stale (RouteTableStale)
// and bbslist.net is there. False when a program was not found.
bool RunNetworkStep(Run& run, std::string_view line);

}  // namespace kelp
