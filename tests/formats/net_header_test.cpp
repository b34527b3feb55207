// The 24-byte packet header: every field at its offset, both directions.
#include "formats/net_header.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace kelp {
namespace {

// Written by hand from the header layout; every field has bytes that
// differ from its neighbours', and signed fields are negative where they
// can be, so a swapped or misplaced field shows.
constexpr std::array<uint8_t, kNetHeaderSize> kGolden = {
    0x39, 0x30,              //  0 toSystem   12345
    0xFE, 0xFF,              //  2 toUser     -2
    0x7B, 0x00,              //  4 fromSystem 123
    0xFF, 0xFF,              //  6 fromUser   -1
    0x03, 0x00,              //  8 mainType   3 (post)
    0xE8, 0xFD,              // 10 minorType  65000 (above 32767)
    0x02, 0x01,              // 12 listLength 258
    0x78, 0x56, 0x34, 0x12,  // 14 date       0x12345678
    0x01, 0x00, 0x00, 0x80,  // 18 textLength 0x80000001 (above 2^31)
    0x05, 0xA0,              // 22 method     0xA005
};

NetHeader GoldenHeader() {
  NetHeader h;
  h.toSystem = 12345;
  h.toUser = -2;
  h.fromSystem = 123;
  h.fromUser = -1;
  h.mainType = kPost;
  h.minorType = 65000;
  h.listLength = 258;
  h.date = 0x12345678u;
  h.textLength = 0x80000001u;
  h.method = 0xA005;
  return h;
}

TEST(NetHeader, DecodesEveryFieldAtItsOffset) {
  NetHeader h = DecodeNetHeader(kGolden.data());
  EXPECT_EQ(h.toSystem, 12345);
  EXPECT_EQ(h.toUser, -2);
  EXPECT_EQ(h.fromSystem, 123);
  EXPECT_EQ(h.fromUser, -1);
  EXPECT_EQ(h.mainType, kPost);
  EXPECT_EQ(h.minorType, 65000u) << "an unsigned value, not -536";
  EXPECT_EQ(h.listLength, 258u);
  EXPECT_EQ(h.date, 0x12345678u);
  EXPECT_EQ(h.textLength, 0x80000001u);
  EXPECT_EQ(h.method, 0xA005u);
}

TEST(NetHeader, EncodesEveryFieldAtItsOffset) {
  std::array<uint8_t, kNetHeaderSize> out;
  out.fill(0xCC);
  EncodeNetHeader(GoldenHeader(), out.data());
  EXPECT_EQ(out, kGolden);
}

}  // namespace
}  // namespace kelp
