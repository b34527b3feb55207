/*
 * Turns a packet's main and minor type into an area number, through a 65536-entry table filled on
 * the first lookup and reused after it.
 */
#include "inbound/packet_area.h"

namespace kelp {

int PostAreas::Of(const Run& run, uint16_t minor) {
  if (bySubtype_.empty()) {
    bySubtype_.assign(size_t{1} << 16, 0);
    // Counting down lets the lowest-numbered area win a shared subtype.
    for (int i = run.AreaCount(); i >= 1; --i) {
      const int32_t subtype = run.areas.Subtype(static_cast<size_t>(i));
      if (subtype >= 0 && subtype <= 0xFFFF) bySubtype_[static_cast<size_t>(subtype)] = i;
    }
  }
  return bySubtype_[minor];
}

int AreaOfPacket(const Run& run, const NetHeader& h, PostAreas& areas) {
  if (h.mainType == kEmail) return 1;
  if (h.mainType == kPost || h.mainType == kPrePost) return areas.Of(run, h.minorType);
  return 0;
}

}  // namespace kelp
