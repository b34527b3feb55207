// kelp U end to end: the real binary on a scratch BBS with stub network
// programs, including the real second run of the hand-off.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "inbound/local_window.h"
#include "support/packets.h"
#include "support/sandbox.h"
#include "support/tarn_fixture.h"

namespace kelp {
namespace {

using test::Hdr;
using test::MessageText;
using test::Packet;
using test::Sandbox;

const std::string kDate = "Mon Jan 07 14:05:33 1991";

TEST(UnbundleE2E, MixedLocalNetWithHandOff) {
  Sandbox box(test::StandardTarnSetup());
  box.Write("c/NET/bbsdata.ind", std::string("\x05\x00", 2));
  box.Write("c/NET/n23.net", "12\r\n34\r\n");
  box.Write("c/TARN/DATA/USERFILE.DAT", test::UserFileBytes(6, 'u', 5, "Jane Doe"));  // the e-mail's addressee
  box.AddStub("network1", "mv \"" + box.Path("c/NET/p1.net") + "\" \"" + box.Path("p1.sent") + "\"");
  box.AddStub("network2", "rm -f \"" + box.Path("c/NET/local.net") + "\"");
  box.AddStub("network3");
  std::string email = Packet(Hdr(kEmail, 0, 1234, 5, 99), {}, MessageText("Hi", "JOE #7 @99", kDate, "mail"));
  std::string post = Packet(Hdr(kPost, 10, 0, 0, 99), {}, MessageText("P", "ANN #7 @99", kDate, "post"));
  std::string pre = Packet(Hdr(kPrePost, 23, 1234, 0, 99), {}, MessageText("Q", "BOB #7 @99", kDate, "pre"));
  std::string list = Packet(Hdr(kBbsListFile, 3, 0, 0, 1), {}, "BBSLIST");
  std::string odd = Packet(Hdr(42, 0, 0, 0, 1), {3}, "odd");
  box.Write("c/NET/LOCAL.NET", email + post + pre + list + odd);

  auto r = box.Run({"U", "C:\\TARN"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find(" 2 / 0   (Email) --> C:\\TARN\\MSGS\\EMAIL\n"
                       " 3 / 10   (Post) --> C:\\TARN\\MSGS\\GENERAL\n"
                       " 5 / 23   (Pre-Post) --> C:\\TARN\\MSGS\\HOSTED\n"
                       " 11 / 3   (BBSLIST.3) \n"
                       " 42 / 0   (Unknown-Passing to NETWORK2 for Processing)\n"
                       " 3 mail received by TARN.\n"),
            std::string::npos)
      << r.out;
  // The second run is the real binary again, with its own banner and total.
  EXPECT_NE(r.out.find("Running WWIVnet Mode @1234 C:\\NET\\\n\n 0 mail received by TARN.\n"), std::string::npos);

  EXPECT_EQ(box.Calls(), "network1 \nnetwork2 \nnetwork3 Y\n");
  auto email_ = test::ParseBase(box.Read("c/TARN/MSGS/email.dat"), box.Read("c/TARN/MSGS/email.bin"));
  ASSERT_EQ(email_.size(), 1u);
  EXPECT_EQ(email_[0].body, "\nmail");
  EXPECT_EQ(test::ParseBase(box.Read("c/TARN/MSGS/general.dat"), box.Read("c/TARN/MSGS/general.bin")).size(), 1u);
  EXPECT_EQ(test::ParseBase(box.Read("c/TARN/MSGS/hosted.dat"), box.Read("c/TARN/MSGS/hosted.bin")).size(), 1u);

  // P1.NET went to network1 (the stub left it), LO.NET to network2 as local.net.
  auto p1 = test::ParsePackets(box.Read("p1.sent"));
  ASSERT_EQ(p1.size(), 1u);
  EXPECT_EQ(p1[0].list, (std::vector<int16_t>{12, 34}));
  EXPECT_EQ(p1[0].toSystem, 0);
  EXPECT_FALSE(box.Exists("c/NET/lo.net"));
  EXPECT_FALSE(box.Exists("c/NET/LOCAL.NET"));
  EXPECT_FALSE(box.Exists("c/NET/local.net"));
  EXPECT_EQ(box.Read("c/NET/bbsdata.idx"), std::string("\x05\x00\x01\x00\x00\x00", 6));

  std::string stats = box.Read("c/TARN/DATA/stattarn.dat");
  ASSERT_EQ(stats.size(), 76u);
  EXPECT_EQ(stats.substr(60), std::string("\x02\0\0\0\x02\0\0\0\x01\0\0\0\x01\0\0\0", 16));

  std::string log = box.Read("cwd/kelp.log");
  size_t header2 = log.find('*', 1);
  ASSERT_NE(header2, std::string::npos) << "the second run writes its own header";
  std::string first = log.substr(log.find('\n') + 1, header2 - log.find('\n') - 1);
  EXPECT_EQ(first,
            "Got BBSLIST.3\r\nSubtype 0 1\r\nSubtype 10 1\r\nSubtype 23 1\r\n"
            "Mail Received: Local 3 Sent 1 Halcyon Email Routed 0\r\n \r\n");
  EXPECT_NE(log.substr(header2).find("Mail Received: Local 0 Sent 0 Halcyon Email Routed 0\r\n \r\n"),
            std::string::npos);
}

// The closing lines go on after the totals with the posts filed in
// deadmail and the e-mail for users that USERFILE.DAT does not hold.
TEST(UnbundleE2E, ClosingLinesListDeadmailAndMailForUnknownUsers) {
  Sandbox box(test::StandardTarnSetup());
  box.Write("c/TARN/DATA/USERFILE.DAT", test::UserFileBytes(6, 'u', 5, "Jane Doe"));
  auto post = [](uint16_t minor) { return Packet(Hdr(kPost, minor, 0, 0, 99), {}, MessageText("P", "ANN #7 @99", kDate, "p")); };
  auto mail = [](int16_t user, int16_t from) {
    return Packet(Hdr(kEmail, 0, 1234, user, from), {}, MessageText("Hi", "JOE #7 @99", kDate, "m"));
  };
  box.Write("c/NET/LOCAL.NET", post(45) + mail(99, 1234) + post(10) + post(7) + post(45) + mail(5, 1234) +
                                   post(45) + mail(99, 1234) + mail(12, 77));
  auto r = box.Run({"U", "C:\\TARN"});
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string log = box.Read("cwd/kelp.log");
  EXPECT_EQ(log.substr(log.find('\n') + 1),
            "Subtype 0 4\r\nSubtype 10 1\r\n"
            "Mail Received: Local 9 Sent 0 Halcyon Email Routed 0\r\n"
            "Deadmail: subtype 45 x3, subtype 7 x1\r\n"
            "E-mail to unknown user 99 from 1234 kept for user 99 x2\r\n"
            "E-mail to unknown user 12 from 77 kept for user 12\r\n"
            " \r\n");
  auto dead = test::ParseBase(box.Read("cwd/deadmail.dat"), box.Read("cwd/deadmail.bin"));
  EXPECT_EQ(dead.size(), 4u);
}

// Under `ulimit -n 64`, mail for 100 areas is imported as without the
// limit: every message once, the bases byte for byte the same.
TEST(UnbundleE2E, MoreAreasThanTheDescriptorLimitHoldsAreImportedOnce) {
  test::TarnSetup setup;
  setup.bases = {{"EMAIL", 0, 0}};
  for (int i = 1; i <= 100; ++i) setup.bases.push_back({"A" + std::to_string(i), i, 0});
  std::string local;
  for (int round = 1; round <= 2; ++round)
    for (int i = 1; i <= 100; ++i)
      local += Packet(Hdr(kPost, static_cast<uint16_t>(i), 0, 0, 99), {},
                      MessageText("t", "ANN #7 @99", kDate, "r" + std::to_string(round) + " a" + std::to_string(i)));
  // Network data too, so that network2 and network3 run under the limit.
  local += Packet(Hdr(kBbsListFile, 3, 0, 0, 1), {}, "BBSLIST");
  std::map<std::string, std::string> bases[2];
  for (long limit : {0L, 64L}) {
    SCOPED_TRACE(limit == 0 ? "no limit" : "ulimit -n 64");
    Sandbox box(setup);
    box.Write("c/NET/bbsdata.ind", std::string("\x05\x00", 2));
    box.AddStub("network2", "rm -f \"" + box.Path("c/NET/local.net") + "\"");
    box.AddStub("network3");
    box.Write("c/NET/LOCAL.NET", local);
    box.openFileLimit = limit;
    const auto r = box.Run({"U", "C:\\TARN"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(" 200 mail received by TARN."), std::string::npos) << r.out;
    EXPECT_EQ(box.Calls(), "network2 \nnetwork3 Y\n");
    for (int i = 1; i <= 100; ++i) {
      const std::string base = "c/TARN/MSGS/a" + std::to_string(i);
      const std::string dat = box.Read(base + ".dat"), bin = box.Read(base + ".bin");
      const auto recs = test::ParseBase(dat, bin);
      ASSERT_EQ(recs.size(), 2u) << base;
      EXPECT_EQ(recs[0].body, "\nr1 a" + std::to_string(i));
      EXPECT_EQ(recs[1].body, "\nr2 a" + std::to_string(i));
      bases[limit != 0][base] = dat + bin;
    }
    EXPECT_EQ(box.Read("c/TARN/DATA/stattarn.dat").size(), 76u);
  }
  EXPECT_TRUE(bases[0] == bases[1]);
}

// network1 may deliver mail for this node into local.net just before LO.NET
// goes to network2 under that name: the mail waits beside and is imported
// by the second run, exactly once; network2 gets only what LO.NET held.
TEST(UnbundleE2E, HandOffKeepsMailThatNetwork1Delivered) {
  Sandbox box(test::StandardTarnSetup());
  box.Write("c/NET/n23.net", "12\r\n");
  box.Write("delivered", Packet(Hdr(kPost, 10, 0, 0, 77), {}, MessageText("New", "SUE #3 @77", kDate, "delivered")));
  box.AddStub("network1", "rm -f \"" + box.Path("c/NET/p1.net") + "\"; cat \"" + box.Path("delivered") + "\" >> \"" +
                              box.Path("c/NET/local.net") + "\"");
  box.AddStub("network2", "mv \"" + box.Path("c/NET/local.net") + "\" \"" + box.Path("lo.sent") + "\"");
  box.AddStub("network3");
  std::string pre = Packet(Hdr(kPrePost, 23, 1234, 0, 99), {}, MessageText("Q", "BOB #7 @99", kDate, "pre"));
  std::string list = Packet(Hdr(kBbsListFile, 3, 0, 0, 1), {}, "BBSLIST");
  box.Write("c/NET/LOCAL.NET", pre + list);

  auto r = box.Run({"U", "C:\\TARN"});
  ASSERT_EQ(r.status, 0) << r.out;
  auto general = test::ParseBase(box.Read("c/TARN/MSGS/general.dat"), box.Read("c/TARN/MSGS/general.bin"));
  ASSERT_EQ(general.size(), 1u) << r.out;
  EXPECT_EQ(general[0].body, "\ndelivered");
  auto given = test::ParsePackets(box.Read("lo.sent"));
  ASSERT_EQ(given.size(), 1u);
  EXPECT_EQ(given[0].mainType, kBbsListFile);
  EXPECT_FALSE(box.Exists("c/NET/kelpu.sav"));
}

// LOCAL.NET and local.net both there: one kelp U walks each once (the
// second by a second run), and deletes each only once walked.
TEST(UnbundleE2E, BothSpellingsOfLocalNetAreWalkedByOneRun) {
  Sandbox box(test::StandardTarnSetup());
  box.AddStub("network1");
  box.AddStub("network2");
  box.AddStub("network3");
  box.Write("c/NET/LOCAL.NET", Packet(Hdr(kPost, 10, 0, 0, 99), {}, MessageText("Upper", "ANN #7 @99", kDate, "u")));
  box.Write("c/NET/local.net", Packet(Hdr(kPost, 10, 0, 0, 99), {}, MessageText("Lower", "ANN #7 @99", kDate, "l")));
  auto r = box.Run({"U", "C:\\TARN"});
  ASSERT_EQ(r.status, 0) << r.out;
  auto general = test::ParseBase(box.Read("c/TARN/MSGS/general.dat"), box.Read("c/TARN/MSGS/general.bin"));
  ASSERT_EQ(general.size(), 2u) << r.out;
  EXPECT_EQ(general[0].body, "\nu") << "the exact spelling first";
  EXPECT_EQ(general[1].body, "\nl");
  EXPECT_FALSE(box.Exists("c/NET/LOCAL.NET"));
  EXPECT_FALSE(box.Exists("c/NET/local.net"));
}

// The hand-off's second run is part of the run: when it stops with a fatal
// error or leaves work undone, the status says so, not 0. network3 hands
// the second run a local.net and breaks what that run needs.
TEST(UnbundleE2E, SecondRunsStatusIsTheRunsStatus) {
  const std::string subs = Packet(Hdr(kSubsFile, 1, 0, 0, 1), {}, "subs");  // passed on
  const std::string email = Packet(Hdr(kEmail, 0, 1234, 1, 99), {}, MessageText("Hi", "JOE #7 @99", kDate, "b"));
  const struct {
    const char* why;
    std::string delivered;
    std::string breakage;  // shell, run by network3
    int status;
  } cases[] = {
      {"the second run stops with a fatal error", email, "mv c/TARN/MSGS c/TARN/MSGS.gone", 1},
      {"the second run finds no network2", subs, "rm bin/network2", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    Sandbox box(test::StandardTarnSetup());
    box.Write("c/NET/bbsdata.idx", "123456");
    box.Write("delivered", c.delivered);
    box.AddStub("network2", "rm -f \"" + box.Path("c/NET/local.net") + "\"");
    box.AddStub("network3", "[ -f \"" + box.Path("done") + "\" ] && exit 0; touch \"" + box.Path("done") + "\"; cd \"" +
                                box.root() + "\" && " + c.breakage + " && cp delivered c/NET/local.net");
    box.Write("c/NET/LOCAL.NET", subs);
    auto r = box.Run({"U", "C:\\TARN"});
    EXPECT_EQ(box.Read("cwd/kelp.log").find('*', 1) != std::string::npos, true) << "a second run ran";
    EXPECT_EQ(r.status, c.status) << r.out << r.err << box.Read("cwd/kelp.log");
  }
}

TEST(UnbundleE2E, HandOffChainIsBounded) {
  Sandbox box(test::StandardTarnSetup());
  box.Write("c/NET/bbsdata.idx", "123456");
  box.AddStub("network2");  // leaves the packets in local.net every time
  box.AddStub("network3");
  box.Write("c/NET/LOCAL.NET", Packet(Hdr(kSubsFile, 1, 0, 0, 1), {}, "subs"));
  auto r = box.Run({"U", "C:\\TARN"});
  EXPECT_EQ(r.status, 0);
  std::string calls = box.Calls();
  size_t rounds = 0;
  for (size_t at = 0; (at = calls.find("network2", at)) != std::string::npos; ++at) ++rounds;
  EXPECT_EQ(rounds, 10u);
  std::string log = box.Read("cwd/kelp.log");
  EXPECT_NE(log.find("Hand-off stopped after 10 rounds\r\n"), std::string::npos);
  EXPECT_EQ(box.Read("c/NET/local.net"), Packet(Hdr(kSubsFile, 1, 0, 0, 1), {}, "subs")) << "nothing lost";
}

// A LOCAL.NET of many read windows, through the real binary: packets of
// every size lie across the windows' edges, one is larger than a window,
// and posts, pre-posts and passed-on packets take turns, so that batches
// end at the windows (or, with KELP_BATCH, inside them). Every message arrives once, whole
// and in order, and every passed-on and redistributed packet is whole.
TEST(UnbundleE2E, LocalNetOfManyWindowsArrivesWholeAndInOrder) {
  std::string local;
  std::map<std::string, std::vector<std::string>> bodies;  // by base, in walk order
  size_t passed = 0;
  for (int i = 0; local.size() < 4 * kLocalWindow + (size_t{1} << 20); ++i) {
    const size_t size = i == 700 ? kLocalWindow + (size_t{2} << 20) : (i % 97 == 0 ? 30000 + i : 200 + (i * 7919) % 14000);
    std::string body(size, static_cast<char>('a' + i % 26));
    body.replace(0, std::to_string(i).size(), std::to_string(i));
    if (i % 11 == 5) {
      local += Packet(Hdr(kSubsFile, static_cast<uint16_t>(i), 0, 0, 1), {}, body);
      ++passed;
      continue;
    }
    const bool hosted = i % 4 == 3;
    local += Packet(Hdr(hosted ? kPrePost : kPost, hosted ? 23 : 10, 0, 0, 99), {},
                    MessageText("t" + std::to_string(i), "ANN #7 @99", kDate, body));
    bodies[hosted ? "hosted" : "general"].push_back("\n" + body);
  }
  for (const char* batch : {"", "37"}) {
    SCOPED_TRACE(std::string("KELP_BATCH=") + batch);
    Sandbox box(test::StandardTarnSetup());
    box.Write("c/NET/n23.net", "12\r\n34\r\n");
    box.AddStub("network1", "mv \"" + box.Path("c/NET/p1.net") + "\" \"" + box.Path("p1.sent") + "\"");
    box.AddStub("network2", "mv \"" + box.Path("c/NET/local.net") + "\" \"" + box.Path("lo.sent") + "\"");
    box.AddStub("network3");
    box.Write("c/NET/LOCAL.NET", local);

    auto r = box.Run({"U", "C:\\TARN"}, {{"KELP_BATCH", batch}});
    ASSERT_EQ(r.status, 0) << r.out.substr(0, 2000);
    for (const auto& [base, expected] : bodies) {
      SCOPED_TRACE(base);
      auto got = test::ParseBase(box.Read("c/TARN/MSGS/" + base + ".dat"), box.Read("c/TARN/MSGS/" + base + ".bin"));
      ASSERT_EQ(got.size(), expected.size());
      for (size_t i = 0; i < got.size(); ++i) {
        if (!got[i].bodyInside || got[i].body != expected[i]) {
          ADD_FAILURE() << "message " << i << " differs (" << got[i].body.size() << " bytes, expected "
                        << expected[i].size() << ")";
          break;
        }
      }
    }
    bool clean = false;
    EXPECT_EQ(test::ParsePackets(box.Read("lo.sent"), &clean).size(), passed);
    EXPECT_TRUE(clean);
    EXPECT_EQ(test::ParsePackets(box.Read("p1.sent"), &clean).size(), bodies["hosted"].size());
    EXPECT_TRUE(clean);
    const size_t imported = bodies["general"].size() + bodies["hosted"].size();
    EXPECT_NE(r.out.find(" " + std::to_string(imported) + " mail received by TARN.\n"), std::string::npos);
  }
}

// A post far larger than the walk's window arrives whole, every block in
// its place. (What it costs in memory is measured by the benchmarks.)
TEST(UnbundleE2E, HugePostArrivesWhole) {
  constexpr size_t kBlock = size_t{1} << 20;
  constexpr size_t kBlocks = 600;
  // Block b of the body: its number, then a letter of its own.
  auto block = [&](size_t b) {
    std::string s(kBlock, static_cast<char>('a' + b % 26));
    s.replace(0, std::to_string(b).size(), std::to_string(b));
    return s;
  };
  Sandbox box(test::StandardTarnSetup());
  box.AddStub("network1");
  box.AddStub("network2");
  box.AddStub("network3");
  const std::string head = MessageText("huge", "ANN #7 @99", kDate, "");
  {
    std::ofstream out(box.Path("c/NET/LOCAL.NET"), std::ios::binary);
    out << Packet(Hdr(kPost, 10, 0, 0, 99), {}, MessageText("before", "ANN #7 @99", kDate, "small"));
    std::string packet = Packet(Hdr(kPost, 10, 0, 0, 99), {}, head);
    const uint32_t textLength = static_cast<uint32_t>(head.size() + kBlocks * kBlock);
    for (int i = 0; i < 4; ++i) packet[18 + i] = static_cast<char>(textLength >> (8 * i));
    out << packet;
    for (size_t b = 0; b < kBlocks; ++b) out << block(b);
    out << Packet(Hdr(kPost, 10, 0, 0, 99), {}, MessageText("after", "ANN #7 @99", kDate, "small"));
  }
  auto r = box.Run({"U", "C:\\TARN"});
  ASSERT_EQ(r.status, 0) << r.out.substr(0, 2000);
  EXPECT_NE(r.out.find(" 3 mail received by TARN."), std::string::npos);
  auto records = test::ParseBase(box.Read("c/TARN/MSGS/general.dat"), "");
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[1].rec.title.substr(0, 5), std::string("huge\0", 5));
  EXPECT_EQ(records[1].rec.textLen, static_cast<int32_t>(1 + kBlocks * kBlock)) << "the LF after the date line, then the body";
  std::ifstream bin(box.Path("c/TARN/MSGS/general.bin"), std::ios::binary);
  bin.seekg(records[1].rec.textPos);  // past the LF
  std::string got(kBlock, '\0');
  for (size_t b = 0; b < kBlocks; ++b) {
    bin.read(got.data(), static_cast<std::streamsize>(got.size()));
    if (got != block(b)) {
      ADD_FAILURE() << "block " << b << " of the body differs";
      break;
    }
  }
  auto last = test::ParseBase(box.Read("c/TARN/MSGS/general.dat"), "").back();
  EXPECT_EQ(last.rec.title.substr(0, 6), std::string("after\0", 6));
  EXPECT_FALSE(box.Exists("c/NET/LOCAL.NET"));
}

}  // namespace
}  // namespace kelp
