// Command B with today's WWIV types (KELP_WWIV5): new posts (type 26) to
// the listed nodes, their titles and dates, e-mail by number and by name
// (type 7), checked as whole packet bytes.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/faulty_dos.h"
#include "support/in_process.h"
#include "support/packets.h"
#include "support/tarn_fixture.h"

namespace kelp {
namespace {

using test::Field;
using test::Packet;
using namespace std::string_literals;

const std::string kNet = "/r/c/NET/";
const std::string kMsgs = "/r/c/TARN/MSGS/";
// NetClock of the fixture's clock, 2026-12-23 09:00:00 UTC.
constexpr uint32_t kNow = 1798016400u;
const std::string kSender = "Sys Op #42 @1234\r\nMon Jan 07 14:05    1991\r\n";

MessageRecord Local(const std::string& title) {
  MessageRecord r;
  r.authorUser = 42;
  r.authorName = Field("Sys Op", 16);
  r.originSystem = 1;  // LocalSystem
  r.title = Field(title, 64);
  r.dateText = "Mon Jan 07  1991";
  r.timeText = "14:05";
  return r;
}

MessageRecord Mail(int32_t addresseeUser, const std::string& name, int16_t destSystem = 10005) {
  MessageRecord r = Local("mail");
  r.destSystem = destSystem;
  r.addresseeUser = addresseeUser;
  r.addresseeName = Field(name, 16);
  return r;
}

// The header B writes: from our node and the local author.
NetHeader Sent(uint16_t mainType, uint32_t date, int16_t toSystem = 0, int16_t toUser = 0) {
  NetHeader h;
  h.toSystem = toSystem;
  h.toUser = toUser;
  h.fromSystem = 1234;
  h.fromUser = 42;
  h.mainType = mainType;
  h.date = date;
  return h;
}

// GENERAL (subtype 12) goes by the tag GENTALK, HOSTED (23) by its number.
class BundleWwiv5 : public ::testing::Test {
 protected:
  void SetUp() override {
    dos = MemoryDos();
    test::TarnSetup setup;
    setup.bases = {{"EMAIL", 0, 0}, {"GENERAL", 12, 0}, {"HOSTED", 23, 0}};
    test::InstallTarn(dos, setup);
    dos.SetFile(kNet + "BBSDATA.IDX", "123456");
    dos.SetFile("/r/c/LINK/BBSDATA.IDX", "123456");
    dos.SetFile(kNet + "KELPTAGS.NET", "12 GENTALK\r\n");
    dos.SetEnv("KELP_WWIV5", "1");
    dos.SetNow({2026, 12, 23, 9, 0, 0, 0, 0});
  }
  // A base of `recs` whose bodies are "body<i>".
  void SetBase(const std::string& name, std::vector<MessageRecord> recs) {
    std::string dat, bin;
    for (size_t i = 0; i < recs.size(); ++i) test::AppendMessage(dat, bin, recs[i], "body" + std::to_string(i + 1));
    dos.SetFile(kMsgs + name + ".DAT", dat);
    dos.SetFile(kMsgs + name + ".BIN", bin);
  }
  std::vector<test::ParsedRecord> Base(const std::string& name) {
    return test::ParseBase(dos.GetFile(kMsgs + name + ".DAT").value_or(""),
                           dos.GetFile(kMsgs + name + ".BIN").value_or(""));
  }
  // P0.NET in either spelling: B creates it in lower case.
  std::string P0() {
    return dos.GetFile(kNet + "p0.net").value_or(dos.GetFile(kNet + "P0.NET").value_or("<none>"));
  }
  std::string Log() { return dos.GetFile("/r/cwd/kelp.log").value_or(""); }
  test::RunResult Run() { return test::RunIn(dos, "B C:\\TARN"); }
  MemoryDos dos;
};

TEST_F(BundleWwiv5, PostsGoAsNewPostsToEachListedNodeOnce) {
  struct Case {
    const char* what;
    const char* subs;  // N<tag>.NET; nullptr: missing
    const char* hosts;  // NN<tag>.NET
    std::vector<int16_t> list;  // empty: no packet
  };
  const Case cases[] = {
      {"hosted here, with repeats and our own node", "5\r\n7\r\n5\r\n1234\r\n9\r\n7\r\n", nullptr, {5, 7, 9}},
      {"subscribed: the host's list", nullptr, "2\r\n", {2}},
      {"both lists, subscribers first, repeats across them", "5\r\n2\r\n", "2\r\n5\r\n3\r\n", {5, 2, 3}},
      {"our own node only", "1234\r\n", nullptr, {}},
      {"nodes up to 65535, a negative number the same node", "40000\r\n-25536\r\n65535\r\n70000\r\n25536\r\n",
       nullptr, {-25536, -1, 25536}},
      {"a list that ends at once", "0\r\n", nullptr, {}},
      {"no list files", nullptr, nullptr, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    // The numbered names are not the tagged area's lists.
    dos.SetFile(kNet + "N12.NET", "44\r\n");
    dos.SetFile(kNet + "NN12.NET", "45\r\n");
    if (c.subs) dos.SetFile(kNet + "NGENTALK.NET", c.subs);
    if (c.hosts) dos.SetFile(kNet + "NNGENTALK.NET", c.hosts);
    SetBase("GENERAL", {Local("Hello")});
    auto r = Run();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(Base("GENERAL")[0].rec.sentFlags, 2) << "marked either way";
    if (c.list.empty()) {
      EXPECT_EQ(P0(), "<none>");
      EXPECT_NE(r.console.find("GENERAL --> 12   0 sent.\n"), std::string::npos) << r.console;
      EXPECT_EQ(Log(), "");
      EXPECT_TRUE(dos.ProgramsRun().empty());
    } else {
      EXPECT_EQ(P0(), Packet(Sent(kNewPost, kNow), c.list, "GENTALK\0Hello\0"s + kSender + "body1"));
      EXPECT_EQ(Log(), "*12-23-2026 09:00:00\r\nC:\\TARN\\MSGS\\GENERAL 1\r\nMail Sent: 1\r\n \r\n");
    }
  }
}

TEST_F(BundleWwiv5, TitlesAreOneReadableField) {
  const struct {
    std::string title;
    std::string sent;
  } cases[] = {
      {"Hello", "Hello"},
      {"", "(no title)"},
      {std::string(64, ' '), "(no title)"},
      {"fwd\0"s, "fwd"},
      {"\0junk"s, "(no title)"},
      {"two\r\nlines", "two  lines"},
      {"x\0y\r"s, "x"},
      {std::string(64, 'T'), std::string(64, 'T')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent);
    SetUp();
    dos.SetFile(kNet + "N23.NET", "5\r\n");
    SetBase("HOSTED", {Local(c.title)});
    Run();
    EXPECT_EQ(P0(), Packet(Sent(kNewPost, kNow), {5}, "23\0"s + c.sent + '\0' + kSender + "body1"));
  }
}

// WWIV drops a post whose date, title and sender equal an earlier one's:
// posts of one second get dates one apart, across areas and batches; e-mail
// keeps the clock's.
TEST_F(BundleWwiv5, PostsOfOneSecondGetIncreasingDates) {
  for (const char* batch : {"1", "4096"}) {
    SCOPED_TRACE(batch);
    SetUp();
    dos.SetEnv("KELP_BATCH", batch);
    dos.SetFile(kNet + "NGENTALK.NET", "5\r\n");
    dos.SetFile(kNet + "N23.NET", "6\r\n");
    SetBase("EMAIL", {Mail(9, ""), Mail(9, "")});
    SetBase("GENERAL", {Local("Re: x"), Local("Re: x"), Local("Re: x")});
    SetBase("HOSTED", {Local("Re: x"), Local("Re: x")});
    Run();
    std::vector<uint32_t> dates;
    for (const auto& p : test::ParsePackets(P0())) dates.push_back(p.date);
    EXPECT_EQ(dates, (std::vector<uint32_t>{kNow, kNow, kNow, kNow + 1, kNow + 2, kNow + 3, kNow + 4}));
  }
}

// New posts that a stopped run landed in P0.NET keep their dates; the
// run's own come after the latest of them.
TEST_F(BundleWwiv5, PostsLeftInP0RaiseTheDates) {
  const struct {
    const char* what;
    std::optional<std::string> left;
    uint32_t date;
  } cases[] = {
      {"nothing left", std::nullopt, kNow},
      {"a later post", Packet(Sent(kNewPost, kNow + 10), {5}, "23\0a\0"s + kSender), kNow + 11},
      {"an older post", Packet(Sent(kNewPost, kNow - 100), {5}, "23\0a\0"s + kSender), kNow},
      {"later e-mail", Packet(Sent(kEmail, kNow + 10, 5, 9), {}, "a\0"s + kSender), kNow},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    if (c.left) dos.SetFile(kNet + "P0.NET", *c.left);
    dos.SetFile(kNet + "N23.NET", "5\r\n");
    SetBase("HOSTED", {Local("b")});
    Run();
    const auto packets = test::ParsePackets(P0());
    ASSERT_EQ(packets.size(), c.left ? 2u : 1u);
    EXPECT_EQ(packets.back().date, c.date);
  }
}

// A run stopped after a batch of posts landed, then run again, leaves the
// packets one unbroken run writes, dates included.
TEST_F(BundleWwiv5, ARunStoppedBetweenBatchesResumesWithTheSameDates) {
  auto setUp = [this] {
    SetUp();
    dos.SetEnv("KELP_BATCH", "1");
    dos.SetFile(kNet + "N23.NET", "5\r\n");
    SetBase("HOSTED", {Local("Re: x"), Local("Re: x"), Local("Re: x")});
  };
  setUp();
  Run();
  const std::string whole = P0();
  for (int64_t failAt : {2, 3}) {
    SCOPED_TRACE(failAt);
    setUp();
    FaultyDos faulty(dos);
    FaultPlan plan;
    plan.ops = kFaultWrite;
    plan.pathContains = "p0.net";
    plan.failAt = failAt;
    faulty.SetPlan(plan);
    EXPECT_EQ(test::RunIn(dos, faulty, "B C:\\TARN").status, 1);
    ASSERT_NE(P0(), "<none>") << "the first batch landed";
    Run();
    EXPECT_EQ(P0(), whole);
  }
}

TEST_F(BundleWwiv5, EmailGoesByNumberOrByName) {
  const std::string text = "mail\0"s + kSender + "body1";
  const struct {
    const char* what;
    bool wwiv5;
    MessageRecord mail;
    std::string p0;  // "<none>": not sent
    uint16_t forwarded;
    std::string log;
  } cases[] = {
      {"by number", true, Mail(9, "Jane"), Packet(Sent(kEmail, kNow, 5, 9), {}, text), 1, ""},
      {"by name", true, Mail(0, "John Doe"), Packet(Sent(kEmailByName, kNow, 5, 0), {}, "John Doe\0"s + text), 1, ""},
      {"by name cut at a NUL", true, Mail(0, "Ann\0xyz"s), Packet(Sent(kEmailByName, kNow, 5, 0), {}, "Ann\0"s + text),
       1, ""},
      {"no addressee", true, Mail(0, ""), "<none>", 0,
       "No addressee for message 1 of C:\\TARN\\MSGS\\EMAIL; not sent\r\n"},
      {"no addressee, for the BBS itself", true, Mail(0, "", 3), "<none>", 0, ""},
      {"no addressee, legacy types", false, Mail(0, ""), Packet(Sent(kEmail, kNow, 5, 0), {}, text), 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    if (!c.wwiv5) dos.SetEnv("KELP_WWIV5", "");
    SetBase("EMAIL", {c.mail});
    auto r = Run();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(P0(), c.p0);
    EXPECT_EQ(Base("EMAIL")[0].rec.sentFlags, 2);
    EXPECT_EQ(Base("EMAIL")[0].rec.forwardedMark, c.forwarded);
    if (c.p0 == "<none>") {
      EXPECT_EQ(Log(), c.log.empty() ? "" : "*12-23-2026 09:00:00\r\n" + c.log);
    } else {
      EXPECT_EQ(Log(), "*12-23-2026 09:00:00\r\nC:\\TARN\\MSGS\\EMAIL 1\r\nMail Sent: 1\r\n \r\n");
    }
  }
}

// The record number of the log line counts from 1, among records that go.
TEST_F(BundleWwiv5, NoAddresseeNamesItsRecord) {
  SetBase("EMAIL", {Mail(9, ""), Mail(0, "  "), Mail(0, "Bo")});
  auto r = Run();
  EXPECT_EQ(test::ParsePackets(P0()).size(), 2u);
  EXPECT_NE(r.console.find("EMAIL --> 0   2 sent.\n"), std::string::npos) << r.console;
  EXPECT_EQ(Log(),
            "*12-23-2026 09:00:00\r\nNo addressee for message 2 of C:\\TARN\\MSGS\\EMAIL; not sent\r\n"
            "C:\\TARN\\MSGS\\EMAIL 2\r\nMail Sent: 2\r\n \r\n");
}

}  // namespace
}  // namespace kelp
