// NetHeader: the 24-byte header of a network packet.
//
//   offset  width  field
//        0      2  toSystem    16-bit signed   destination node (e-mail); 0 when addressed by list
//        2      2  toUser      16-bit signed   addressee's user number
//        4      2  fromSystem  16-bit signed   node that made the packet
//        6      2  fromUser    16-bit signed   author's user number
//        8      2  mainType    16-bit          kind of packet
//       10      2  minorType   16-bit unsigned area subtype, or the data file's number
//       12      2  listLength  16-bit unsigned node numbers after the header
//       14      4  date        32-bit          NetClock stamp
//       18      4  textLength  32-bit unsigned text bytes after the list
//       22      2  method      16-bit          0
//
// A packet is the header, listLength 16-bit node numbers, then textLength
// text bytes; packet files are packets back to back.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelp {

inline constexpr size_t kNetHeaderSize = 24;

enum MainType : uint16_t {
  kNetInfoFromNc = 1,
  kEmail = 2,
  kPost = 3,
  kPrePost = 5,
  kEmailByName = 7,
  kSubsFile = 9,
  kBbsListFile = 11,
  kConnectFile = 12,
  kNetInfoFromGc = 14,
  kNewPost = 26,
};

struct NetHeader {
  int16_t toSystem = 0;
  int16_t toUser = 0;
  int16_t fromSystem = 0;
  int16_t fromUser = 0;
  uint16_t mainType = 0;
  uint16_t minorType = 0;
  uint16_t listLength = 0;
  uint32_t date = 0;
  uint32_t textLength = 0;
  uint16_t method = 0;
};

NetHeader DecodeNetHeader(const uint8_t* bytes);
void EncodeNetHeader(const NetHeader& h, uint8_t* bytes);

}  // namespace kelp
