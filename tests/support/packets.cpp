// Packet and base builders and readers for tests.
#include "support/packets.h"

namespace kelp::test {
namespace {

// The bytes go through uint8_t because char may be signed, and a byte such as 0x80 would otherwise
// widen to a negative number. The caller must make sure o + 1 is inside b.
uint16_t U16(const std::string& b, size_t o) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[o]) | (static_cast<uint8_t>(b[o + 1]) << 8));
}
uint32_t U32(const std::string& b, size_t o) {
  return static_cast<uint32_t>(U16(b, o)) | (static_cast<uint32_t>(U16(b, o + 2)) << 16);
}
void Put16(std::string& b, uint16_t v) {
  b += static_cast<char>(v & 0xFF);
  b += static_cast<char>(v >> 8);
}
void Put32(std::string& b, uint32_t v) {
  Put16(b, static_cast<uint16_t>(v));
  Put16(b, static_cast<uint16_t>(v >> 16));
}

}  // namespace

std::string Field(const std::string& text, size_t width) {
  std::string s = text.substr(0, width);
  s.resize(width, ' ');
  return s;
}

std::string RecordBytes(const MessageRecord& r) {
  std::string b(kMessageRecordSize, '\0');
  EncodeMessageRecord(r, reinterpret_cast<uint8_t*>(b.data()));
  return b;
}

void AppendMessage(std::string& dat, std::string& bin, MessageRecord r, const std::string& body) {
  // Positions in the .bin count from 1, and this must run before the body is appended: with 10
  // bytes there already, the new body starts at 11.
  r.textPos = static_cast<int32_t>(bin.size() + 1);
  r.textLen = static_cast<int32_t>(body.size());
  bin += body;
  dat += RecordBytes(r);
}

NetHeader Hdr(uint16_t mainType, uint16_t minor, int16_t toSystem, int16_t toUser, int16_t fromSystem,
              int16_t fromUser) {
  NetHeader h;
  h.mainType = mainType;
  h.minorType = minor;
  h.toSystem = toSystem;
  h.toUser = toUser;
  h.fromSystem = fromSystem;
  h.fromUser = fromUser;
  h.date = 671749653;
  return h;
}

// The fixed part is 24 bytes, with the list length at offset 12, the date at 14, the text length
// at 18 and the method at 22; ParsePackets reads the same offsets.
std::string Packet(NetHeader h, const std::vector<int16_t>& list, const std::string& text) {
  std::string b;
  Put16(b, static_cast<uint16_t>(h.toSystem));
  Put16(b, static_cast<uint16_t>(h.toUser));
  Put16(b, static_cast<uint16_t>(h.fromSystem));
  Put16(b, static_cast<uint16_t>(h.fromUser));
  Put16(b, h.mainType);
  Put16(b, h.minorType);
  Put16(b, static_cast<uint16_t>(list.size()));
  Put32(b, h.date);
  Put32(b, static_cast<uint32_t>(text.size()));
  Put16(b, h.method);
  for (int16_t n : list) Put16(b, static_cast<uint16_t>(n));
  return b + text;
}

std::string MessageText(const std::string& title, const std::string& sender,
                        const std::string& dateLine, const std::string& body) {
  return title + std::string(1, '\0') + sender + "\r\n" + dateLine + "\r\n" + body;
}

std::vector<ParsedPacket> ParsePackets(const std::string& b, bool* clean) {
  std::vector<ParsedPacket> out;
  size_t p = 0;
  bool ok = true;
  while (p < b.size()) {
    if (b.size() - p < 24) {
      ok = false;
      break;
    }
    ParsedPacket pk;
    pk.toSystem = static_cast<int16_t>(U16(b, p));
    pk.toUser = static_cast<int16_t>(U16(b, p + 2));
    pk.fromSystem = static_cast<int16_t>(U16(b, p + 4));
    pk.fromUser = static_cast<int16_t>(U16(b, p + 6));
    pk.mainType = U16(b, p + 8);
    pk.minorType = U16(b, p + 10);
    size_t listLength = U16(b, p + 12);
    pk.date = U32(b, p + 14);
    uint64_t textLength = U32(b, p + 18);
    pk.method = U16(b, p + 22);
    // With a list of 2 and a text of 10 bytes, a packet at 0 has its text at 28 and the next
    // packet starts at 38.
    size_t t = p + 24 + 2 * listLength;
    // t is checked first, so that the unsigned b.size() - t cannot wrap. A failed check ends the
    // walk but keeps the packets already read.
    if (t > b.size() || textLength > b.size() - t) {
      ok = false;
      break;
    }
    for (size_t i = 0; i < listLength; ++i) pk.list.push_back(static_cast<int16_t>(U16(b, p + 24 + 2 * i)));
    pk.text = b.substr(t, textLength);
    out.push_back(pk);
    p = t + textLength;
  }
  if (clean) *clean = ok;
  return out;
}

std::vector<ParsedRecord> ParseBase(const std::string& dat, const std::string& bin) {
  std::vector<ParsedRecord> out;
  // A tail shorter than a whole record is passed over.
  for (size_t o = 0; o + 181 <= dat.size(); o += 181) {
    ParsedRecord pr;
    pr.rec = DecodeMessageRecord(reinterpret_cast<const uint8_t*>(dat.data()) + o);
    // Widened to 64 bits so that pos + len cannot overflow. With a 10-byte .bin, position 6 and
    // length 5 just fit, as 6 + 5 - 1 = 10; a length of 6 does not, and body stays empty.
    int64_t pos = pr.rec.textPos, len = pr.rec.textLen;
    pr.bodyInside = pos >= 1 && len >= 0 && pos + len - 1 <= static_cast<int64_t>(bin.size());
    if (pr.bodyInside) pr.body = bin.substr(static_cast<size_t>(pos - 1), static_cast<size_t>(len));
    out.push_back(pr);
  }
  return out;
}

}  // namespace kelp::test
