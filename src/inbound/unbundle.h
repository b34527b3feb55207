// Unbundle: command U, the walk of LOCAL.NET with its routing, the import
// of mail into the local areas and the closing hand-off.
#pragma once

#include "run/run.h"

namespace kelp {

void Unbundle(Run& run);

}  // namespace kelp
