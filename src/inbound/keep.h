// The archive of walked LOCAL.NETs, opt-in with KELP_KEEP=n: the newest n
// files that U walked, in NetDir's kelpkeep directory, each as it was
// walked, for a look or a replay later.
#pragma once

#include <optional>
#include <string_view>

#include "run/run.h"

namespace kelp {

// Called with the walk over, before the walked file is deleted. With
// KELP_KEEP unset or empty it does nothing. Otherwise the file goes into
// kelpkeep under the next KeptLocalNetName (a hard link where the host
// allows, else a copy, made under kKeepPartial and renamed into place), and
// the oldest beyond n are deleted. `keptBefore`: a stopped run got as far
// as this, and may have kept the file before it was stopped; it is then
// not kept twice. Mail comes first: a keep that fails (no kelpkeep
// directory, no room, a bad KELP_KEEP) is one line in KELP.LOG and the run
// goes on.
void KeepWalkedFile(Run& run, std::string_view walkedPath, bool keptBefore);

// KELP_KEEP's number: a positive decimal number (at most 99999); nullopt
// for anything else.
std::optional<int> KeepCountOf(std::string_view value);

}  // namespace kelp
