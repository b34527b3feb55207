// DialOut and AnswerCall.
#include "calls/dial.h"

namespace kelp {

void DialOut(Run&, char) {}
void AnswerCall(Run&) {}

}  // namespace kelp
