// KELPSCAN.DAT's codec.
#include "formats/scan_positions.h"

#include <algorithm>

#include "formats/bytes.h"
#include "formats/checkpoint_record.h"
#include "formats/message_record.h"

namespace kelp {
namespace {

// Turns the map of scan positions into one checksummed block of bytes and back. The checksum is
// written last and covers the magic, the count and the entries. Decoding verifies it before it
// reads them, so a file that fails it yields nullopt instead of partial positions.
constexpr uint32_t kMagic = 0x4E43534B;  // "KSCN"

}  // namespace

std::string EncodeScanPositions(const ScanPositions& positions) {
  std::string out;
  ByteWriter w{out};
  w.U32(kMagic);
  w.U32(static_cast<uint32_t>(positions.size()));
  for (const auto& [key, p] : positions) {
    w.Text(key);
    w.I64(p.record);
    w.I64(static_cast<int64_t>(p.fingerprint));
  }
  w.U32(static_cast<uint32_t>(HashBytes(out.data(), out.size())));
  return out;
}

std::optional<ScanPositions> DecodeScanPositions(std::string_view bytes) {
  // An empty map still takes 12 bytes: magic, count and checksum.
  if (bytes.size() < 12) return std::nullopt;
  const uint32_t sum = GetU32(reinterpret_cast<const uint8_t*>(bytes.data()) + bytes.size() - 4);
  if (static_cast<uint32_t>(HashBytes(bytes.data(), bytes.size() - 4)) != sum) return std::nullopt;
  ByteReader r{bytes.substr(0, bytes.size() - 4)};
  if (r.U32() != kMagic) return std::nullopt;
  ScanPositions out;
  const uint32_t n = r.Count(4 + 16);
  for (uint32_t i = 0; r.ok && i < n; ++i) {
    std::string key = r.Text(1u << 16);
    ScanPosition p;
    p.record = r.I64();
    p.fingerprint = static_cast<uint64_t>(r.I64());
    out[std::move(key)] = p;
  }
  if (!r.ok || !r.rest.empty()) return std::nullopt;
  return out;
}

uint64_t RecordFingerprint(const uint8_t* record) {
  uint8_t copy[kMessageRecordSize];
  std::copy(record, record + kMessageRecordSize, copy);
  // Both marks are zeroed in a copy, so setting them after the scan leaves the fingerprint
  // unchanged: sentFlags 0 and 2 hash alike.
  for (size_t off : {kForwardedMarkOffset, kSentFlagsOffset}) copy[off] = copy[off + 1] = 0;
  return HashBytes(copy, sizeof copy);
}

}  // namespace kelp
