/*
 * Lays configuration records out at fixed byte offsets, after zeroing the whole record so that
 * bytes no field covers read as zero. The caller's buffer must hold the full record size, since
 * the memset clears that much.
 */
#include "support/config_records_encode.h"

#include <cstring>

#include "formats/bytes.h"

namespace kelp {

void EncodeSysPaths(const SysPathsRecord& r, uint8_t* b) {
  std::memset(b, 0, kSysPathsRecordSize);
  PutText(b + 80, 40, r.dataDir);
  PutText(b + 280, 40, r.msgDir);
}

void EncodeDatabase(const DatabaseRecord& r, uint8_t* b) {
  std::memset(b, 0, kDatabaseRecordSize);
  PutText(b, 8, r.fileName);
  PutI32(b + 85, r.netSubtype);
  PutI32(b + 121, r.linkSubtype);
}

void EncodeNetHost(const NetHostRecord& r, uint8_t* b) {
  std::memset(b, 0, kNetHostRecordSize);
  PutI16(b + 10, r.maxAttempts);
  PutI16(b + 12, r.localSystem);
  PutI16(b + 60, r.netNode);
  PutText(b + 76, 32, r.netDir);
  PutI16(b + 160, r.linkNode);
  PutText(b + 162, 32, r.linkDir);
}

}  // namespace kelp
