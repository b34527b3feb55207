// Checkpoint files as the earlier releases wrote them, for the tests that
// check this release still settles them.
#pragma once

#include <cstdint>
#include <string>

#include "formats/checkpoint_record.h"

namespace kelp::test {

// A slot of the earlier releases' layout: its 16-byte header ("KCK2",
// sequence number, payload length, low 32 bits of the payload's HashBytes),
// then the payload, the record as this release encodes it too.
std::string EarlierSlot(const CheckpointRecord& r, uint32_t seq);

}  // namespace kelp::test
