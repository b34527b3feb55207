// Unbundle.
#include "inbound/unbundle.h"

namespace kelp {

void Unbundle(Run&) {}

}  // namespace kelp
