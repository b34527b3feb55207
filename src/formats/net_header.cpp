// NetHeader codec.
#include "formats/net_header.h"

#include "formats/bytes.h"

namespace kelp {

// Converts the 24-byte packet header between stored bytes and NetHeader one field at a time, so
// padding inside the struct never reaches a file. Both directions must keep the same offsets, and
// callers must supply kNetHeaderSize bytes, as no length is checked.
NetHeader DecodeNetHeader(const uint8_t* b) {
  NetHeader h;
  h.toSystem = GetI16(b + 0);
  h.toUser = GetI16(b + 2);
  h.fromSystem = GetI16(b + 4);
  h.fromUser = GetI16(b + 6);
  h.mainType = GetU16(b + 8);
  h.minorType = GetU16(b + 10);
  h.listLength = GetU16(b + 12);
  h.date = GetU32(b + 14);
  h.textLength = GetU32(b + 18);
  h.method = GetU16(b + 22);
  return h;
}

void EncodeNetHeader(const NetHeader& h, uint8_t* b) {
  PutI16(b + 0, h.toSystem);
  PutI16(b + 2, h.toUser);
  PutI16(b + 4, h.fromSystem);
  PutI16(b + 6, h.fromUser);
  PutU16(b + 8, h.mainType);
  PutU16(b + 10, h.minorType);
  PutU16(b + 12, h.listLength);
  PutU32(b + 14, h.date);
  PutU32(b + 18, h.textLength);
  PutU16(b + 22, h.method);
}

}  // namespace kelp
