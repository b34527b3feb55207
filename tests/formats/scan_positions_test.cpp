// KELPSCAN.DAT: today's layout, the layout of earlier releases, and which
// bytes of a record each fingerprint rule takes in.
#include "formats/scan_positions.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "formats/bytes.h"
#include "formats/checkpoint_record.h"
#include "formats/message_record.h"

namespace kelp {
namespace {

const std::string kKey = "c:\\tarn\\msgs\\general|N";

std::array<uint8_t, kMessageRecordSize> Fixture() {
  MessageRecord r;
  r.authorUser = 42;
  r.authorName = FitField("Sys Op", 16);
  r.originSystem = 1;
  r.title = FitField("Hello", 64);
  r.dateText = "Mon Jan 07  1991";
  r.timeText = "14:05";
  r.textPos = 1;
  r.textLen = 5;
  std::array<uint8_t, kMessageRecordSize> b{};
  EncodeMessageRecord(r, b.data());
  return b;
}

std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s += static_cast<char>(b);
  return s;
}

// A file the previous release wrote, byte for byte, for the fixture record
// as record 7 of GENERAL on WWIVnet.
const std::string kEarlierFile = Bytes({
    0x4b, 0x53, 0x43, 0x4e,                          // "KSCN"
    0x01, 0x00, 0x00, 0x00,                          // one entry
    0x16, 0x00, 0x00, 0x00,                          // key of 22 bytes
}) + kKey + Bytes({
    0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // record 7
    0x8e, 0x51, 0x73, 0xca, 0xaa, 0x57, 0x34, 0xef,  // fingerprint
    0xe4, 0xfe, 0x26, 0x7d,                          // check
});

// An earlier release's entry keeps being checked by the rule it was made
// by: it matches its record, marks set or not, and no other record.
TEST(ScanPositions, EarlierReleasesFileIsCheckedByItsOwnRule) {
  const std::optional<ScanPositions> p = DecodeScanPositions(kEarlierFile);
  ASSERT_TRUE(p && p->size() == 1 && p->count(kKey));
  const ScanPosition& at = p->at(kKey);
  EXPECT_EQ(at.record, 7);
  EXPECT_EQ(at.rule, FingerprintRule::kWholeRecord);
  EXPECT_EQ(at.fingerprint, 0xef3457aaca73518eull);

  struct Case {
    const char* what;
    size_t at;
    uint8_t value;
    bool same;
  };
  const Case cases[] = {
      {"unchanged", 0, 42, true},
      {"sent bits set", kSentFlagsOffset, 6, true},
      {"forwarded", kForwardedMarkOffset, 1, true},
      {"another title", 60, 'J', false},
      {"another body", 173, 9, false},
      // That rule took in the BBS's own bytes: such an entry cannot tell a
      // rewritten byte from another record, so B starts after the last bit.
      {"the BBS's byte 147", 147, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto rec = Fixture();
    rec[c.at] = c.value;
    EXPECT_EQ(SameRecord(at, rec.data()), c.same);
  }
}

// Every byte the identity rule takes in changes the fingerprint; the marks B
// sets and the BBS's own bytes do not. The whole-record rule leaves out the
// marks only.
TEST(ScanPositions, EachRuleTakesInItsBytes) {
  struct Range {
    size_t at, width;
    bool identity, wholeRecord;
  };
  const Range ranges[] = {
      {0, 124, true, true},    // users, names, systems, label, title
      {124, 2, false, false},  // forwarded mark
      {126, 21, true, true},   // date, time
      {147, 18, false, true},  // the BBS's
      {165, 2, false, false},  // sent flags
      {167, 6, false, true},   // the BBS's
      {173, 8, true, true},    // body position, length
  };
  const auto base = Fixture();
  const uint64_t identity = RecordFingerprint(base.data(), FingerprintRule::kIdentity);
  const uint64_t whole = RecordFingerprint(base.data(), FingerprintRule::kWholeRecord);
  size_t covered = 0;
  for (const Range& r : ranges) {
    for (size_t i = r.at; i < r.at + r.width; ++i, ++covered) {
      SCOPED_TRACE("byte " + std::to_string(i));
      auto rec = base;
      rec[i] ^= 0x80;
      EXPECT_EQ(RecordFingerprint(rec.data(), FingerprintRule::kIdentity) != identity, r.identity);
      EXPECT_EQ(RecordFingerprint(rec.data(), FingerprintRule::kWholeRecord) != whole, r.wholeRecord);
    }
  }
  EXPECT_EQ(covered, kMessageRecordSize);
  // Files written today are read by later releases, which check these
  // entries by the same rule: its value for the fixture must never change.
  EXPECT_EQ(identity, 0xdadb71e50ed9f618ull);
  EXPECT_NE(identity, whole) << "an entry of one rule never matches by the other";
}

TEST(ScanPositions, TodaysLayout) {
  ScanPositions p;
  p[kKey] = ScanPosition{7, 0x0123456789abcdefull, FingerprintRule::kIdentity};
  p["x|L"] = ScanPosition{3, 0xfedcba9876543210ull, FingerprintRule::kWholeRecord};  // kept from an earlier file
  std::string body = Bytes({
      0x4b, 0x53, 0x43, 0x32,                          // "KSC2"
      0x02, 0x00, 0x00, 0x00,                          // two entries, by key
      0x16, 0x00, 0x00, 0x00,                          // key of 22 bytes
  }) + kKey + Bytes({
      0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // record 7
      0x02, 0x00, 0x00, 0x00,                          // identity rule
      0xef, 0xcd, 0xab, 0x89, 0x67, 0x45, 0x23, 0x01,  // fingerprint
      0x03, 0x00, 0x00, 0x00, 'x', '|', 'L',           // key
      0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // record 3
      0x01, 0x00, 0x00, 0x00,                          // whole-record rule
      0x10, 0x32, 0x54, 0x76, 0x98, 0xba, 0xdc, 0xfe,  // fingerprint
  });
  std::string file = body + "....";
  PutU32(reinterpret_cast<uint8_t*>(file.data()) + body.size(), static_cast<uint32_t>(HashBytes(body.data(), body.size())));
  EXPECT_EQ(EncodeScanPositions(p), file);
  const std::optional<ScanPositions> back = DecodeScanPositions(file);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->size(), 2u);
  for (const auto& [key, want] : p) {
    SCOPED_TRACE(key);
    const ScanPosition& got = back->at(key);
    EXPECT_EQ(got.record, want.record);
    EXPECT_EQ(got.fingerprint, want.fingerprint);
    EXPECT_EQ(got.rule, want.rule);
  }
}

// Bytes that are no file of positions give none: B then starts after the
// last record with the sent bit everywhere.
TEST(ScanPositions, RejectsWhatIsNoFileOfPositions) {
  ScanPositions one;
  one[kKey] = ScanPosition{7, 5, FingerprintRule::kIdentity};
  const std::string good = EncodeScanPositions(one);
  auto resealed = [](std::string bytes) {
    bytes.resize(bytes.size() - 4);
    const uint32_t sum = static_cast<uint32_t>(HashBytes(bytes.data(), bytes.size()));
    bytes.resize(bytes.size() + 4);
    PutU32(reinterpret_cast<uint8_t*>(bytes.data()) + bytes.size() - 4, sum);
    return bytes;
  };
  std::string laterRule = good;
  laterRule[4 + 4 + 4 + kKey.size() + 8] = 3;  // a rule of a later release
  std::string otherMagic = good;
  otherMagic[3] = 'X';
  std::string damaged = good;
  damaged[20] ^= 1;
  std::string extra = good.substr(0, good.size() - 4) + "!" + good.substr(good.size() - 4);
  const std::pair<const char*, std::string> cases[] = {
      {"a later rule", resealed(laterRule)},
      {"another magic", resealed(otherMagic)},
      {"a damaged byte", damaged},
      {"a byte more", resealed(extra)},
      {"cut short", resealed(good.substr(0, good.size() - 6))},
      {"empty", ""},
  };
  ASSERT_TRUE(DecodeScanPositions(good));
  for (const auto& [what, bytes] : cases) EXPECT_FALSE(DecodeScanPositions(bytes)) << what;
}

}  // namespace
}  // namespace kelp
