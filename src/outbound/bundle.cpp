// BundleMail.
#include "outbound/bundle.h"

namespace kelp {

void BundleMail(Run&) {}

}  // namespace kelp
