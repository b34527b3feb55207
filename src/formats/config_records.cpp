// Decoders of the BBS's configuration records.
#include "formats/config_records.h"

#include "formats/bytes.h"

namespace kelp {

// Picks the fields of each configuration record out of raw bytes at fixed offsets; no length is
// checked, so b must hold a whole record.
SysPathsRecord DecodeSysPaths(const uint8_t* b) {
  return {TakeText(b + 80, 40), TakeText(b + 280, 40)};
}

DatabaseRecord DecodeDatabase(const uint8_t* b) {
  return {TakeText(b, 8), GetI32(b + 85), GetI32(b + 121)};
}

NetHostRecord DecodeNetHost(const uint8_t* b) {
  NetHostRecord r;
  r.maxAttempts = GetI16(b + 10);
  r.localSystem = GetI16(b + 12);
  r.netNode = GetI16(b + 60);
  r.netDir = TakeText(b + 76, 32);
  r.linkNode = GetI16(b + 160);
  // This field ends at 162 + 32 = 194, the record's size.
  r.linkDir = TakeText(b + 162, 32);
  return r;
}

}  // namespace kelp
