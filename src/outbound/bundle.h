// BundleMail: command B, the outbound scan of the local areas into P0.NET.
#pragma once

#include <cstddef>

#include "run/run.h"

namespace kelp {

// Records a batch of the scan takes at most (KELP_BATCH sets fewer).
inline constexpr size_t kBundleBatchRecords = 1024;

void BundleMail(Run& run);

}  // namespace kelp
