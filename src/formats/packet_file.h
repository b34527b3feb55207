// Packet files: decoding the header of a packet at a position, checked
// against the file's size, and encoding a header with its node list.
// Writing packets out, and undoing a failed write, is up to the callers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "formats/net_header.h"

namespace kelp {

enum class PacketRead {
  kPacket,   // a whole packet lies at the position
  kEnd,      // the position is just past the end of the file
  kDamaged,  // fewer than 24 bytes remain, or the list or text runs past the end
};

struct PacketAt {
  int64_t pos = 0;       // where the packet starts, from 1
  NetHeader header;
  int64_t listPos = 0;   // pos + 24
  int64_t textPos = 0;   // listPos + 2 * listLength
  int64_t next = 0;      // textPos + textLength: where the next packet starts
};

// Decodes the header at `pos` of a file of `fileSize` bytes from `bytes`,
// the file's bytes from `pos` on (at least min(24, fileSize - pos + 1) of
// them), and checks that the list and text lie inside the file (64-bit
// arithmetic).
PacketRead DecodePacketAt(std::string_view bytes, int64_t pos, int64_t fileSize, PacketAt* out);

// Encodes a header and its list into bytes.
std::string EncodeHeaderAndList(const NetHeader& header, const std::vector<int16_t>& list);

}  // namespace kelp
