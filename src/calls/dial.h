// DialOut (commands D and Z) and AnswerCall (command A): calls through the
// network transfer program. The caller unbundles what a call brought.
#pragma once

#include "run/run.h"

namespace kelp {

// `variant` is 'D' or 'Z'; the node number comes from run.commandWord.
// True when a call got through (its send file is gone).
bool DialOut(Run& run, char variant);
// False when no call was answered: the transfer program is not on PATH.
bool AnswerCall(Run& run);

}  // namespace kelp
