// The head of an outbound text: the date line takes fixed columns of the
// record's date and time texts, blank-padded where they are short.
#include "outbound/compose.h"

#include <gtest/gtest.h>

#include "platform/memory_dos.h"

namespace kelp {
namespace {

// Each expected line is 24 characters: date columns 1 to 10, a blank, five columns of time, four
// blanks, then date columns 13 to 16. "Mon Jan" and "9:5" thus give "Mon Jan", four blanks, "9:5"
// and ten blanks, so the year keeps its place when the texts before it are short.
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
  // The node ends the sender line as "@1234". The record's originSystem equals localSystem below,
  // so the sender takes the short form without the gateway text.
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
    // The length 22 is spelled out because the literal holds a NUL after the title: 5 + 1 + 14 + 2
    // for the title, the NUL, the sender and CR LF. Built without it, the string would end at
    // "Hello".
    EXPECT_EQ(head, std::string("Hello\0SYSOP #1 @1234\r\n", 22) + c.line + "\r\n");
  }
}

// Each head form over the fields' edge values: titles with their NUL,
// blanks and line ends, the through-gateway sender, negative numbers
// (written as their magnitude), names cut at a NUL.
TEST(ComposeHead, EachFormOverTheFieldsEdges) {
  using namespace std::string_literals;
  enum Form { kLegacy, kNewPost, kByName };
  // The texts are std::string, not char pointers, so that a NUL inside a title or a name reaches
  // the record instead of ending it.
  struct Case {
    Form form;
    std::string title, author, addressee;
    int32_t user;
    int16_t origin;
    std::string head;
    const char* why;
  };
  // The rows share one date line, since the loop gives each record the same date and time texts;
  // the rows differ in what comes before it.
  const std::string date = "Mon Jan 07 14:05    1991\r\n";
  // The origin picks the sender's form: 1 is the local system, while 77 and -32768 bring in the
  // gateway text. The magnitude of -32768 is 32768, which an int16_t cannot hold, so it has to be
  // worked out in a wider type. An empty author still leaves the blank before "#1".
  const Case cases[] = {
      {kLegacy, "Hello   ", "SYSOP", "", 1, 1, "Hello\0SYSOP #1 @1234\r\n"s + date, "blanks trimmed, one NUL"},
      {kLegacy, "Hello\0  "s, "SYSOP", "", 1, 1, "Hello\0SYSOP #1 @1234\r\n"s + date, "the title's own NUL kept"},
      {kLegacy, "Hi\0there"s, "SYSOP", "", 1, 1, "Hi\0there\0SYSOP #1 @1234\r\n"s + date, "a NUL inside: kept, one more"},
      {kLegacy, "    ", "", "", 1, 1, "\0 #1 @1234\r\n"s + date, "empty title and name"},
      {kLegacy, "T", "ANN   ", "", -42, 77, "T\0ANN #42 @77 Halcyon Thru Gateway #2 @1234\r\n"s + date,
       "another system's message, a negative user"},
      {kLegacy, std::string(64, 'x'), std::string(16, 'n'), "", 2147483647, -32768,
       std::string(64, 'x') + "\0"s + std::string(16, 'n') + " #2147483647 @32768 Halcyon Thru Gateway #2 @1234\r\n" +
           date,
       "every field at its widest"},
      {kNewPost, "Hi\r\nyou  \0x"s, "SYSOP", "", 1, 1, "GEN\0Hi  you  \0SYSOP #1 @1234\r\n"s + date,
       "new post: line ends blank, cut at the NUL (blanks before it kept)"},
      {kNewPost, "\0Hello"s, "SYSOP", "", 1, 1, "GEN\0(no title)\0SYSOP #1 @1234\r\n"s + date,
       "new post: nothing before the NUL"},
      {kNewPost, "  ", "SYSOP", "", 1, 1, "GEN\0(no title)\0SYSOP #1 @1234\r\n"s + date, "new post: blanks only"},
      {kByName, "Re", "SYSOP", "BOB  \0junk"s, 1, 1, "BOB\0Re\0SYSOP #1 @1234\r\n"s + date,
       "by name: cut at the NUL, trimmed"},
      {kByName, "Re", "SYSOP", "        ", 1, 1, "\0Re\0SYSOP #1 @1234\r\n"s + date, "by name: no name"},
  };
  MemoryDos dos;
  kelp::Run run(dos);
  run.host.netNode = 1234;
  run.host.localSystem = 1;
  // One string serves all rows and starts with stale text, so each call has to replace what it
  // finds there; a call that appended would fail in the first row.
  std::string head = "left from the message before";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    MessageRecord r;
    r.title = c.title;
    r.authorName = c.author;
    r.addresseeName = c.addressee;
    r.authorUser = c.user;
    r.originSystem = c.origin;
    r.dateText = "Mon Jan 07  1991";
    r.timeText = "14:05";
    // Just one of the three calls runs for a row. The new-post form alone is handed a tag, "GEN",
    // which it puts with a NUL before the title; the by-name form puts the addressee there.
    if (c.form == kLegacy) ComposeHeadInto(run, r, head);
    if (c.form == kNewPost) ComposeNewPostHeadInto(run, "GEN", r, head);
    if (c.form == kByName) ComposeByNameHeadInto(run, r, head);
    EXPECT_EQ(head, c.head);
  }
}

}  // namespace
}  // namespace kelp
