// BinkP frames and the texts of their commands.
#include "formats/binkp_frame.h"

#include <gtest/gtest.h>

namespace kelp {
namespace {

// Two commands and two data frames go through one reader, so each frame must also end exactly
// where the next one's header starts.
TEST(BinkpFrame, CommandAndDataFramesRoundTripFedByteByByte) {
  const std::string stream = EncodeCommand(BinkpCommand::kAdr, "20000:20000/2@wwivnet") + DataHeader(3) + "abc" +
                             DataHeader(0) + EncodeCommand(BinkpCommand::kEob, "");
  // The header of an M_ADR of 21 characters: command bit, length 22.
  EXPECT_EQ(stream.substr(0, 3), std::string("\x80\x16\x01", 3));
  FrameReader r;
  std::vector<BinkpFrame> got;
  bool bad = false;
  for (char c : stream) {
    // One byte per Feed splits the stream at every position, even between the two header bytes; an
    // unfinished frame must give no result and leave bad unset.
    r.Feed(std::string_view(&c, 1));
    while (auto f = r.Next(&bad)) got.push_back(*f);
    ASSERT_FALSE(bad);
  }
  ASSERT_EQ(got.size(), 4u);
  EXPECT_TRUE(got[0].command);
  EXPECT_EQ(got[0].id, 1);
  // The id byte counts in the header's length but not in the body: 22 on the wire, 21 characters
  // here.
  EXPECT_EQ(got[0].body, "20000:20000/2@wwivnet");
  EXPECT_FALSE(got[1].command);
  EXPECT_EQ(got[1].body, "abc");
  EXPECT_FALSE(got[2].command);  // a zero-length data frame is a frame
  EXPECT_EQ(got[2].body, "");
  EXPECT_EQ(got[3].id, 5);
  EXPECT_EQ(r.Pending(), 0u);
}

TEST(BinkpFrame, TrailingNulsOfACommandAreDroppedAndAnEmptyCommandIsBad) {
  FrameReader r;
  bool bad = false;
  // Length 4 covers the id, "ok" and the NUL. The explicit size 6 keeps that NUL in the string.
  r.Feed(std::string("\x80\x04\x04ok\0", 6));
  auto f = r.Next(&bad);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->body, "ok");
  // A command of length 0 has no room even for its id byte, whereas a data frame of length 0 is
  // valid.
  r.Feed(std::string("\x80\x00", 2));
  EXPECT_FALSE(r.Next(&bad));
  EXPECT_TRUE(bad);
}

TEST(BinkpFrame, TheLongestFrameIsTheProtocolsBound) {
  // More than the header's 15-bit length can express (32767), so EncodeCommand has to cut the
  // text.
  const std::string text(40000, 'x');
  const std::string frame = EncodeCommand(BinkpCommand::kNul, text);
  EXPECT_EQ(frame.size(), 2 + kMaxFrameBody);
  FrameReader r;
  bool bad = false;
  r.Feed(frame);
  auto f = r.Next(&bad);
  ASSERT_TRUE(f);
  // The id byte takes one place of the bound, leaving one less for text.
  EXPECT_EQ(f->body.size(), kMaxFrameBody - 1);
}

TEST(BinkpFrame, Addresses) {
  struct Row {
    const char* text;
    bool ok;
    int zone, net, node, point;
    const char* domain;
  } rows[] = {
      {"20000:20000/2@wwivnet", true, 20000, 20000, 2, 0, "wwivnet"},
      {"20000:20000/65535@WWIVNet", true, 20000, 20000, 65535, 0, "wwivnet"},  // domain in lower case
      {"2:5020/1.7", true, 2, 5020, 1, 7, ""},
      {"20000:20000/65536@wwivnet", false, 0, 0, 0, 0, ""},  // past 16 bits
      {"20000/2@wwivnet", false, 0, 0, 0, 0, ""},            // no zone
      {"20000:20000/2@", false, 0, 0, 0, 0, ""},             // empty domain
      {"20000:20000/-2", false, 0, 0, 0, 0, ""},
      {"a:b/c", false, 0, 0, 0, 0, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    auto a = ParseFtnAddress(row.text);
    ASSERT_EQ(a.has_value(), row.ok);
    // A refused row has no address to read; its zeros are only fillers.
    if (!a) continue;
    EXPECT_EQ(a->zone, row.zone);
    EXPECT_EQ(a->net, row.net);
    EXPECT_EQ(a->node, row.node);
    EXPECT_EQ(a->point, row.point);
    EXPECT_EQ(a->domain, row.domain);
  }
}

TEST(BinkpFrame, FileArguments) {
  // WWIV's CRC word after the offset is let pass.
  auto f = ParseFileArgs("s2.net 348 1767452400 0 1A2B3C4D");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->name, "s2.net");
  EXPECT_EQ(f->size, 348);
  EXPECT_EQ(f->time, 1767452400);
  EXPECT_EQ(f->offset, 0);
  // Leading, doubled and trailing blanks do not count as empty arguments.
  EXPECT_TRUE(ParseFileArgs(" s2.net  5 6 "));  // binkd's extra blanks
  EXPECT_EQ(ParseFileArgs("s2.net 5 6 100")->offset, 100);
  // Name, size and time are required; only the offset may be left out.
  EXPECT_FALSE(ParseFileArgs("s2.net 5"));
  EXPECT_FALSE(ParseFileArgs("s2.net -5 6"));
  EXPECT_FALSE(ParseFileArgs("s2.net 5 6 -1"));
  // The number must fill its whole word, so "5x" is not read as 5.
  EXPECT_FALSE(ParseFileArgs("s2.net 5x 6"));
}

}  // namespace
}  // namespace kelp
