// The BBS's configuration records (SYSPATHS.CFG, DATABASE.CFG, NETHOST.CFG),
// only ever read by KELP.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kelp {

// SYSPATHS.CFG, record 1 (320 bytes):
//   offset  width  field
//        0     80  (not used)
//       80     40  dataDir   data directory of the BBS (text)
//      120    160  (not used)
//      280     40  msgDir    message-base directory (text)
struct SysPathsRecord {
  std::string dataDir;  // trailing blanks removed
  std::string msgDir;
};
inline constexpr size_t kSysPathsRecordSize = 320;
SysPathsRecord DecodeSysPaths(const uint8_t* bytes);

// DATABASE.CFG, one record per message base (185 bytes):
//   offset  width  field
//        0      8  fileName     base name without extension (text)
//        8     77  (not used)
//       85      4  netSubtype   WWIVnet subtype, 32-bit signed; 0 = not on WWIVnet
//       89     32  (not used)
//      121      4  linkSubtype  WWIVLink subtype, 32-bit signed; 0 = not on WWIVLink
//      125     60  (not used)
struct DatabaseRecord {
  std::string fileName;
  int32_t netSubtype = 0;
  int32_t linkSubtype = 0;
};
inline constexpr size_t kDatabaseRecordSize = 185;
DatabaseRecord DecodeDatabase(const uint8_t* bytes);

// NETHOST.CFG, record 1 (194 bytes):
//   offset  width  field
//        0     10  (not used)
//       10      2  maxAttempts  16-bit signed
//       12      2  localSystem  16-bit signed
//       14     46  (not used)
//       60      2  netNode      WWIVnet node, 16-bit signed
//       62     14  (not used)
//       76     32  netDir       WWIVnet data directory (text)
//      108     52  (not used)
//      160      2  linkNode     WWIVLink node, 16-bit signed
//      162     32  linkDir      WWIVLink data directory (text)
struct NetHostRecord {
  int16_t maxAttempts = 0;
  int16_t localSystem = 0;
  int16_t netNode = 0;
  std::string netDir;
  int16_t linkNode = 0;
  std::string linkDir;
};
inline constexpr size_t kNetHostRecordSize = 194;
NetHostRecord DecodeNetHost(const uint8_t* bytes);

}  // namespace kelp
