// BuildNodeIndex on a MemoryDos (console, files, record bytes) and the order
// of OrderLikeExchangeSort against the plain exchange sort it replaces.
#include "run/node_index.h"
#include "formats/node_index_record.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/memory_dos.h"

namespace kelp {
namespace {

using ::testing::ElementsAre;

// The exchange sort as the index was always built: the reference order.
std::vector<NodeIndexEntry> ExchangeSort(std::vector<NodeIndexEntry> t) {
  // Equal nodes are not swapped with each other, yet they can still change order when a smaller
  // node further on swaps past them. For 5@1, 5@2, 3@3, pass 0 leaves the two 5s, then swaps 5@1
  // with 3@3, giving 3@3, 5@2, 5@1. Writing the bound as i + 1 < size keeps an empty list from
  // wrapping the unsigned size.
  for (size_t i = 0; i + 1 < t.size(); ++i) {
    for (size_t j = i + 1; j < t.size(); ++j) {
      if (t[i].nodeNumber > t[j].nodeNumber) std::swap(t[i], t[j]);
    }
  }
  return t;
}

// Positions count from 1 and cover zeros too, so {7,0,2} gives (7,1)(0,2)(2,3). To match what a
// build writes, zeros must be dropped after this numbering, or the later positions would shift.
std::vector<NodeIndexEntry> InFileOrder(const std::vector<int>& nodes) {
  std::vector<NodeIndexEntry> t;
  for (size_t i = 0; i < nodes.size(); ++i) {
    t.push_back({static_cast<int16_t>(nodes[i]), static_cast<int32_t>(i + 1)});
  }
  return t;
}

std::string Describe(const std::vector<NodeIndexEntry>& t) {
  std::string s;
  for (const NodeIndexEntry& e : t) {
    s += "(" + std::to_string(e.nodeNumber) + "," + std::to_string(e.position) + ")";
  }
  return s;
}

// Reports a mismatch without ending the test, so the loops that call it go on to their later
// lists. The printout gives positions as well as nodes, since entries with equal nodes can only be
// told apart by position.
void ExpectSameOrderAsExchangeSort(const std::vector<int>& nodes) {
  const std::vector<NodeIndexEntry> input = InFileOrder(nodes);
  const std::vector<NodeIndexEntry> want = ExchangeSort(input);
  const std::vector<NodeIndexEntry> got = OrderLikeExchangeSort(input);
  if (got != want) {
    ADD_FAILURE() << "input " << Describe(input) << "\n want " << Describe(want)
                  << "\n  got " << Describe(got);
  }
}

// Two bytes a node, low byte first. Masking after the shift keeps the two's complement pattern of
// negatives: -32768 becomes 00 80 and -1 becomes FF FF.
std::string ListBytes(const std::vector<int>& nodes) {
  std::string s;
  for (int v : nodes) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
  }
  return s;
}

std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s += static_cast<char>(v);
  return s;
}

// A build over a list with at least one two-byte slot prints the whole of this, even if no record
// comes out; a list too short for a slot prints nothing.
constexpr const char* kBuildConsole =
    "Creating BBSDATA.IDX\n"
    "Loading WWIV Index...\n"
    "Sorting...\n"
    "Writing New Index...\n"
    "Done!\n"
    "\n";

TEST(NodeIndexEntry, EncodesLittleEndianNodeThenPosition) {
  uint8_t out[kNodeIndexEntrySize + 1];
  std::fill(std::begin(out), std::end(out), uint8_t{0xAA});
  EncodeNodeIndexEntry({-2, 0x01020304}, out);
  EXPECT_THAT(out, ElementsAre(0xFE, 0xFF,              // nodeNumber -2
                               0x04, 0x03, 0x02, 0x01,  // position 0x01020304
                               0xAA));                  // nothing past 6 bytes
}

class NodeIndexBuild : public ::testing::Test {
 protected:
  NodeIndexBuild() : run(dos) {
    dos.AddDir("/net");
    run.host.netDir = "/net\\";
  }
  // Host files of the net directory, sorted.
  std::vector<std::string> NetFiles() const { return dos.Files(); }
  int LogCount(const std::string& line) const {
    return static_cast<int>(std::count(dos.Log().begin(), dos.Log().end(), line));
  }

  // dos has to stay declared before run: members are constructed in declaration order, and the
  // constructor hands dos to run.
  MemoryDos dos;
  kelp::Run run;
};

// An index with fewer records than the list has nodes (cut short by a full
// disk) is to be rebuilt; a whole one, or one without a list, is not.
TEST_F(NodeIndexBuild, ShortIndexIsToBeRebuilt) {
  // The length is given because the literal holds NULs, at the first of which a plain C string
  // would end. The second slot is zero and needs no record, so a whole index is 3 x 6 = 18 bytes,
  // and 12 bytes are one record short.
  const std::string list("\x05\x00\x00\x00\x07\x00\x09\x00", 8);  // nodes 5, 7, 9
  struct Case {
    const char* what;
    std::optional<std::string> list, index;
    bool isShort;
  } cases[] = {
      {"cut short", list, std::string(12, 'x'), true},
      {"missing", list, std::nullopt, true},
      {"whole", list, std::string(18, 'x'), false},
      {"no list", std::nullopt, std::string(6, 'x'), false},
      {"empty list", std::string(), std::string(), false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    dos.RemoveFile("/net/BBSDATA.IND");
    dos.RemoveFile("/net/BBSDATA.IDX");
    if (k.list) dos.SetFile("/net/BBSDATA.IND", *k.list);
    if (k.index) dos.SetFile("/net/BBSDATA.IDX", *k.index);
    EXPECT_EQ(NodeIndexIsShort(run), k.isShort);
  }
}

TEST_F(NodeIndexBuild, WritesRecordsInExchangeSortOrder) {
  // 69,999 zeros take up the positions before node 12, so the list is 140,000 bytes long but gives
  // a single record.
  std::string farList = ListBytes(std::vector<int>(69999, 0)) + ListBytes({12});
  struct Case {
    std::string list;
    std::optional<std::string> oldIndex;
    std::string index;
    const char* why;
  };
  const Case cases[] = {
      {ListBytes({5, 5, 3}), std::nullopt,
       Bytes({3, 0, 3, 0, 0, 0,    //
              5, 0, 2, 0, 0, 0,    // the two 5s end reversed:
              5, 0, 1, 0, 0, 0}),  // 5@1 is carried past 5@2 by the 3
       "equal nodes in exchange-sort order"},
      {ListBytes({7, 0, 2}), std::string("OLD INDEX"),
       Bytes({2, 0, 3, 0, 0, 0,    //
              7, 0, 1, 0, 0, 0}),  //
       "zeros give no record but count as positions; old index replaced"},
      {ListBytes({4, 1}) + "\x01", std::string(),
       Bytes({1, 0, 2, 0, 0, 0,    //
              4, 0, 1, 0, 0, 0}),  // no record (1,3) from the odd byte
       "odd last byte ignored; empty old index removed"},
      {ListBytes({3, -1, 32767, -32768}), std::nullopt,
       Bytes({0x00, 0x80, 4, 0, 0, 0,    // -32768
              0xFF, 0xFF, 2, 0, 0, 0,    // -1
              0x03, 0x00, 1, 0, 0, 0,    // 3
              0xFF, 0x7F, 3, 0, 0, 0}),  // 32767
       "signed order: negatives first"},
      {ListBytes({9}), std::string("OLD"), Bytes({9, 0, 1, 0, 0, 0}), "a single entry"},
      {farList, std::nullopt,
       Bytes({12, 0, 0x70, 0x11, 0x01, 0x00}),  // position 70000 = 0x11170
       "lists past 65,535 entries and positions past 16 bits"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // The build leaves its result under the lower-case name, so that is what the previous case
    // left behind; the old index of this case goes in under the upper-case name.
    dos.RemoveFile("/net/bbsdata.idx");
    dos.SetFile("/net/BBSDATA.IND", c.list);
    if (c.oldIndex) dos.SetFile("/net/BBSDATA.IDX", *c.oldIndex);
    dos.ClearConsole();
    dos.ClearLog();

    BuildNodeIndex(run);

    EXPECT_EQ(dos.Console(), kBuildConsole);
    EXPECT_EQ(dos.GetFile("/net/bbsdata.idx"), c.index);
    // Exactly two names may remain: the upper-case old index must be gone, and no working file
    // left over. The list comes first because upper-case letters sort before lower-case ones.
    EXPECT_THAT(NetFiles(), ElementsAre("/net/BBSDATA.IND", "/net/bbsdata.idx"));
    EXPECT_EQ(LogCount("read /net/BBSDATA.IND"), 1) << "the list is read whole";
    EXPECT_EQ(LogCount("write /net/bbsdata.idx"), 1) << "the index is written whole";
    EXPECT_EQ(dos.OpenFileCount(), 0);
  }
}

TEST_F(NodeIndexBuild, ListOfZerosGivesEmptyIndex) {
  dos.SetFile("/net/BBSDATA.IND", ListBytes({0, 0, 0}));
  dos.SetFile("/net/BBSDATA.IDX", "OLD INDEX");

  BuildNodeIndex(run);

  EXPECT_EQ(dos.Console(), kBuildConsole);
  EXPECT_THAT(NetFiles(), ElementsAre("/net/BBSDATA.IND", "/net/bbsdata.idx"));
  EXPECT_EQ(dos.GetFile("/net/bbsdata.idx"), std::string());
  // With no entries left after the zeros are dropped, the old index still gives way to a new file
  // of no bytes, but no write is logged for it.
  EXPECT_EQ(LogCount("write /net/bbsdata.idx"), 0);
}

TEST_F(NodeIndexBuild, MissingOrEmptyListLeavesIndexAlone) {
  struct Case {
    std::optional<std::string> list;
    std::vector<std::string> filesAfter;
    const char* why;
  };
  const Case cases[] = {
      {std::nullopt, {"/net/BBSDATA.IDX"}, "missing list: nothing made"},
      {std::string(), {"/net/BBSDATA.IDX"}, "empty list: deleted"},
      {std::string("\x05"), {"/net/BBSDATA.IDX", "/net/BBSDATA.IND"},
       "one byte holds no entry: kept, not indexed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    dos.RemoveFile("/net/BBSDATA.IND");
    if (c.list) dos.SetFile("/net/BBSDATA.IND", *c.list);
    dos.SetFile("/net/BBSDATA.IDX", "OLD INDEX");
    dos.ClearConsole();

    BuildNodeIndex(run);

    EXPECT_EQ(dos.Console(), "");
    EXPECT_EQ(NetFiles(), c.filesAfter);
    EXPECT_EQ(dos.GetFile("/net/BBSDATA.IDX"), "OLD INDEX");
  }
}

TEST_F(NodeIndexBuild, RandomListMatchesExchangeSortBytes) {
  // A fixed seed gives the same list on each run, as the standard fixes the sequence of mt19937.
  std::mt19937 rng(20240611);
  std::vector<int> nodes(3000);
  for (int& v : nodes) {
    const int pick = static_cast<int>(rng() % 10);
    // Zeros, a few negatives and many repeats of a handful of nodes.
    v = pick < 2 ? 0 : pick < 3 ? -static_cast<int>(rng() % 3 + 1) : static_cast<int>(rng() % 12 + 1);
  }
  dos.SetFile("/net/BBSDATA.IND", ListBytes(nodes));

  BuildNodeIndex(run);

  // Zeros are dropped after numbering, so the rest keep their place in the list, and before
  // sorting, since a zero left in would take part in swaps and could change the order of equal
  // nodes.
  std::vector<NodeIndexEntry> present;
  for (const NodeIndexEntry& e : InFileOrder(nodes)) {
    if (e.nodeNumber != 0) present.push_back(e);
  }
  std::string want;
  for (const NodeIndexEntry& e : ExchangeSort(present)) {
    uint8_t rec[kNodeIndexEntrySize];
    EncodeNodeIndexEntry(e, rec);
    want.append(reinterpret_cast<const char*>(rec), sizeof rec);
  }
  EXPECT_EQ(dos.GetFile("/net/bbsdata.idx"), want);
}

TEST(NodeIndexOrder, MatchesExchangeSortOnAllSmallLists) {
  // Every list of length 0..8 over {1,2,3} and of length 0..7 over
  // {-1,1,2,3}: all tie patterns that short lists can have.
  struct Alphabet {
    std::vector<int> values;
    size_t maxLength;
  };
  const Alphabet alphabets[] = {{{1, 2, 3}, 8}, {{-1, 1, 2, 3}, 7}};
  for (const Alphabet& a : alphabets) {
    for (size_t len = 0; len <= a.maxLength; ++len) {
      std::vector<size_t> digit(len, 0);
      // Counts through the lists like an odometer with digit[0] turning fastest. Over three
      // values, {2,0} wraps its first digit and carries to {0,1}; {2,2} carries off the end, i
      // reaches len and the loop stops. Length 0 tests the empty list once and stops at once.
      while (true) {
        std::vector<int> nodes(len);
        for (size_t i = 0; i < len; ++i) nodes[i] = a.values[digit[i]];
        ExpectSameOrderAsExchangeSort(nodes);
        size_t i = 0;
        while (i < len && ++digit[i] == a.values.size()) digit[i++] = 0;
        if (i == len) break;
      }
    }
  }
}

TEST(NodeIndexOrder, MatchesExchangeSortOnEdgeShapes) {
  auto shape = [](size_t n, auto f) {
    std::vector<int> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = f(static_cast<int>(i));
    return v;
  };
  struct Case {
    std::vector<int> nodes;
    const char* why;
  };
  const Case cases[] = {
      {{}, "empty"},
      {{42}, "single entry"},
      {shape(500, [](int) { return 7; }), "all equal"},
      {shape(500, [](int i) { return i / 10; }), "sorted with runs"},
      {shape(500, [](int i) { return 1000 - i / 10; }), "reverse sorted with runs"},
      {shape(500, [](int i) { return 500 - i; }), "reverse sorted, distinct"},
      {shape(500, [](int i) { return i % 2; }), "alternating two values"},
      {shape(500, [](int i) { return i % 7 == 0 ? 0 : 5; }), "zeros among a tie"},
      {shape(500, [](int i) { return i % 17 - 8; }), "sawtooth through negatives"},
      {shape(500, [](int i) { return i < 250 ? 3 : 1; }), "a block of ties then smaller ones"},
      {shape(500, [](int i) { return i % 3 == 0 ? -32768 : 32767; }), "extreme values"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ExpectSameOrderAsExchangeSort(c.nodes);
  }
}

TEST(NodeIndexOrder, MatchesExchangeSortOnRandomListsWithManyTies) {
  std::mt19937 rng(7);
  const int spreads[] = {1, 2, 3, 5, 20, 200, 65536};
  // 140 rounds over 7 spreads give each spread 20 lists. Spread 1 makes every node 0, one single
  // tie.
  for (int round = 0; round < 140; ++round) {
    const int spread = spreads[round % 7];
    const size_t len = 1 + rng() % 1500;
    std::vector<int> nodes(len);
    for (int& v : nodes) {
      // Skewed: the low values much more often, so groups differ in size.
      const int a = static_cast<int>(rng() % static_cast<unsigned>(spread));
      const int b = static_cast<int>(rng() % static_cast<unsigned>(spread));
      // The smaller of two draws favours low values: with spread 5, 0 comes up in 9 of 25 pairs
      // and 4 in 1 of 25. Taking off half the spread brings in negatives, and spread 65536 then
      // covers -32768 to 32767, exactly what int16_t holds.
      v = std::min(a, b) - spread / 2;
    }
    SCOPED_TRACE("round " + std::to_string(round));
    ExpectSameOrderAsExchangeSort(nodes);
  }
}

}  // namespace
}  // namespace kelp
