// Encoders of the BBS's configuration records, for building test and demo
// BBSes: KELP itself never writes these files.
#pragma once

#include <cstdint>

#include "formats/config_records.h"

namespace kelp {

void EncodeSysPaths(const SysPathsRecord& r, uint8_t* bytes);  // unused bytes zero
void EncodeDatabase(const DatabaseRecord& r, uint8_t* bytes);
void EncodeNetHost(const NetHostRecord& r, uint8_t* bytes);

}  // namespace kelp
