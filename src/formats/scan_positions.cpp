// KELPSCAN.DAT's codec and the fingerprint of a position's record.
#include "formats/scan_positions.h"

#include <algorithm>
#include <utility>

#include "formats/bytes.h"
#include "formats/checkpoint_record.h"
#include "formats/message_record.h"

namespace kelp {
namespace {

constexpr uint32_t kMagic = 0x3243534B;         // "KSC2": entries with their rule
constexpr uint32_t kEarlierMagic = 0x4E43534B;  // "KSCN": entries without one

// The identity rule's byte ranges of a record, as (offset, width).
constexpr std::pair<size_t, size_t> kIdentityRanges[] = {
    {0, kForwardedMarkOffset},  // users, names, systems, label, title
    {126, 21},                  // date and time
    {173, 8},                   // body position and length
};

// Guards the cast of a number read from a file to the enum: a rule added to FingerprintRule must
// be added here too, or DecodeScanPositions refuses every file that uses it.
bool KnownRule(uint32_t rule) {
  return rule == static_cast<uint32_t>(FingerprintRule::kWholeRecord) ||
         rule == static_cast<uint32_t>(FingerprintRule::kIdentity);
}

}  // namespace

std::string EncodeScanPositions(const ScanPositions& positions) {
  std::string out;
  ByteWriter w{out};
  w.U32(kMagic);
  w.U32(static_cast<uint32_t>(positions.size()));
  for (const auto& [key, p] : positions) {
    w.Text(key);
    w.I64(p.record);
    w.U32(static_cast<uint32_t>(p.rule));
    w.I64(static_cast<int64_t>(p.fingerprint));
  }
  // The hash is taken before the writer appends it, so it covers the magic, the count and all
  // entries but not itself.
  w.U32(static_cast<uint32_t>(HashBytes(out.data(), out.size())));
  return out;
}

std::optional<ScanPositions> DecodeScanPositions(std::string_view bytes) {
  // Magic, count and checksum take 4 bytes each, so a file with no entries is exactly 12 bytes.
  if (bytes.size() < 12) return std::nullopt;
  const uint32_t sum = GetU32(reinterpret_cast<const uint8_t*>(bytes.data()) + bytes.size() - 4);
  if (static_cast<uint32_t>(HashBytes(bytes.data(), bytes.size() - 4)) != sum) return std::nullopt;
  ByteReader r{bytes.substr(0, bytes.size() - 4)};
  const uint32_t magic = r.U32();
  if (magic != kMagic && magic != kEarlierMagic) return std::nullopt;
  const bool withRule = magic == kMagic;
  ScanPositions out;
  // The smallest entry, one with an empty key: 4 bytes of key length, 8 of record number, 4 of
  // rule (current layout only) and 8 of fingerprint, so 24 or 20.
  const uint32_t n = r.Count(withRule ? 4 + 20 : 4 + 16);
  for (uint32_t i = 0; r.ok && i < n; ++i) {
    std::string key = r.Text(1u << 16);
    ScanPosition p;
    p.record = r.I64();
    const uint32_t rule = withRule ? r.U32() : static_cast<uint32_t>(FingerprintRule::kWholeRecord);
    // A later release's file: its fingerprints cannot be checked here.
    if (!KnownRule(rule)) return std::nullopt;
    p.rule = static_cast<FingerprintRule>(rule);
    p.fingerprint = static_cast<uint64_t>(r.I64());
    // If a key occurs twice, the later entry wins.
    out[std::move(key)] = p;
  }
  // Bytes left over after the last entry refuse the file, just as a read that ran short does.
  if (!r.ok || !r.rest.empty()) return std::nullopt;
  return out;
}

// Both rules hash a local copy, so the caller's record stays unchanged. Stored fingerprints depend
// on the ranges, their order and the zeroing: change any of them and existing entries stop
// matching.
uint64_t RecordFingerprint(const uint8_t* record, FingerprintRule rule) {
  uint8_t copy[kMessageRecordSize];
  size_t n = 0;
  if (rule == FingerprintRule::kWholeRecord) {
    std::copy(record, record + kMessageRecordSize, copy);
    // Both bytes of each mark become zero, so setting a mark later leaves the hash the same.
    for (size_t off : {kForwardedMarkOffset, kSentFlagsOffset}) copy[off] = copy[off + 1] = 0;
    n = kMessageRecordSize;
  } else {
    for (const auto& [at, width] : kIdentityRanges) {
      std::copy(record + at, record + at + width, copy + n);
      n += width;
    }
  }
  return HashBytes(copy, n);
}

ScanPosition PositionAt(int64_t r, const uint8_t* record) {
  return ScanPosition{r, RecordFingerprint(record, FingerprintRule::kIdentity), FingerprintRule::kIdentity};
}

// Hashes by the entry's own rule, so entries of either rule can be checked. The record number is
// not compared: the caller passes the record found at p.record.
bool SameRecord(const ScanPosition& p, const uint8_t* record) {
  return RecordFingerprint(record, p.rule) == p.fingerprint;
}

}  // namespace kelp
