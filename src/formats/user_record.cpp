// Decoder of userfile.dat's record.
#include "formats/user_record.h"

#include "formats/bytes.h"

namespace kelp {

UserRecord DecodeUser(const uint8_t* b) { return {TakeRaw(b + kUserNameOffset, kUserNameLength)}; }

}  // namespace kelp
