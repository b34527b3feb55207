// Packet files: reading a packet at a position and appending packets as
// all-or-nothing units.
//
// Write order of every append here:
//  1. the whole unit is composed (or its source range known) before its
//     first byte is written;
//  2. the file's size is noted before the append;
//  3. on any failure the file is cut back to that size, then the error goes
//     on: no half packet is ever left behind.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "formats/net_header.h"
#include "platform/dos.h"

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

// Reads the header at `pos` of a file of `fileSize` bytes and checks that
// the list and text lie inside the file (64-bit arithmetic).
PacketRead ReadPacketAt(DosFile& file, int64_t pos, int64_t fileSize, PacketAt* out);
// The same from `bytes`, the file's bytes from `pos` on (at least
// min(24, fileSize - pos + 1) of them).
PacketRead DecodePacketAt(std::string_view bytes, int64_t pos, int64_t fileSize, PacketAt* out);

// The packet's node list (listLength 16-bit entries).
std::vector<int16_t> ReadNodeNumbers(DosFile& file, const PacketAt& p);

// Appends a composed packet: header (listLength and textLength set by the
// caller to what is written), list, text.
void AppendPacket(DosFile& to, const NetHeader& header, const std::vector<int16_t>& list,
                  std::string_view text);

// Appends `prefix` and then `length` bytes of `from` starting at `fromPos`,
// as one unit; copies in bounded chunks.
void AppendWithRange(DosFile& to, std::string_view prefix, DosFile& from, int64_t fromPos,
                     int64_t length);

// Writes `prefix` and then `length` bytes of `from` starting at `fromPos`
// at position `at` of `to` (from 1), the prefix and the first chunk in one
// write; no rollback (callers that append note the size and cut back).
// "Input past end of file" when `from` ends inside the range.
void WriteWithRange(DosFile& to, int64_t at, std::string_view prefix, DosFile& from, int64_t fromPos,
                    int64_t length);

// Encodes a header and its list into bytes.
std::string EncodeHeaderAndList(const NetHeader& header, const std::vector<int16_t>& list);

}  // namespace kelp
