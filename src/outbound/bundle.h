// BundleMail: command B, the outbound scan of the local areas into P0.NET.
#pragma once

#include <cstddef>

#include "formats/scan_positions.h"
#include "run/run.h"

namespace kelp {

// Records a batch of the scan takes at most (KELP_BATCH sets fewer).
inline constexpr size_t kBundleBatchRecords = 1024;

// Finishes or undoes the batch that a stopped B left in flight (P0.CHK),
// then removes the checkpoint. Every run does this first, before any
// network program can take P0.NET from under the batch.
void SettleStoppedBundle(Run& run);

void BundleMail(Run& run);

// Puts `positions` in place of KELPSCAN.DAT as B does at its end: replaced
// whole, as one batch behind P0.CHK, which is then removed. The caller
// holds the run lock and has settled a stopped B's batch first.
void ReplaceScanPositions(Run& run, const ScanPositions& positions);

}  // namespace kelp
