// Node list files and text lines as the network programs write them: any
// of the three line ends, lists ended by a 0 or by the end of the file.
#include "formats/node_list.h"

#include <cmath>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/memory_dos.h"

namespace kelp {
namespace {

// GoogleTest builds a new fixture for each test, so files set in one test are not seen by the
// next. Cases looped over inside one test do share mem, and each sets its file again before
// reading.
class NodeList : public ::testing::Test {
 protected:
  void SetUp() override { mem.AddDir("/net"); }
  MemoryDos mem;
};

TEST_F(NodeList, LinesEndAtLfCrLfOrCr) {
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
    const char* why;
  };
  const Case cases[] = {
      {"a\r\nb\nc\rd", {"a", "b", "c", "d"}, "all three line ends; the last line has none"},
      {"a\r\n\r\nb\r\n", {"a", "", "b"}, "an empty line is a line"},
      {"a\n\rb", {"a", "", "b"}, "LF then CR is two line ends"},
      {"a\r", {"a"}, "a CR at the very end"},
      {"\r\n", {""}, "one empty line"},
      {"", {}, "an empty file has no lines"},
      {"x\ty \r\n", {"x\ty "}, "blanks and tabs are kept"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    mem.SetFile("/net/callout.net", c.bytes);
    // The file is set in lower case and read in upper case, so these cases also depend on
    // MemoryDos finding names without regard to case.
    EXPECT_EQ(ReadTextLines(mem, "/net/CALLOUT.NET"), c.lines);
  }
}

TEST_F(NodeList, TextLinesOfAMissingFileAreFileNotFound) {
  // The catch is written out because the error's code matters, not just its type. ADD_FAILURE does
  // not throw, so a read that returns normally is reported here and the test goes on to the check
  // below.
  try {
    ReadTextLines(mem, "/net/CALLOUT.NET");
    ADD_FAILURE() << "no error thrown";
  } catch (const DosError& e) {
    EXPECT_EQ(e.code(), DosCode::kFileNotFound);
  }
  EXPECT_FALSE(mem.HasFile("/net/callout.net"));
}

TEST_F(NodeList, ReadsNumbersUpToTheFirstZero) {
  struct Case {
    std::string bytes;
    std::vector<double> numbers;
    const char* why;
  };
  // Rounding comes before the test for zero: 0.4 becomes 0 and ends the list, so the 9 after it is
  // lost. A line of letters ends it the same way, while a blank line does not count as 0.
  const Case cases[] = {
      {"12\r\n34\r\n0\r\n56", {12, 34}, "a 0 ends the list; what follows is not taken"},
      {"12\n34\n56\n", {12, 34, 56}, "LF-only lines"},
      {"12\r34\r56", {12, 34, 56}, "CR-only lines, no line end after the last"},
      {"12\r\n34", {12, 34}, "the end of the file ends the list"},
      {"0\r\n12\r\n", {}, "a first line 0 gives nothing"},
      {"", {}, "an empty file gives nothing"},
      {"12\r\n\r\n  \r\n34\r\n\r\n", {12, 34}, "blank lines are skipped"},
      {"12\r\nnone\r\n34", {12}, "a line without a number reads as 0"},
      {"  7 \r\n-3\r\n2.5\r\n3.5\r\n", {7, -3, 2, 4}, "blanks skipped, halves go to the even neighbour"},
      {"12abc\r\n0.4\r\n9", {12}, "the number stops at the letters; 0.4 rounds to 0"},
      {"70000\r\n1e30\r\n-40000", {70000, 1e30, -40000}, "values beyond 16 bits are read as they are"},
      {"1e400\r\n5", {HUGE_VAL, 5}, "too large for a double: read as infinite, later skipped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    mem.SetFile("/net/n23.net", c.bytes);
    // Comparing doubles exactly is sound here: the expected values are whole numbers held without
    // error, the same 1e30 literal, or infinity, which equals itself.
    EXPECT_EQ(ReadNodeListFile(mem, "/net/N23.NET"), c.numbers);
  }
}

TEST_F(NodeList, MissingListGivesNothingAndIsNotCreated) {
  // Unlike ReadTextLines, which throws for a missing file, this reader treats it as an empty list.
  EXPECT_TRUE(ReadNodeListFile(mem, "/net/N99.NET").empty());
  EXPECT_FALSE(mem.HasFile("/net/n99.net"));
  // rfind with position 0 can match only at the start, so this checks that no logged operation
  // begins with "open": the missing list must be noticed without trying to open it.
  for (const std::string& op : mem.Log()) EXPECT_EQ(op.rfind("open", 0), std::string::npos) << op;
}

TEST_F(NodeList, UsableNodesFit16BitsAndSkipTwoValues) {
  struct Case {
    std::vector<double> numbers;
    // The skip values are wider than a node so that out-of-range ones can be passed. Cut to 16
    // bits, 70000 would become 4464 and 65541 would become 5, and both nodes of that case would
    // wrongly disappear.
    int32_t skip1, skip2;
    std::vector<int16_t> nodes;
    const char* why;
  };
  const Case cases[] = {
      {{12, 70000, 5, -40000, 34, 7}, 5, 34, {12, 7}, "out of range and both skip values dropped"},
      {{-32768, 32767, -32769, 32768}, 0, 0, {-32768, 32767}, "the bounds of 16 bits"},
      {{3, 1, 3, 2}, 9, 8, {3, 1, 3, 2}, "order and repeats kept"},
      {{4464, 5}, 70000, 65541, {4464, 5}, "a skip value beyond 16 bits matches nothing, not its low bits"},
      {{1e30, -1e30, 6}, 0, 0, {6}, "huge values dropped"},
      {{}, 1, 2, {}, "nothing in, nothing out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(UsableNodes(c.numbers, NodeSpelling::kSigned, c.skip1, c.skip2), c.nodes);
  }
}

// Today's WWIV numbers its nodes 1 to 65535; a negative 16-bit number is
// the same node as its unsigned value (what our lists used to hold).
TEST_F(NodeList, UnsignedSpellingReadsNodesUpTo65535) {
  struct Case {
    std::vector<double> numbers;
    int32_t skip;
    std::vector<int16_t> nodes;  // as the packet's 16-bit field holds them
    const char* why;
  };
  // A number above 32767 is stored less 65536: 40000 becomes -25536 and 65535 becomes -1. The skip
  // value has to be matched after this folding, which is why skipping -25536 also drops 40000.
  const Case cases[] = {
      {{40000, 65535, 32768, 32767, 1}, 0, {-25536, -1, -32768, 32767, 1}, "above 32767 is a node"},
      {{-25536, -1, -32768}, 0, {-25536, -1, -32768}, "negative: the same node as 40000, 65535, 32768"},
      {{65536, 70000, -32769, 1e30}, 0, {}, "beyond 16 bits either way: no node"},
      {{40000, -25536, 5}, -25536, {5}, "our own node, however spelled, is skipped"},
      {{25536, 40000}, 0, {25536, -25536}, "25536 is another node than 40000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(UsableNodes(c.numbers, NodeSpelling::kUnsigned, c.skip, c.skip), c.nodes);
  }
  // Asked directly, because a list read from a file stops at its first 0 and would not bring one
  // this far.
  EXPECT_EQ(NodeOfNumber(0, NodeSpelling::kUnsigned), std::nullopt) << "node 0 is no node";
}

TEST_F(NodeList, NodeTextReadsBackAsTheSameNode) {
  const struct {
    int16_t node;
    const char* legacy;
    const char* today;
  } cases[] = {{1, "1", "1"}, {32767, "32767", "32767"}, {-25536, "-25536", "40000"}, {-1, "-1", "65535"},
               {-32768, "-32768", "32768"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.node);
    EXPECT_EQ(NodeText(c.node, NodeSpelling::kSigned), c.legacy);
    EXPECT_EQ(NodeText(c.node, NodeSpelling::kUnsigned), c.today);
    // The round trip must use one spelling both ways: -25536 is written as 40000 in the unsigned
    // spelling, parsed as the number 40000 and folded back to -25536. If parsing gave no number,
    // at(0) would throw and fail the test rather than read past the end of the vector.
    EXPECT_EQ(NodeOfNumber(ParseNodeList(NodeText(c.node, NodeSpelling::kSigned)).at(0), NodeSpelling::kSigned), c.node);
    EXPECT_EQ(NodeOfNumber(ParseNodeList(NodeText(c.node, NodeSpelling::kUnsigned)).at(0), NodeSpelling::kUnsigned),
              c.node);
  }
}

}  // namespace
}  // namespace kelp
