// KELPSCAN.DAT in the BBS's data directory: B's own position in each
// message base, per network. A record: the base's key (its path in one
// spelling and the network's letter, as a length-prefixed text), the number
// of the last record scanned and a fingerprint of that record (its bytes
// with the two marks B sets left out), so that a base the BBS packed or
// restored since is recognised.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kelp {

struct ScanPosition {
  int64_t record = 0;
  uint64_t fingerprint = 0;
};

using ScanPositions = std::map<std::string, ScanPosition>;

std::string EncodeScanPositions(const ScanPositions& positions);
// nullopt when the bytes are no whole file of positions.
std::optional<ScanPositions> DecodeScanPositions(std::string_view bytes);

// The fingerprint of a 181-byte message record.
uint64_t RecordFingerprint(const uint8_t* record);

}  // namespace kelp
