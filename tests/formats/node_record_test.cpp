// BBSDATA.NET's record: the node number and the 12 phone bytes at their
// offsets, taken as they stand.
#include "formats/node_record.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

namespace kelp {
namespace {

using namespace std::string_literals;

// Written by hand from the record layout: a negative node number, a 13th
// phone byte that is not part of the phone, and node data after it.
std::array<uint8_t, kNodeRecordSize> GoldenNode(const std::string& phone13) {
  std::array<uint8_t, kNodeRecordSize> r;
  r.fill(0xEE);  // 15..67 other node data
  r[0] = 0xD3;   // 0 nodeNumber -45
  r[1] = 0xFF;
  std::copy(phone13.begin(), phone13.end(), r.begin() + 2);  // 2 phone
  return r;
}

TEST(NodeRecord, DecodesTheNodeAndTwelvePhoneBytes) {
  struct Row {
    std::string field, phone;
    const char* why;
  } rows[] = {
      {"555-123-4567X", "555-123-4567", "the 13th byte is not taken"},
      {"555-1234     ", "555-1234    ", "trailing blanks kept"},
      {"555\0JUNK\0\0\0\0\0"s, "555\0JUNK\0\0\0\0"s, "bytes after a NUL kept"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.why);
    NodeRecord n = DecodeNodeRecord(GoldenNode(r.field).data());
    EXPECT_EQ(n.nodeNumber, -45);
    EXPECT_EQ(n.phone, r.phone);
  }
}

TEST(NodeRecord, NodeNumberIsLittleEndian) {
  std::array<uint8_t, kNodeRecordSize> r = GoldenNode("1234567890123");
  r[0] = 0x39;  // 12345
  r[1] = 0x30;
  EXPECT_EQ(DecodeNodeRecord(r.data()).nodeNumber, 12345);
}

}  // namespace
}  // namespace kelp
