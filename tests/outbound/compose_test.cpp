// The head of an outbound text: the date line takes fixed columns of the
// record's date and time texts, blank-padded where they are short.
#include "outbound/compose.h"

#include <gtest/gtest.h>

#include "platform/memory_dos.h"

namespace kelp {
namespace {

TEST(ComposeHead, DateLineTakesFixedColumnsOfShortAndLongFields) {
  struct Case {
    const char* date;
    const char* time;
    const char* line;  // the date line, without its CR LF
    const char* why;
  };
  const Case cases[] = {
      {"Mon Jan 07  1991", "14:05", "Mon Jan 07 14:05    1991", "the BBS's own fields"},
      {"", "", "                        ", "empty fields: all blanks"},
      {"Mon Jan", "9:5", "Mon Jan    9:5          ", "short fields padded"},
      {"Mon Jan 07  1991EXTRA", "14:05:33", "Mon Jan 07 14:05    1991", "past the field widths: cut"},
      {"Mon Jan 07  19", "14:05", "Mon Jan 07 14:05    19  ", "a year cut short"},
  };
  MemoryDos dos;
  kelp::Run run(dos);
  run.host.netNode = 1234;
  run.host.localSystem = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    MessageRecord r;
    r.title = "Hello";
    r.authorName = "SYSOP           ";
    r.authorUser = 1;
    r.originSystem = 1;
    r.dateText = c.date;
    r.timeText = c.time;
    std::string head;
    ComposeHeadInto(run, r, head);
    EXPECT_EQ(head, std::string("Hello\0SYSOP #1 @1234\r\n", 22) + c.line + "\r\n");
  }
}

}  // namespace
}  // namespace kelp
