// Checkpoint slots of the earlier releases' layout.
#include "support/checkpoints.h"

#include "formats/bytes.h"

namespace kelp::test {

std::string EarlierSlot(const CheckpointRecord& r, uint32_t seq) {
  std::string payload;
  // Encoded first, because the header's length and hash are taken from the payload. Four 32-bit
  // fields at 0, 4, 8 and 12 fill the 16 bytes.
  EncodeCheckpointRecord(r, payload);
  std::string slot(16, '\0');
  auto* h = reinterpret_cast<uint8_t*>(slot.data());
  PutU32(h, 0x324B434B);
  PutU32(h + 4, seq);
  PutU32(h + 8, static_cast<uint32_t>(payload.size()));
  PutU32(h + 12, static_cast<uint32_t>(HashBytes(payload.data(), payload.size())));
  return slot + payload;
}

}  // namespace kelp::test
