// The BBS's configuration records: each field at its offset, texts with
// trailing blanks (0x20 only) removed and nothing else, integers signed
// little-endian, and the bytes between the fields never read.
#include "formats/config_records.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace kelp {
namespace {

using namespace std::string_literals;

// A record of `size` bytes whose unread bytes are 0xEE, with `fields`
// (offset, bytes) written over it.
std::string Record(size_t size, std::initializer_list<std::pair<size_t, std::string>> fields) {
  // The 0xEE filler is neither a blank nor a NUL, so a decoder that reads one byte too early or
  // too far brings a visible wrong byte into the text or number instead of one that trimming could
  // hide.
  std::string r(size, '\xEE');
  // Each replacement has the same length as what it covers, so the record keeps its size as long
  // as at + bytes.size() stays within it. A field running past the end would lengthen the string,
  // and an offset beyond the end throws std::out_of_range.
  for (const auto& [at, bytes] : fields) r.replace(at, bytes.size(), bytes);
  return r;
}

// The pointer borrows the string's buffer: it holds only while the string lives and is not
// changed, so callers keep the record in a named variable.
const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

std::string Blanks(size_t n) { return std::string(n, ' '); }

// The text fields' edge rows, for a field of `width` bytes: what is stored
// and the text taken from it.
struct TextRow {
  std::string stored, text;
  const char* why;
};
// The width must be at least 8, the length of the longest fixed text here; below that, width - 8
// wraps to a huge size_t and building the blanks throws. The callers use 40 and 32.
std::vector<TextRow> TextRows(size_t width) {
  return {
      {"C:\\TARN" + Blanks(width - 7), "C:\\TARN", "trailing blanks removed"},
      {Blanks(width), "", "all blanks: an empty text"},
      {std::string(width, 'X'), std::string(width, 'X'), "full width, no blank"},
      {"  D:\\A B" + Blanks(width - 8), "  D:\\A B", "leading and inner blanks kept"},
      {"D:\\\t\xFF" + Blanks(width - 5), "D:\\\t\xFF", "a tab and a high byte are no blanks"},
      {"D:\\X\0"s + Blanks(width - 5), "D:\\X\0"s, "a NUL is kept: the field has no terminator"},
      {std::string(width, '\0'), std::string(width, '\0'), "NUL padding is not removed"},
  };
}

TEST(SysPathsRecord, GoldenRecord) {
  // A fatal check, since the offsets below mean nothing if the record has another size: msgDir at
  // 280 with 40 bytes ends exactly at 320.
  ASSERT_EQ(kSysPathsRecordSize, 320u);
  for (const TextRow& row : TextRows(40)) {
    SCOPED_TRACE(row.why);
    const std::string r = Record(kSysPathsRecordSize, {
        {80, row.stored},                      // 80 dataDir
        {280, "C:\\TARN\\MSGS" + Blanks(28)},  // 280 msgDir
    });
    SysPathsRecord d = DecodeSysPaths(Bytes(r));
    EXPECT_EQ(d.dataDir, row.text);
    EXPECT_EQ(d.msgDir, "C:\\TARN\\MSGS");
    // The same row now goes into the other field, so both fields take every text row, and a blank
    // dataDir shows that nothing of msgDir reaches it.
    const std::string swapped = Record(kSysPathsRecordSize, {{80, Blanks(40)}, {280, row.stored}});
    d = DecodeSysPaths(Bytes(swapped));
    EXPECT_EQ(d.dataDir, "");
    EXPECT_EQ(d.msgDir, row.text);
  }
}

TEST(DatabaseRecord, GoldenRecord) {
  ASSERT_EQ(kDatabaseRecordSize, 185u);
  // The strings fileName, net and link are the stored bytes; the other members are what decoding
  // must give. For example, 39 30 00 00 is 0x3039, or 12345.
  const struct {
    std::string fileName, net, link, name;
    int32_t netSubtype, linkSubtype;
    const char* why;
  } rows[] = {
      {"GENERAL ", "\x01\x00\x00\x00"s, "\x00\x00\x00\x00"s, "GENERAL", 1, 0, "a WWIVnet base"},
      {"SYSOP   ", "\x00\x00\x00\x00"s, "\x39\x30\x00\x00"s, "SYSOP", 0, 12345, "a WWIVLink base"},
      {"LONGNAME", "\xFF\xFF\xFF\xFF"s, "\x00\x00\x00\x80"s, "LONGNAME", -1, INT32_MIN, "full width; negative subtypes"},
      {"        ", "\xFF\xFF\xFF\x7F"s, "\x00\x01\x00\x00"s, "", INT32_MAX, 256, "no name; the largest subtype"},
      {" A\0B    "s, "\x02\x01\x00\x00"s, "\x00\x00\x01\x00"s, " A\0B"s, 258, 65536, "a leading blank and a NUL kept"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    const std::string r = Record(kDatabaseRecordSize, {
        {0, row.fileName},  // 0 fileName
        {85, row.net},      // 85 netSubtype
        {121, row.link},    // 121 linkSubtype
    });
    const DatabaseRecord d = DecodeDatabase(Bytes(r));
    EXPECT_EQ(d.fileName, row.name);
    EXPECT_EQ(d.netSubtype, row.netSubtype);
    EXPECT_EQ(d.linkSubtype, row.linkSubtype);
  }
}

TEST(NetHostRecord, GoldenRecord) {
  ASSERT_EQ(kNetHostRecordSize, 194u);
  const std::string r = Record(kNetHostRecordSize, {
      {10, "\x05\x00"s},             // 10 maxAttempts 5
      {12, "\xFF\xFF"s},             // 12 localSystem -1
      {60, "\xD2\x04"s},             // 60 netNode 1234
      {76, "C:\\NET" + Blanks(26)},  // 76 netDir
      {160, "\x00\x80"s},            // 160 linkNode -32768
      {162, std::string(32, 'L')},  // 162 linkDir, full width
  });
  const NetHostRecord d = DecodeNetHost(Bytes(r));
  EXPECT_EQ(d.maxAttempts, 5);
  EXPECT_EQ(d.localSystem, -1);
  EXPECT_EQ(d.netNode, 1234);
  EXPECT_EQ(d.netDir, "C:\\NET");
  EXPECT_EQ(d.linkNode, -32768);
  EXPECT_EQ(d.linkDir, std::string(32, 'L'));
}

TEST(NetHostRecord, DirectoriesTakeTheTextRule) {
  for (const TextRow& row : TextRows(32)) {
    SCOPED_TRACE(row.why);
    // The bytes of netNode at 60 are left as filler, so it must decode to 0xEEEE as a signed
    // 16-bit value, -4370, whatever the directories hold.
    const std::string r = Record(kNetHostRecordSize, {{76, row.stored}, {162, row.stored}});
    const NetHostRecord d = DecodeNetHost(Bytes(r));
    EXPECT_EQ(d.netDir, row.text);
    EXPECT_EQ(d.linkDir, row.text);
    EXPECT_EQ(d.netNode, static_cast<int16_t>(0xEEEE)) << "the bytes around them read as they are";
  }
}

}  // namespace
}  // namespace kelp
