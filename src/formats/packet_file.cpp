// Packet files: the walk's reader, which checks every claimed length against
// the bytes left before it trusts it, and the header encoder.
#include "formats/packet_file.h"

#include <cassert>

#include "formats/bytes.h"

namespace kelp {

PacketRead DecodePacketAt(std::string_view bytes, int64_t pos, int64_t fileSize, PacketAt* out) {
  assert(pos >= 1);
  out->pos = pos;
  const int64_t left = fileSize - pos + 1;
  if (left == 0) return PacketRead::kEnd;
  if (left < static_cast<int64_t>(kNetHeaderSize) || bytes.size() < kNetHeaderSize) return PacketRead::kDamaged;

  const NetHeader h = DecodeNetHeader(reinterpret_cast<const uint8_t*>(bytes.data()));
  // At most 24 + 2 * 65535 + 2^32 - 1 past pos: no overflow in 64 bits.
  const int64_t listPos = pos + static_cast<int64_t>(kNetHeaderSize);
  const int64_t textPos = listPos + 2 * static_cast<int64_t>(h.listLength);
  const int64_t next = textPos + static_cast<int64_t>(h.textLength);
  if (next > fileSize + 1) return PacketRead::kDamaged;

  out->header = h;
  out->listPos = listPos;
  out->textPos = textPos;
  out->next = next;
  return PacketRead::kPacket;
}

std::string EncodeHeaderAndList(const NetHeader& header, const std::vector<int16_t>& list) {
  assert(header.listLength == list.size());
  std::string bytes(kNetHeaderSize + 2 * list.size(), '\0');
  auto* b = reinterpret_cast<uint8_t*>(bytes.data());
  EncodeNetHeader(header, b);
  for (size_t i = 0; i < list.size(); ++i) PutI16(b + kNetHeaderSize + 2 * i, list[i]);
  return bytes;
}

}  // namespace kelp
