// BundleMail: command B, the outbound scan of the local areas into P0.NET.
#pragma once

#include "run/run.h"

namespace kelp {

void BundleMail(Run& run);

}  // namespace kelp
