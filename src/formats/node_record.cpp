// Decoder of BBSDATA.NET's record.
#include "formats/node_record.h"

#include "formats/bytes.h"

namespace kelp {

NodeRecord DecodeNodeRecord(const uint8_t* b) { return {GetI16(b), TakeRaw(b + 2, kPhoneLength)}; }

}  // namespace kelp
