// Unbundle: command U, the walk of LOCAL.NET with its routing, the import
// of mail into the local areas and the closing hand-off.
#pragma once

#include "run/run.h"

namespace kelp {

// Packets a batch of the walk takes at most (KELP_BATCH sets fewer).
inline constexpr int kWalkBatchPackets = 4096;

void Unbundle(Run& run);

}  // namespace kelp
