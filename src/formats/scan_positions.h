// KELPSCAN.DAT in the BBS's data directory: B's own position in each
// message base, per network. The file: a magic, the number of entries, the
// entries and a 32-bit check of all before it. An entry: the base's key (its
// path in one spelling and the network's letter, as a length-prefixed text),
// the number of the last record scanned, the rule its fingerprint was made
// by and the fingerprint of that record, so that a base the BBS packed or
// restored since is recognised. Files of earlier releases (magic "KSCN")
// have no rule field: all their entries were made by the whole-record rule.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kelp {

enum class FingerprintRule : uint32_t {
  // Earlier releases: every byte but the two marks B sets. It takes in the
  // BBS's own bytes too, so such an entry stops matching once the BBS
  // rewrites one of them; it is only ever checked, never made.
  kWholeRecord = 1,
  // The fields that say which message a record is and that no one rewrites
  // in place: all but the two marks B sets (which the import and the other
  // network's B set too) and the BBS's own bytes 147-164 and 167-172 (where
  // it may keep such things as a read count or a deleted flag). The body's
  // position and length stay in: they tell apart two posts of one author,
  // title and minute, and only a pack moves them.
  kIdentity = 2,
};

struct ScanPosition {
  int64_t record = 0;
  uint64_t fingerprint = 0;
  FingerprintRule rule = FingerprintRule::kIdentity;
};

using ScanPositions = std::map<std::string, ScanPosition>;

// Always the current layout; each entry keeps the rule it was made by.
std::string EncodeScanPositions(const ScanPositions& positions);
// nullopt when the bytes are no whole file of positions of this or an
// earlier release.
std::optional<ScanPositions> DecodeScanPositions(std::string_view bytes);

// The fingerprint of a 181-byte message record by `rule`.
uint64_t RecordFingerprint(const uint8_t* record, FingerprintRule rule);

// The position at record number `r`, whose 181 bytes are `record`.
ScanPosition PositionAt(int64_t r, const uint8_t* record);

// Whether `record` is still the record `p` was taken at.
bool SameRecord(const ScanPosition& p, const uint8_t* record);

}  // namespace kelp
