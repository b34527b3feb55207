// The area table: what goes in comes out, whatever directory each base is
// in and however often a tag is set.
#include "run/area_table.h"

#include <gtest/gtest.h>

namespace kelp {
namespace {

TEST(AreaTable, BasePathsComeBackAsAdded) {
  AreaTable t;
  const char* paths[] = {
      "C:\\TARN\\MSGS\\EMAIL",  // sets the shared directory
      "C:\\TARN\\MSGS\\GEN",
      "D:\\OTHER\\GEN",         // elsewhere
      "C:\\TARN\\MSGS",         // a prefix of the shared directory, no more
      "GEN",                    // no directory
      "",
      "C:\\TARN\\MSGS\\SUB\\DEEP",
  };
  int32_t subtype = 0;
  for (const char* p : paths) t.Add(subtype++, p);
  ASSERT_EQ(t.size(), std::size(paths) + 1);
  EXPECT_EQ(t.BasePath(0), "") << "entry 0 is no area";
  for (size_t a = 1; a < t.size(); ++a) {
    EXPECT_EQ(t.BasePath(a), paths[a - 1]) << a;
    EXPECT_EQ(t.Subtype(a), static_cast<int32_t>(a - 1));
    EXPECT_EQ(t.Received(a), 0);
  }
  EXPECT_EQ(t.LongestBasePath(), std::string_view(paths[6]).size());
  t.Clear();
  EXPECT_EQ(t.size(), 1u);
  t.Add(5, "X:\\B");
  EXPECT_EQ(t.BasePath(1), "X:\\B") << "nothing of the table before";
}

TEST(AreaTable, TagsAndCountsPerArea) {
  AreaTable t;
  t.Add(0, "E");
  t.Add(10, "A");
  EXPECT_EQ(t.Tag(2), "") << "no tags until one is set";
  t.SetTag(2, "10");
  t.SetTag(2, "GEN");
  t.Add(11, "B");  // an area added after tags were set
  EXPECT_EQ(t.Tag(1), "");
  EXPECT_EQ(t.Tag(2), "GEN");
  EXPECT_EQ(t.Tag(3), "");
  t.SetTag(3, "G2");
  EXPECT_EQ(t.Tag(2), "GEN");
  EXPECT_EQ(t.Tag(3), "G2");
  t.CountReceived(0);
  t.CountReceived(2);
  t.CountReceived(2);
  t.SetReceived(3, 7);
  EXPECT_EQ(t.Received(0), 1);
  EXPECT_EQ(t.Received(1), 0);
  EXPECT_EQ(t.Received(2), 2);
  const AreaEntry e = t.Entry(3);
  EXPECT_EQ(e.subtype, 11);
  EXPECT_EQ(e.basePath, "B");
  EXPECT_EQ(e.tag, "G2");
  EXPECT_EQ(e.received, 7);
}

}  // namespace
}  // namespace kelp
