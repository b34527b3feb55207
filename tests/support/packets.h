// Test builders and readers for packet files and message bases. Packets are
// built and walked by offset here, without the header codec, so a fault in
// that codec shows in the program's output. Message records are built and
// read through the record codec (RecordBytes, ParseBase), which its golden
// tests pin to the layout; only the .bin bodies are cut out here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/message_record.h"
#include "formats/net_header.h"

namespace kelp::test {

// A header as peers send them: from user 7, dated 1991-04-15 21:07:33.
NetHeader Hdr(uint16_t mainType, uint16_t minor, int16_t toSystem = 0, int16_t toUser = 0,
              int16_t fromSystem = 99, int16_t fromUser = 7);

// A packet's bytes; listLength and textLength are set from list and text.
std::string Packet(NetHeader h, const std::vector<int16_t>& list, const std::string& text);
// Title, NUL, sender line, CR LF, date line, CR LF, body.
std::string MessageText(const std::string& title, const std::string& sender,
                        const std::string& dateLine, const std::string& body);

struct ParsedPacket {
  int16_t toSystem, toUser, fromSystem, fromUser;
  uint16_t mainType, minorType;
  uint32_t date;
  uint16_t method;
  std::vector<int16_t> list;
  std::string text;
};
// Walks a packet file to its end; `clean` is false when the bytes do not
// end exactly at a packet boundary.
std::vector<ParsedPacket> ParsePackets(const std::string& bytes, bool* clean = nullptr);

struct ParsedRecord {
  MessageRecord rec;
  std::string body;   // from the .bin, empty when outside
  bool bodyInside;
};
std::vector<ParsedRecord> ParseBase(const std::string& dat, const std::string& bin);

std::string Field(const std::string& text, size_t width);  // blank-padded

// The record's 181 bytes.
std::string RecordBytes(const MessageRecord& r);
// Appends a message to a base's bytes: the body to `bin`, and the record,
// pointed at it, to `dat`.
void AppendMessage(std::string& dat, std::string& bin, MessageRecord r, const std::string& body);

}  // namespace kelp::test
