// BuildNodeIndex, which rebuilds the node index BBSDATA.IDX from the
// network's list BBSDATA.IND.
#pragma once

#include "run/run.h"

namespace kelp {

// Rebuilds NetDir\BBSDATA.IDX from NetDir\BBSDATA.IND (16-bit node numbers,
// an odd last byte ignored, 0 for an empty position). A missing or empty
// BBSDATA.IND returns at once with nothing printed (an empty one is deleted,
// unless it was read among several spellings).
// Otherwise the old index is removed and the new one written whole, with the
// console lines of each step. DosError on a failed file operation.
void BuildNodeIndex(Run& run);

// True when BBSDATA.IDX holds fewer records than BBSDATA.IND has nodes: an
// index cut short (a full disk) is to be rebuilt.
bool NodeIndexIsShort(Run& run);

}  // namespace kelp
