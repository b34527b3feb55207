// The areas' tags from KELPTAGS.NET and the look-up of an area by tag, on
// tables of many areas.
#include "run/wwiv5.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/memory_dos.h"

namespace kelp {
namespace {

constexpr int kAreas = 5000;

// Area 1 is e-mail; area a (2 to kAreas + 1) carries subtype a - 1, and
// one more area at the end shares subtype 7 with area 8.
class AreaTags : public ::testing::Test {
 protected:
  void SetUp() override {
    dos.AddDir("/net");
    run.host.netDir = "/net\\";
    run.wwiv5 = true;
    const auto area = [this](int32_t subtype) { run.areas.Add(subtype, ""); };
    area(0);
    for (int a = 2; a <= kAreas + 1; ++a) area(a - 1);
    area(7);
  }
  // KELPTAGS.NET tagging every even subtype "Tn", in reverse order, with
  // `tail` after it.
  void WriteTags(const std::string& tail = "") {
    std::string tags = "; every even subtype\r\n";
    for (int n = kAreas; n >= 1; --n)
      if (n % 2 == 0) tags += std::to_string(n) + " T" + std::to_string(n) + "\r\n";
    dos.SetFile("/net/KELPTAGS.NET", tags + tail);
  }
  MemoryDos dos;
  kelp::Run run{dos};
};

TEST_F(AreaTags, EveryLineTagsItsAreasAndEveryTagFindsItsFirstArea) {
  WriteTags("7 Seven\r\n");
  LoadAreaTags(run);
  EXPECT_EQ(run.areas.Tag(kAreas + 1), "T" + std::to_string(kAreas));
  EXPECT_EQ(run.areas.Tag(3), "T2");
  EXPECT_EQ(run.areas.Tag(4), "3") << "a subtype no line names keeps its plain decimal";
  EXPECT_EQ(run.areas.Tag(8), "Seven");
  EXPECT_EQ(run.areas.Tag(kAreas + 2), "Seven") << "areas of one subtype share its tag";
  EXPECT_TRUE(run.areas.Tag(1).empty()) << "e-mail has none";

  const struct {
    std::string tag;
    int area;
  } lookups[] = {
      {"T2", 3},  {"t4000", 4001}, {"T" + std::to_string(kAreas), kAreas + 1}, {"4999", 5000}, {"SEVEN", 8},
      {"T3", 0},  {"2", 0},        {"", 0},  {"T50000", 0},
  };
  for (const auto& l : lookups) {
    SCOPED_TRACE(l.tag);
    EXPECT_EQ(AreaOfTag(run, l.tag), l.area);
  }
}

TEST_F(AreaTags, ABadLineFarDownIsNamedByItsNumber) {
  const int lines = 1 + kAreas / 2;  // the comment and the tag lines
  const struct {
    std::string tail;
    int badLine;
  } cases[] = {
      {"9999 NOAREA\r\n", lines + 1},
      {"3 T2\r\n", lines + 1},  // a second subtype under an earlier line's tag
      {"3 T3\r\n5 t3\r\n", lines + 2},  // letter case ignored
      {"4 Again\r\n", lines + 1},  // a subtype named twice
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tail);
    WriteTags(c.tail);
    try {
      LoadAreaTags(run);
      ADD_FAILURE() << "not refused";
    } catch (const StartupRefused& e) {
      EXPECT_EQ(std::string(e.what()), "Bad line " + std::to_string(c.badLine) + " of KELPTAGS.NET");
    }
  }
}

TEST_F(AreaTags, WithoutATagFileEveryAreaGoesByItsSubtype) {
  LoadAreaTags(run);
  EXPECT_EQ(AreaOfTag(run, "4321"), 4322);
  EXPECT_EQ(AreaOfTag(run, "7"), 8);
  EXPECT_EQ(AreaOfTag(run, "T2"), 0);
}

}  // namespace
}  // namespace kelp
