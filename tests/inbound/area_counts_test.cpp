// KELPU.CNT: its records byte for byte, a journal read back to its counts
// (through a later table too), and the bytes that are no journal refused.
#include "inbound/area_counts.h"

#include <gtest/gtest.h>

#include "platform/memory_dos.h"

namespace kelp {
namespace {

AreaTable Table(const std::vector<int32_t>& subtypes) {
  AreaTable t;
  for (int32_t s : subtypes) t.Add(s, "C:\\M\\A" + std::to_string(s));
  return t;
}

// The journal's bytes as a file, read back to the end `bytes` give.
std::optional<std::pair<std::vector<int32_t>, std::vector<int32_t>>> ReadBack(const std::string& bytes,
                                                                             std::optional<CountsEnd> end = {}) {
  MemoryDos dos;
  dos.AddDir("/n");
  dos.SetFile("/n/kelpu.cnt", bytes);
  DosFile f(dos, "/n/kelpu.cnt", OpenMode::kReadWrite);
  return ReadCountsJournal(f, end ? *end : CountsEndAfter(CountsEnd{}, bytes));
}

TEST(CountsJournal, GoldenRecords) {
  std::string bytes;
  EncodeCountsTable(Table({0, 10, 23}), bytes);
  EncodeCountsAdded({{2, 3}, {0, 1}}, bytes);
  const std::string golden(
      "KCT1"
      "\x04\x00\x00\x00"                  // four entries
      "\x00\x00\x00\x00"                  // entry 0, unused
      "\x00\x00\x00\x00"                  // e-mail
      "\x0a\x00\x00\x00"                  // subtype 10
      "\x17\x00\x00\x00"                  // subtype 23
      "KCD1"
      "\x02\x00\x00\x00"                  // two counts added
      "\x02\x00\x00\x00\x03\x00\x00\x00"  // area 2: 3 more
      "\x00\x00\x00\x00\x01\x00\x00\x00", // no area: 1 more
      48);
  EXPECT_EQ(bytes, golden);
  const auto back = ReadBack(golden);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->first, (std::vector<int32_t>{1, 0, 3, 0}));
  EXPECT_EQ(back->second, (std::vector<int32_t>{0, 0, 10, 23}));
}

TEST(CountsJournal, ManyCountsSplitIntoRecordsAndAddUp) {
  std::vector<std::pair<uint32_t, uint32_t>> added;
  for (uint32_t i = 0; i < kMostCountsAdded + 5; ++i) added.emplace_back(1 + i % 3, 1);
  added.emplace_back(2, 0xFFFFFFFFu);  // one taken away, modulo 2^32
  std::string bytes;
  EncodeCountsTable(Table({0, 10, 23}), bytes);
  EncodeCountsAdded(added, bytes);
  EXPECT_EQ(bytes.size(), 8 + 16 + 2 * 8 + 8 * added.size()) << "two records of counts";
  const auto back = ReadBack(bytes);
  ASSERT_TRUE(back);
  const int32_t third = static_cast<int32_t>(kMostCountsAdded + 5) / 3;
  EXPECT_EQ(back->first, (std::vector<int32_t>{0, third + 1, third - 1, third}));
}

// A later table gives the counts so far to its areas by subtype: the first
// area of each subtype not given one yet.
TEST(CountsJournal, LaterTableTakesTheCountsBySubtype) {
  std::string bytes;
  EncodeCountsTable(Table({0, 10, 23, 10, 7}), bytes);
  EncodeCountsAdded({{0, 9}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}}, bytes);
  EncodeCountsTable(Table({0, 23, 10, 5, 10, 10}), bytes);
  EncodeCountsAdded({{1, 100}}, bytes);
  const auto back = ReadBack(bytes);
  ASSERT_TRUE(back);
  // e-mail to e-mail; 23 to its area; the two tens in order, the third
  // none; 7 dropped; 5 had none.
  EXPECT_EQ(back->first, (std::vector<int32_t>{9, 101, 3, 2, 0, 4, 0}));
  EXPECT_EQ(back->second, (std::vector<int32_t>{0, 0, 23, 10, 5, 10, 10}));
}

TEST(CountsJournal, BytesThatAreNoJournalAreRefused) {
  std::string good;
  EncodeCountsTable(Table({0, 10}), good);
  EncodeCountsAdded({{2, 1}}, good);
  const CountsEnd end = CountsEndAfter(CountsEnd{}, good);
  // Cut short anywhere, or read to a shorter end.
  for (size_t n = 0; n < good.size(); ++n) {
    EXPECT_FALSE(ReadBack(good.substr(0, n), end)) << "file cut at " << n;
    EXPECT_FALSE(ReadBack(good, CountsEnd{static_cast<int64_t>(n), end.hash})) << "end at " << n;
  }
  EXPECT_TRUE(ReadBack(good + "more", end)) << "bytes past the end are not the state's";
  struct Case {
    std::string bytes;
    const char* why;
  };
  std::string counts;
  EncodeCountsAdded({{1, 1}}, counts);
  std::string beyond = good.substr(0, 20);
  EncodeCountsAdded({{3, 1}}, beyond);
  std::string other = good;
  other[14] ^= 1;
  std::string unknown = good.substr(0, 20) + counts;
  unknown[22] = 'X';  // "KCX1"
  const Case cases[] = {
      {counts, "counts before any table"},
      {beyond, "an area past the table"},
      {unknown, "no such record"},
      {std::string("KCT1\0\0\0\0", 8), "a table of no entries"},
  };
  for (const Case& c : cases) EXPECT_FALSE(ReadBack(c.bytes)) << c.why;
  EXPECT_FALSE(ReadBack(other, end)) << "bytes that hash otherwise";
}

}  // namespace
}  // namespace kelp
