// DialOut (commands D and Z) and AnswerCall (command A): calls through the
// network transfer program, then the unbundle.
#pragma once

#include "control/run.h"

namespace kelp {

// `variant` is 'D' or 'Z'; the node number comes from run.commandWord.
void DialOut(Run& run, char variant);
void AnswerCall(Run& run);

}  // namespace kelp
