// The area a packet of LOCAL.NET goes to, as U routes it: shared by the
// walk and the sysop's inspection of a packet file.
#pragma once

#include <cstdint>
#include <vector>

#include "formats/net_header.h"
#include "run/run.h"

namespace kelp {

// The area table by subtype, built once per run.
class PostAreas {
 public:
  // The first area whose subtype equals the minor type; 0 when none does.
  int Of(const Run& run, uint16_t minor);

 private:
  std::vector<int> bySubtype_;
};

// Area 1 for e-mail, the area of its subtype for a post or pre-post (0,
// deadmail, when none), 0 for every other main type.
int AreaOfPacket(const Run& run, const NetHeader& h, PostAreas& areas);

}  // namespace kelp
