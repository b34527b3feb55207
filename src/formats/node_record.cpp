// Codec of BBSDATA.NET's record.
#include "formats/node_record.h"

#include <algorithm>
#include <cstring>

#include "formats/bytes.h"

namespace kelp {
namespace {

constexpr size_t kPhoneAt = 2, kNameAt = 15, kNameWidth = 40, kGroupAt = 55, kSpeedAt = 56, kFlagsAt = 58,
                 kForsysAt = 60, kHopsAt = 62, kCostAt = 64;

}  // namespace

NodeRecord DecodeNodeRecord(const uint8_t* b) {
  NodeRecord r;
  r.node = GetU16(b);
  r.phone = TakeRaw(b + kPhoneAt, kPhoneLength);
  const auto* name = reinterpret_cast<const char*>(b + kNameAt);
  r.name.assign(name, std::find(name, name + kNameWidth, '\0'));
  r.group = b[kGroupAt];
  r.speed = GetU16(b + kSpeedAt);
  r.flags = GetU16(b + kFlagsAt);
  r.forsys = GetU16(b + kForsysAt);
  r.hops = GetI16(b + kHopsAt);
  const uint32_t costBits = GetU32(b + kCostAt);
  static_assert(sizeof costBits == sizeof r.cost);
  std::memcpy(&r.cost, &costBits, sizeof r.cost);
  return r;
}

std::string EncodeNodeRecord(const NodeRecord& r) {
  std::string out(kNodeRecordSize, '\0');
  auto* b = reinterpret_cast<uint8_t*>(out.data());
  PutU16(b, r.node);
  std::memcpy(b + kPhoneAt, r.phone.data(), std::min(r.phone.size(), kPhoneLength));
  std::memcpy(b + kNameAt, r.name.data(), std::min(r.name.size(), kNodeNameLength));
  b[kGroupAt] = r.group;
  PutU16(b + kSpeedAt, r.speed);
  PutU16(b + kFlagsAt, r.flags);
  PutU16(b + kForsysAt, r.forsys);
  PutI16(b + kHopsAt, r.hops);
  uint32_t costBits;
  std::memcpy(&costBits, &r.cost, sizeof costBits);
  PutU32(b + kCostAt, costBits);
  return out;
}

std::vector<NodeRecord> DecodeNodeRecords(std::string_view file) {
  std::vector<NodeRecord> records;
  records.reserve(file.size() / kNodeRecordSize);
  for (size_t at = 0; at + kNodeRecordSize <= file.size(); at += kNodeRecordSize)
    records.push_back(DecodeNodeRecord(reinterpret_cast<const uint8_t*>(file.data() + at)));
  return records;
}

}  // namespace kelp
