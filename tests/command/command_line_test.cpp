/*
 * Feeds raw command tails to ParseCommandLine and checks the command word, home directory and
 * network mode that come back, one table row per rule of the split.
 */
#include "command/command_line.h"

#include <gtest/gtest.h>

namespace kelp {
namespace {

TEST(ParseCommandLine, SplitsWordDirectoryAndMode) {
  struct Case {
    const char* tail;
    const char* word;
    const char* home;
    NetworkMode mode;
    const char* why;
  };
  const NetworkMode net = NetworkMode::kWwivNet, link = NetworkMode::kWwivLink;
  // The blank after the word is used up by the split, and a further blank belongs to the rest. So
  // "U  /LINK" leaves " /LINK", whose own blank marks the mode, and the directory comes out empty.
  const Case cases[] = {
      {"", "", "", net, "empty tail"},
      {"U", "", "", net, "a single word has no blank"},
      {"u c:\\tarn", "U", "C:\\TARN", net, "upper-cased"},
      {"U C:\\TARN /link", "U", "C:\\TARN", link, "/link in any case"},
      {"U C:\\TARN /LINK XYZ", "U", "C:\\TARN", link, "what follows /LINK is dropped"},
      {"U C:\\TARN/LINK", "U", "C:\\TARN/LINK", net, "no blank before the slash"},
      {"U  /LINK", "U", "", link, "directory text is only \" /LINK\""},
      {"U  C:\\TARN", "U", " C:\\TARN", net, "second blank stays in HomeDir"},
      {"U C:\\TARN  ", "U", "C:\\TARN  ", net, "trailing blanks stay"},
      {"   b x", "B", "X", net, "leading blanks dropped"},
      {"D1234 C:\\TARN", "D1234", "C:\\TARN", net, "dial word keeps its number"},
      {"UNBUNDLE c:\\t\xe9", "UNBUNDLE", "C:\\T\xe9", net, "only a-z are upper-cased"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    CommandLine cl = ParseCommandLine(c.tail);
    EXPECT_EQ(cl.commandWord, c.word);
    EXPECT_EQ(cl.homeDir, c.home);
    EXPECT_EQ(cl.mode, c.mode);
  }
}

}  // namespace
}  // namespace kelp
