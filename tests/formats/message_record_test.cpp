// The 181-byte message record: every field at its offset, the bytes this
// system does not use kept as they were, and text fields fitted to width.
#include "formats/message_record.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

namespace kelp {
namespace {

using namespace std::string_literals;

// Written by hand from the record layout. Integers have distinct bytes and
// negative values where signed; the bytes the BBS owns are non-zero so
// that a codec which zeroes or shifts them shows.
const uint8_t kGolden[] = {
    0xFE, 0xFF, 0xFF, 0xFF,  //   0 authorUser    -2
    0x04, 0x03, 0x02, 0x01,  //   4 addresseeUser 0x01020304
    // 8 authorName "Ann Smith" + 7 blanks
    'A', 'n', 'n', ' ', 'S', 'm', 'i', 't', 'h', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
    // 24 addresseeName: raw userfile bytes, a NUL and what follows it
    'B', 'O', 'B', 0x00, 'J', 'U', 'N', 'K', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
    0x8B, 0x27,  //  40 originSystem  10123
    0xD3, 0xFF,  //  42 destSystem    -45
    // 44 originLabel "WWIVnet @123" + 4 blanks
    'W', 'W', 'I', 'V', 'n', 'e', 't', ' ', '@', '1', '2', '3', ' ', ' ', ' ', ' ',
    // 60 title "Hello", its NUL, 58 blanks
    'H', 'e', 'l', 'l', 'o', 0x00, ' ', ' ',                          // 60..67
    ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',  // 68..83
    ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',  // 84..99
    ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',  // 100..115
    ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',                                          // 116..123
    0x01, 0x00,  // 124 forwardedMark 1
    // 126 dateText "Mon Jan 07 1991" + 1 blank
    'M', 'o', 'n', ' ', 'J', 'a', 'n', ' ', '0', '7', ' ', '1', '9', '9', '1', ' ',
    '1', '4', ':', '0', '5',  // 142 timeText "14:05"
    0x34, 0x12,               // 147 word147 0x1234
    0xCD, 0xAB,               // 149 word149 0xABCD
    0x01, 0x02,               // 151 word151 0x0201
    // 153 twelve reserved bytes
    0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C,
    0x06, 0x00,                          // 165 sentFlags 6 (both networks)
    0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6,  // 167 six reserved bytes
    0xE8, 0x03, 0x00, 0x00,              // 173 textPos 1000
    0x01, 0x00, 0x00, 0x7F,              // 177 textLen 0x7F000001
};
static_assert(sizeof kGolden == kMessageRecordSize);

TEST(MessageRecord, DecodesEveryFieldAtItsOffset) {
  MessageRecord r = DecodeMessageRecord(kGolden);
  EXPECT_EQ(r.authorUser, -2);
  EXPECT_EQ(r.addresseeUser, 0x01020304);
  EXPECT_EQ(r.authorName, "Ann Smith       ") << "kept as stored, blanks and all";
  EXPECT_EQ(r.addresseeName, "BOB\0JUNK        "s);
  EXPECT_EQ(r.originSystem, 10123);
  EXPECT_EQ(r.destSystem, -45);
  EXPECT_EQ(r.originLabel, "WWIVnet @123    ");
  EXPECT_EQ(r.title, "Hello\0"s + std::string(58, ' '));
  EXPECT_EQ(r.forwardedMark, 1u);
  EXPECT_EQ(r.dateText, "Mon Jan 07 1991 ");
  EXPECT_EQ(r.timeText, "14:05");
  EXPECT_EQ(r.word147, 0x1234u);
  EXPECT_EQ(r.word149, 0xABCDu);
  EXPECT_EQ(r.word151, 0x0201u);
  EXPECT_EQ(r.reserved153,
            (std::array<uint8_t, 12>{0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C}));
  EXPECT_EQ(r.sentFlags, 6u);
  EXPECT_EQ(r.reserved167, (std::array<uint8_t, 6>{0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6}));
  EXPECT_EQ(r.textPos, 1000);
  EXPECT_EQ(r.textLen, 0x7F000001);
}

TEST(MessageRecord, ReadAndWrittenBackIsByteForByte) {
  std::array<uint8_t, kMessageRecordSize> out;
  out.fill(0xCC);
  EncodeMessageRecord(DecodeMessageRecord(kGolden), out.data());
  for (size_t i = 0; i < kMessageRecordSize; ++i) EXPECT_EQ(out[i], kGolden[i]) << "offset " << i;
}

TEST(MessageRecord, EncodePadsShortAndCutsLongTexts) {
  MessageRecord r = DecodeMessageRecord(kGolden);
  r.authorName = "Ann Smith";                        // padded
  r.addresseeName = "BOB\0JUNK"s;                    // padded, NUL kept
  r.originLabel = "WWIVnet @123";                    // padded
  r.title = "Hello\0"s;                              // padded after the NUL
  r.dateText = "Mon Jan 07 1991 and then some";      // cut to 16
  r.timeText = "14:05:33";                           // cut to 5
  std::array<uint8_t, kMessageRecordSize> out;
  out.fill(0xCC);
  EncodeMessageRecord(r, out.data());
  for (size_t i = 0; i < kMessageRecordSize; ++i) EXPECT_EQ(out[i], kGolden[i]) << "offset " << i;
}

TEST(MessageRecord, FitFieldPadsWithBlanksOrCuts) {
  struct Case {
    std::string text;
    size_t width;
    std::string expected;
    const char* why;
  };
  const Case cases[] = {
      {"abc", 5, "abc  ", "padded with blanks"},
      {"abcdef", 3, "abc", "cut to the width"},
      {"abc", 3, "abc", "exact width unchanged"},
      {"", 4, "    ", "empty gives all blanks"},
      {"a\0b"s, 5, "a\0b  "s, "a NUL is an ordinary byte"},
      {"ab  ", 3, "ab ", "trailing blanks are cut like any byte"},
      {"xyz", 0, "", "zero width"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(FitField(c.text, c.width), c.expected);
  }
}

}  // namespace
}  // namespace kelp
