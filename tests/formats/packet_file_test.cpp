// Packet files: the walk over appended packets, every damaged tail, and
// appends that land whole or not at all.
#include "formats/packet_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "platform/faulty_dos.h"
#include "platform/memory_dos.h"

namespace kelp {
namespace {

constexpr int64_t kMiB = int64_t{1} << 20;

// Bytes that differ from position to position, so a shifted copy shows.
std::string Pattern(size_t n, unsigned seed = 0) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + seed) % 251);
  return s;
}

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

std::array<uint8_t, kNetHeaderSize> Encoded(const NetHeader& h) {
  std::array<uint8_t, kNetHeaderSize> b{};
  EncodeNetHeader(h, b.data());
  return b;
}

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
  const std::string text1 = Pattern(100);
  const NetHeader h1 = Header(kPost, 3, 100);
  const std::string text2 = "hi\r\n";
  const NetHeader h2 = Header(kEmail, 0, 4);
};

TEST_F(PacketFile, WalksTwoPacketsAppendedByTwoRuns) {
  {
    DosFile f(mem, "/net/P0.NET", OpenMode::kReadWrite);
    AppendPacket(f, h1, list1, text1);
  }
  {
    DosFile f(mem, "/net/P0.NET", OpenMode::kReadWrite);
    AppendPacket(f, h2, {}, text2);
  }
  const std::string bytes = Contents("/net/p0.net");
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
  EXPECT_EQ(ReadNodeNumbers(f, p), list1);

  ASSERT_EQ(ReadPacketAt(f, p.next, size, &p), PacketRead::kPacket);
  EXPECT_EQ(p.pos, 131);
  EXPECT_EQ(p.listPos, 155);
  EXPECT_EQ(p.textPos, 155);
  EXPECT_EQ(p.next, 159);
  EXPECT_EQ(Encoded(p.header), Encoded(h2));
  EXPECT_TRUE(ReadNodeNumbers(f, p).empty());

  EXPECT_EQ(ReadPacketAt(f, p.next, size, &p), PacketRead::kEnd);
  EXPECT_EQ(p.pos, 159);
}

TEST_F(PacketFile, EmptyFileEndsAtPositionOne) {
  DosFile f(mem, "/net/local.net", OpenMode::kReadWrite);
  PacketAt p;
  EXPECT_EQ(ReadPacketAt(f, 1, f.Size(), &p), PacketRead::kEnd);
  EXPECT_EQ(p.pos, 1);
}

TEST_F(PacketFile, FileCutAtEveryLengthReadsWholePacketsThenEndOrDamaged) {
  std::string full;
  {
    DosFile f(mem, "/net/full.net", OpenMode::kReadWrite);
    AppendPacket(f, h1, list1, text1);
    AppendPacket(f, h2, {}, text2);
    full = Contents("/net/full.net");
  }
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
    if (!stopped) {
      PacketAt p;
      EXPECT_EQ(ReadPacketAt(f, pos, size, &p), PacketRead::kEnd);
    }
  }
}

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
    mem.ClearLog();
    PacketAt p;
    EXPECT_EQ(ReadPacketAt(f, 1, f.Size(), &p), c.expected);
    EXPECT_EQ(Writes(mem, "/net/local.net"), 0);
    EXPECT_EQ(std::count(mem.Log().begin(), mem.Log().end(), "read /net/local.net"), 1)
        << "the header only";
  }
}

// The appends of this file, each as one unit with its expected bytes.
struct AppendCase {
  const char* name;
  std::function<void(DosFile& to, DosFile& from)> append;
  std::string expected;  // what the append adds
};

TEST_F(PacketFile, FailedAppendLeavesTheFileAsItWas) {
  const std::string before = Pattern(57, 3);
  const std::string source = Pattern(300, 9);
  const std::string prefix = EncodeHeaderAndList(h1, list1);
  const AppendCase cases[] = {
      {"AppendPacket", [&](DosFile& to, DosFile&) { AppendPacket(to, h1, list1, text1); },
       prefix + text1},
      {"AppendWithRange",
       [&](DosFile& to, DosFile& from) { AppendWithRange(to, prefix, from, 11, 100); },
       prefix + source.substr(10, 100)},
  };
  for (const AppendCase& c : cases) {
    for (int64_t failAt : {1, 2}) {
      SCOPED_TRACE(std::string(c.name) + ", write " + std::to_string(failAt) + " fails");
      mem.SetFile("/net/p1.net", before);
      mem.SetFile("/net/local.net", source);
      FaultyDos dos(mem);
      DosFile to(dos, "/net/P1.NET", OpenMode::kReadWrite);
      DosFile from(dos, "/net/LOCAL.NET", OpenMode::kReadWrite);
      FaultPlan plan;
      plan.ops = kFaultWrite;
      plan.failAt = failAt;
      plan.partialWrite = true;
      dos.SetPlan(plan);
      if (failAt == 1) {
        EXPECT_THROW(c.append(to, from), DosError);
        EXPECT_TRUE(dos.Fired());
        EXPECT_EQ(Contents("/net/p1.net"), before) << "half a write was cut back";
      } else {
        c.append(to, from);
        EXPECT_FALSE(dos.Fired()) << "the whole packet went in one write";
        EXPECT_EQ(Contents("/net/p1.net"), before + c.expected);
      }
    }
  }
}

TEST_F(PacketFile, FaultAtAnyStepOfALargeCopyLeavesTheFileAsItWas) {
  const std::string before = Pattern(40, 1);
  const std::string source = Pattern(3 * kMiB + 30, 5);
  const std::string prefix = EncodeHeaderAndList(h1, list1);
  const int64_t length = 3 * kMiB + 17;
  const std::string expected = before + prefix + source.substr(5, length);
  int64_t failAt = 1;
  for (;; ++failAt) {
    SCOPED_TRACE("operation " + std::to_string(failAt) + " fails");
    mem.SetFile("/net/p1.net", before);
    mem.SetFile("/net/local.net", source);
    FaultyDos dos(mem);
    DosFile to(dos, "/net/p1.net", OpenMode::kReadWrite);
    DosFile from(dos, "/net/local.net", OpenMode::kReadWrite);
    FaultPlan plan;
    plan.ops = kFaultAll;
    plan.failAt = failAt;
    plan.partialWrite = true;
    dos.SetPlan(plan);
    try {
      AppendWithRange(to, prefix, from, 6, length);
    } catch (const DosError& e) {
      EXPECT_EQ(e.code(), DosCode::kDiskFull) << "the fault's own error goes on";
      ASSERT_TRUE(dos.Fired());
      EXPECT_EQ(Contents("/net/p1.net"), before);
      continue;
    }
    ASSERT_FALSE(dos.Fired()) << "a fault that fired must not be swallowed";
    EXPECT_TRUE(Contents("/net/p1.net") == expected);
    break;
  }
  // Size, then four reads and four writes of at most 1 MiB.
  EXPECT_EQ(failAt, 10);
}

TEST_F(PacketFile, FailedCutBackStillReportsTheWriteError) {
  mem.SetFile("/net/p0.net", "old");
  FaultyDos dos(mem);
  DosFile to(dos, "/net/p0.net", OpenMode::kReadWrite);
  FaultPlan plan;
  plan.ops = kFaultWrite | kFaultTruncate;
  plan.failAt = 1;
  plan.persistent = true;
  plan.partialWrite = true;
  dos.SetPlan(plan);
  try {
    AppendPacket(to, h1, list1, text1);
    ADD_FAILURE() << "no error thrown";
  } catch (const DosError& e) {
    EXPECT_EQ(e.site(), "write");
  }
  EXPECT_EQ(dos.Count(), 2) << "the cut back was tried";
}

TEST_F(PacketFile, CopiesALargeRangeExactlyInMiBChunks) {
  const std::string source = Pattern(3 * kMiB + 30, 2);
  mem.SetFile("/net/local.net", source);
  mem.SetFile("/net/lo.net", "abc");
  DosFile to(mem, "/net/lo.net", OpenMode::kReadWrite);
  DosFile from(mem, "/net/local.net", OpenMode::kReadWrite);
  const std::string prefix = EncodeHeaderAndList(h1, list1);
  mem.ClearLog();
  AppendWithRange(to, prefix, from, 6, 3 * kMiB + 17);
  EXPECT_TRUE(Contents("/net/lo.net") == "abc" + prefix + source.substr(5, 3 * kMiB + 17));
  EXPECT_EQ(Writes(mem, "/net/lo.net"), 4) << "the prefix rides with the first chunk";

  mem.ClearLog();
  AppendWithRange(to, {}, from, 1, 0);
  EXPECT_EQ(Writes(mem, "/net/lo.net"), 0) << "nothing to write, nothing written";
}

TEST_F(PacketFile, RangePastTheSourceEndIsInputPastEndAndLeavesNothing) {
  struct Case {
    size_t sourceSize;
    int64_t fromPos, length;
    const char* why;
  };
  const Case cases[] = {
      {50, 40, 20, "the only chunk runs short"},
      {kMiB + 10, 1, kMiB + 20, "the second chunk runs short, after the first was written"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    mem.SetFile("/net/local.net", Pattern(c.sourceSize));
    mem.SetFile("/net/lo.net", "old");
    DosFile to(mem, "/net/lo.net", OpenMode::kReadWrite);
    DosFile from(mem, "/net/local.net", OpenMode::kReadWrite);
    try {
      AppendWithRange(to, "prefix", from, c.fromPos, c.length);
      ADD_FAILURE() << "no error thrown";
    } catch (const DosError& e) {
      EXPECT_EQ(e.code(), DosCode::kInputPastEndOfFile);
    }
    EXPECT_EQ(Contents("/net/lo.net"), "old");
  }
}

}  // namespace
}  // namespace kelp
