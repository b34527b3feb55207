// MessageRecord: one 181-byte record of a message base's .dat file.
//
//   offset  width  field          meaning
//        0      4  authorUser     32-bit signed: author's user number at the origin
//        4      4  addresseeUser  32-bit signed: addressee's user number (e-mail)
//        8     16  authorName     text
//       24     16  addresseeName  text (import copies 16 userfile.dat bytes raw)
//       40      2  originSystem   16-bit signed, BBS numbering
//       42      2  destSystem     16-bit signed, BBS numbering (e-mail)
//       44     16  originLabel    text, e.g. "WWIVnet @1234"
//       60     64  title          text; the import keeps the title's NUL
//      124      2  forwardedMark  16-bit: non-zero = sent as network e-mail
//      126     16  dateText       text
//      142      5  timeText       text
//      147      2  word147        16-bit, the BBS's; written 0
//      149      2  word149        16-bit, the BBS's; written 0
//      151      2  word151        16-bit, the BBS's; written 0
//      153     12  (reserved)     zero
//      165      2  sentFlags      16-bit: 2 = handled for WWIVnet, 4 = for WWIVLink
//      167      6  (reserved)     zero
//      173      4  textPos        32-bit signed: body position in .bin, from 1
//      177      4  textLen        32-bit signed: body length
//
// BBS numbering of systems: the BBS's own network as is, WWIVnet node n as
// n + 10000, WWIVLink node n as -n.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>
#include <string_view>

namespace kelp {

inline constexpr size_t kMessageRecordSize = 181;
inline constexpr uint16_t kSentWwivNet = 2;
inline constexpr uint16_t kSentWwivLink = 4;
// The two marks of a record that B sets in place, as (offset, width).
inline constexpr size_t kForwardedMarkOffset = 124;
inline constexpr size_t kSentFlagsOffset = 165;
// Both, as the (offset, width) pairs of a record patch.
inline const std::vector<std::pair<uint32_t, uint32_t>> kMarkFields = {{kForwardedMarkOffset, 2},
                                                                      {kSentFlagsOffset, 2}};

// Text fields hold their bytes exactly as stored (blank-padded, not
// trimmed), so that a record read and written back is unchanged; the
// reserved bytes are kept for the same reason.
struct MessageRecord {
  int32_t authorUser = 0;
  int32_t addresseeUser = 0;
  std::string authorName = std::string(16, ' ');
  std::string addresseeName = std::string(16, ' ');
  int16_t originSystem = 0;
  int16_t destSystem = 0;
  std::string originLabel = std::string(16, ' ');
  std::string title = std::string(64, ' ');
  uint16_t forwardedMark = 0;
  std::string dateText = std::string(16, ' ');
  std::string timeText = std::string(5, ' ');
  uint16_t word147 = 0, word149 = 0, word151 = 0;
  std::array<uint8_t, 12> reserved153{};
  uint16_t sentFlags = 0;
  std::array<uint8_t, 6> reserved167{};
  int32_t textPos = 0;
  int32_t textLen = 0;
};

MessageRecord DecodeMessageRecord(const uint8_t* bytes);
// The same into a record kept by the caller (every field is set).
void DecodeMessageRecordInto(const uint8_t* bytes, MessageRecord& r);
// Text fields are padded with blanks or cut to their widths.
void EncodeMessageRecord(const MessageRecord& r, uint8_t* bytes);

// Pads with blanks or cuts a text to a field width.
std::string FitField(std::string_view text, size_t width);
// The same into a field kept by the caller, which keeps its room.
void PutField(std::string& field, std::string_view text, size_t width);
// Sets every field to its default (as a new record has it), keeping the
// texts' room.
void ClearMessageRecord(MessageRecord& r);

}  // namespace kelp
