// Packet files: the walk over encoded packets, and every damaged tail.
#include "formats/packet_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "platform/memory_dos.h"

namespace kelp {
namespace {

// The walk's view of a packet file: the bytes at `pos`, decoded.
PacketRead ReadPacketAt(DosFile& f, int64_t pos, int64_t size, PacketAt* p) {
  char bytes[kNetHeaderSize];
  // The read comes back short near the end of the file, and passing on the actual count lets the
  // decoder tell a cut header from a whole one.
  const size_t got = f.ReadAt(pos, bytes, sizeof bytes);
  return DecodePacketAt(std::string_view(bytes, got), pos, size, p);
}

// Bytes that differ from position to position, so a shifted copy shows.
std::string Pattern(size_t n, unsigned seed = 0) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + seed) % 251);
  return s;
}

// The lengths are only claims written into the header; nothing ties them to the bytes that follow,
// which lets the damage tests state more than the file holds. The casts keep 0xFFFF and 0xFFFFFFFF
// intact, the largest values the two fields can take.
NetHeader Header(uint16_t mainType, size_t listLength, size_t textLength) {
  NetHeader h;
  h.toSystem = 0;
  h.toUser = -3;
  h.fromSystem = 4321;
  h.fromUser = 17;
  h.mainType = mainType;
  h.minorType = 40000;
  h.listLength = static_cast<uint16_t>(listLength);
  h.date = 0x28000000u;
  h.textLength = static_cast<uint32_t>(textLength);
  return h;
}

// Comparing headers in encoded form covers all their fields in one expectation.
std::array<uint8_t, kNetHeaderSize> Encoded(const NetHeader& h) {
  std::array<uint8_t, kNetHeaderSize> b{};
  EncodeNetHeader(h, b.data());
  return b;
}

// Counts log entries equal to the whole text, so the host name must be spelled as the log has it.
// The two iterators come from separate Log() calls and belong together only while Log() returns a
// reference to the same container.
int Writes(const MemoryDos& mem, const std::string& host) {
  return static_cast<int>(std::count(mem.Log().begin(), mem.Log().end(), "write " + host));
}

class PacketFile : public ::testing::Test {
 protected:
  void SetUp() override { mem.AddDir("/net"); }
  std::string Contents(const std::string& host) { return mem.GetFile(host).value_or("<missing>"); }

  MemoryDos mem;
  // Packet 1: a list of three and 100 text bytes (130 bytes); packet 2: no
  // list, four text bytes (28 bytes).
  const std::vector<int16_t> list1{1, -5, 32767};
  // The lengths given to h1 and h2 must stay equal to the sizes of list1, text1 and text2, or the
  // second packet no longer starts where the first one says it ends.
  const std::string text1 = Pattern(100);
  const NetHeader h1 = Header(kPost, 3, 100);
  const std::string text2 = "hi\r\n";
  const NetHeader h2 = Header(kEmail, 0, 4);
  // Both packets, one after the other.
  std::string TwoPackets() const {
    return EncodeHeaderAndList(h1, list1) + text1 + EncodeHeaderAndList(h2, {}) + text2;
  }
};

// Positions count from 1 while substr offsets count from 0. Packet 1 has its list at 1 + 24 = 25,
// its text at 25 + 2 * 3 = 31 and its successor at 31 + 100 = 131. Packet 2 has no list, so list
// and text share position 155, and 155 + 4 = 159 is one past the 158 bytes, which is the end.
TEST_F(PacketFile, WalksTwoEncodedPackets) {
  const std::string bytes = TwoPackets();
  mem.SetFile("/net/p0.net", bytes);
  ASSERT_EQ(bytes.size(), 130u + 28u) << "24 + 6 + 100, then 24 + 4";
  // The list follows the header as little-endian words, then the text.
  EXPECT_EQ(bytes.substr(24, 6), std::string("\x01\x00\xFB\xFF\xFF\x7F", 6));
  EXPECT_EQ(bytes.substr(30, 100), text1);
  EXPECT_EQ(bytes.substr(154), text2) << "no list: text right after the header";

  DosFile f(mem, "/net/p0.net", OpenMode::kReadWrite);
  const int64_t size = f.Size();
  PacketAt p;
  ASSERT_EQ(ReadPacketAt(f, 1, size, &p), PacketRead::kPacket);
  EXPECT_EQ(p.pos, 1);
  EXPECT_EQ(p.listPos, 25);
  EXPECT_EQ(p.textPos, 31);
  EXPECT_EQ(p.next, 131);
  EXPECT_EQ(Encoded(p.header), Encoded(h1));

  ASSERT_EQ(ReadPacketAt(f, p.next, size, &p), PacketRead::kPacket);
  EXPECT_EQ(p.pos, 131);
  EXPECT_EQ(p.listPos, 155);
  EXPECT_EQ(p.textPos, 155);
  EXPECT_EQ(p.next, 159);
  EXPECT_EQ(Encoded(p.header), Encoded(h2));

  EXPECT_EQ(ReadPacketAt(f, p.next, size, &p), PacketRead::kEnd);
  EXPECT_EQ(p.pos, 159);
}

// No contents are set for this file, so opening it for reading and writing has to yield an empty
// one. Position 1 is then already one past the last byte.
TEST_F(PacketFile, EmptyFileEndsAtPositionOne) {
  DosFile f(mem, "/net/local.net", OpenMode::kReadWrite);
  PacketAt p;
  EXPECT_EQ(ReadPacketAt(f, 1, f.Size(), &p), PacketRead::kEnd);
  EXPECT_EQ(p.pos, 1);
}

// Lengths 0 and 130 stop cleanly at a packet boundary, and 158 holds both packets. Lengths 1 to
// 129 damage the first packet, and 131 to 157 leave the first readable and damage the second.
TEST_F(PacketFile, FileCutAtEveryLengthReadsWholePacketsThenEndOrDamaged) {
  const std::string full = TwoPackets();
  const int64_t lastByte[] = {130, static_cast<int64_t>(full.size())};  // of each packet
  for (size_t length = 0; length <= full.size(); ++length) {
    SCOPED_TRACE("file cut to " + std::to_string(length) + " bytes");
    const auto size = static_cast<int64_t>(length);
    mem.SetFile("/net/cut.net", full.substr(0, length));
    DosFile f(mem, "/net/cut.net", OpenMode::kReadWrite);
    int64_t pos = 1;
    bool stopped = false;
    for (int64_t last : lastByte) {
      PacketAt p;
      // These values cannot come from a real packet in this file, so finding them afterwards
      // proves that a failed decode set nothing but pos.
      p.listPos = p.textPos = p.next = -7;
      p.header.mainType = 999;
      PacketRead got = ReadPacketAt(f, pos, size, &p);
      EXPECT_EQ(p.pos, pos);
      if (size >= last) {
        ASSERT_EQ(got, PacketRead::kPacket);
        EXPECT_EQ(p.next, last + 1);
        pos = p.next;
        continue;
      }
      // Nothing left is the end; anything short of a whole packet is damage.
      EXPECT_EQ(got, size == pos - 1 ? PacketRead::kEnd : PacketRead::kDamaged);
      EXPECT_EQ(p.listPos, -7) << "the rest of the result stays untouched";
      EXPECT_EQ(p.textPos, -7);
      EXPECT_EQ(p.next, -7);
      EXPECT_EQ(p.header.mainType, 999u);
      stopped = true;
      break;
    }
    // Reached only at the full 158 bytes, where both packets were read and the walk must still
    // find the end.
    if (!stopped) {
      PacketAt p;
      EXPECT_EQ(ReadPacketAt(f, pos, size, &p), PacketRead::kEnd);
    }
  }
}

// The file is 24 + 10 bytes, so twice the list length plus the text length may be at most 10: 2
// entries and 6 bytes fit exactly, while 6 entries need 12.
TEST_F(PacketFile, ClaimedLengthsAreCheckedBeforeAnythingIsRead) {
  struct Case {
    size_t listLength;
    size_t textLength;
    PacketRead expected;
    const char* why;
  };
  // Each header is followed by 10 bytes, and nothing else.
  const Case cases[] = {
      {0, 0xFFFFFFFFu, PacketRead::kDamaged, "4 GB of text claimed"},
      {0xFFFF, 0, PacketRead::kDamaged, "a list far past the end"},
      {0xFFFF, 0xFFFFFFFFu, PacketRead::kDamaged, "both at their largest"},
      {2, 6, PacketRead::kPacket, "list and text end exactly at the end of the file"},
      {2, 7, PacketRead::kDamaged, "one text byte too many"},
      {6, 0, PacketRead::kDamaged, "the list alone runs one entry over"},
      {5, 0, PacketRead::kPacket, "a list and no text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::array<uint8_t, kNetHeaderSize> head = Encoded(Header(kPost, c.listLength, c.textLength));
    mem.SetFile("/net/local.net", std::string(head.begin(), head.end()) + Pattern(10));
    DosFile f(mem, "/net/local.net", OpenMode::kReadWrite);
    // Clearing after the file is set up and opened leaves only the operations of the walk itself
    // in the counts below.
    mem.ClearLog();
    PacketAt p;
    EXPECT_EQ(ReadPacketAt(f, 1, f.Size(), &p), c.expected);
    EXPECT_EQ(Writes(mem, "/net/local.net"), 0);
    EXPECT_EQ(std::count(mem.Log().begin(), mem.Log().end(), "read /net/local.net"), 1)
        << "the header only";
  }
}

}  // namespace
}  // namespace kelp
