// userfile.dat's record: the name at its offset, copied as it stands, and
// where each user's name lies in the file.
#include "formats/user_record.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

namespace kelp {
namespace {

using namespace std::string_literals;

// Written by hand from the record layout: the bytes around the name differ
// from it, so a shifted or widened field shows.
std::array<uint8_t, kUserRecordSize> GoldenUser() {
  std::array<uint8_t, kUserRecordSize> r;
  r.fill(0xEE);  // 32..369 not used
  const uint8_t head[32] = {
      // 0 not used
      'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'y',
      // 16 name "JANE DOE", a NUL, what follows it, two blanks
      'J', 'A', 'N', 'E', ' ', 'D', 'O', 'E', 0x00, 'Z', 'Z', 'Z', 'Z', 'Z', ' ', ' ',
  };
  std::copy(std::begin(head), std::end(head), r.begin());
  return r;
}

TEST(UserRecord, DecodesTheNameAsStored) {
  EXPECT_EQ(DecodeUser(GoldenUser().data()).name, "JANE DOE\0ZZZZZ  "s)
      << "16 bytes, blanks and bytes after a NUL kept";
}

TEST(UserRecord, NamesLieAtTheirRecordsInTheFile) {
  struct Row {
    int64_t user, start, end;
    const char* why;
  } rows[] = {
      {1, 16, 32, "the first record starts the file"},
      {2, 386, 402, "one record further on"},
      {5, 1496, 1512, "the fixture's named user"},
      {32767, 12123436, 12123452, "the highest 16-bit user number"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.why);
    EXPECT_EQ(UserNameStart(r.user), r.start);
    EXPECT_EQ(UserNameEnd(r.user), r.end);
  }
}

}  // namespace
}  // namespace kelp
