// BBSDATA.NET's record: every field at its offset, the phone as the dial
// takes it, the texts cut to their widths when written.
#include "formats/node_record.h"

#include <gtest/gtest.h>

#include <vector>
#include <cstdint>
#include <string>

namespace kelp {
namespace {

using namespace std::string_literals;

// Written by hand from the record layout.
const std::string kGolden =
    "\x39\x30"                                         // 0 node 12345
    "555-123-4567\0"s                                  // 2 phone, 12 characters and the NUL
    "Kelp Test BBS\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0"s  // 15 name, NUL-padded to 40
    "\0\0\0\0\0\0\0\0\0\0"s
    "\0"s                                              // 55 group
    "\x80\x25"                                         // 56 speed 9600
    "\x05\x02"                                         // 58 flags 0x0205
    "\x10\x27"                                         // 60 forsys 10000
    "\xFE\xFF"                                         // 62 hops -2
    "\x00\x00\x20\x40"s;                               // 64 cost 2.5f

NodeRecord GoldenFields() {
  NodeRecord r;
  r.node = 12345;
  r.phone = "555-123-4567";
  r.name = "Kelp Test BBS";
  r.speed = 9600;
  r.flags = 0x0205;
  r.forsys = 10000;
  r.hops = -2;
  r.cost = 2.5f;
  return r;
}

TEST(NodeRecord, GoldenRecord) {
  ASSERT_EQ(kGolden.size(), kNodeRecordSize);
  EXPECT_EQ(EncodeNodeRecord(GoldenFields()), kGolden);
  const NodeRecord d = DecodeNodeRecord(reinterpret_cast<const uint8_t*>(kGolden.data()));
  EXPECT_EQ(d.node, 12345);
  EXPECT_EQ(d.phone, "555-123-4567");
  EXPECT_EQ(d.name, "Kelp Test BBS");
  EXPECT_EQ(d.group, 0);
  EXPECT_EQ(d.speed, 9600);
  EXPECT_EQ(d.flags, 0x0205);
  EXPECT_EQ(d.forsys, 10000);
  EXPECT_EQ(d.hops, -2);
  EXPECT_EQ(d.cost, 2.5f);
}

TEST(NodeRecord, AnUnreachableNodeAsWritten) {
  NodeRecord r;
  r.node = 65535;
  r.forsys = kNoRoute;
  r.hops = kNoRouteHops;
  r.cost = kNoRouteCost;
  const std::string b = EncodeNodeRecord(r);
  EXPECT_EQ(b.substr(0, 2), "\xFF\xFF");
  EXPECT_EQ(b.substr(2, 58), std::string(58, '\0')) << "empty texts and zero numbers are all NUL";
  EXPECT_EQ(b.substr(60), "\xFF\xFF\x10\x27\x00\x40\x1C\x46"s) << "65535, 10000, 10000.0f";
}

TEST(NodeRecord, TextsAreCutToTheirWidthsWhenWritten) {
  NodeRecord r = GoldenFields();
  r.phone = "1234567890123456";
  r.name = std::string(39, 'N') + "XYZ";
  const std::string b = EncodeNodeRecord(r);
  EXPECT_EQ(b.substr(2, 13), "123456789012\0"s) << "12 characters; the 13th byte stays NUL";
  EXPECT_EQ(b.substr(15, 40), std::string(39, 'N') + '\0') << "39 characters; the 40th byte stays NUL";
  EXPECT_EQ(b.substr(55), kGolden.substr(55)) << "nothing past the name moves";
}

// The dial takes the phone field's first 12 bytes as they stand; the name
// is read up to its first NUL, and a name without one is all 40 bytes.
TEST(NodeRecord, DecodesThePhoneAsItStandsAndTheNameToItsNul) {
  struct Row {
    std::string phone13, phone, name40, name;
    const char* why;
  } rows[] = {
      {"555-123-4567X", "555-123-4567", "One" + std::string(37, '\0'), "One", "the 13th phone byte is not taken"},
      {"555-1234     ", "555-1234    ", "Two  " + std::string(35, '\0'), "Two  ", "trailing blanks kept"},
      {"555\0JUNK\0\0\0\0\0"s, "555\0JUNK\0\0\0\0"s, "A\0B"s + std::string(37, 'C'), "A", "bytes after a NUL"},
      {"5555555555555", "555555555555", std::string(40, 'F'), std::string(40, 'F'), "full-width fields"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.why);
    std::string bytes = kGolden;
    bytes.replace(2, 13, r.phone13);
    bytes.replace(15, 40, r.name40);
    const NodeRecord n = DecodeNodeRecord(reinterpret_cast<const uint8_t*>(bytes.data()));
    EXPECT_EQ(n.phone, r.phone);
    EXPECT_EQ(n.name, r.name);
    EXPECT_EQ(n.node, 12345) << "the fields around them are read as before";
    EXPECT_EQ(n.speed, 9600);
  }
}

TEST(NodeRecord, AFileIsItsWholeRecords) {
  std::string file = kGolden + EncodeNodeRecord(NodeRecord{}) + kGolden.substr(0, kNodeRecordSize - 1);
  const std::vector<NodeRecord> records = DecodeNodeRecords(file);
  ASSERT_EQ(records.size(), 2u) << "a remainder after the last whole record is no record";
  EXPECT_EQ(records[0].node, 12345);
  EXPECT_EQ(records[1].node, 0);
  EXPECT_TRUE(DecodeNodeRecords("").empty());
}

}  // namespace
}  // namespace kelp
