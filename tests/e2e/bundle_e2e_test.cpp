// kelp B end to end: the real binary, whose batches land behind P0.CHK one
// after another.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "support/packets.h"
#include "support/sandbox.h"

namespace kelp {
namespace {

using test::Sandbox;

// Two areas of the table that name one base (in letters of either case):
// the second scans the base only once the first one's marks have landed,
// so no message goes out twice.
TEST(BundleE2E, AreasNamingOneBaseSendEachMessageOnce) {
  test::TarnSetup setup;
  setup.bases = {{"EMAIL", 0, 0}, {"GENERAL", 10, 0}, {"general", 11, 0}};
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    Sandbox box(setup);
    box.Write("c/NET/n10.net", "5\r\n");
    box.Write("c/NET/n11.net", "6\r\n");
    box.AddStub("network1", "mv \"" + box.Path("c/NET/p0.net") + "\" \"" + box.Path("p0.sent") + "\"");
    std::string dat, bin;
    const int kMessages = 3000;
    for (int i = 0; i < kMessages; ++i) {
      MessageRecord r;
      r.authorUser = 1;
      r.originSystem = 1;
      r.title = test::Field("b" + std::to_string(i), 64);
      test::AppendMessage(dat, bin, r, std::string(3500, 'y'));
    }
    box.Write("c/TARN/MSGS/general.dat", dat);
    box.Write("c/TARN/MSGS/general.bin", bin);
    auto r = box.Run({"B", "C:\\TARN"});
    ASSERT_EQ(r.status, 0) << r.out;
    bool clean = false;
    std::map<std::string, int> sent;
    for (const auto& p : test::ParsePackets(box.Read("p0.sent"), &clean)) {
      EXPECT_EQ(p.minorType, 10) << "the first area sends them all";
      ++sent[p.text.substr(0, p.text.find('\0'))];
    }
    EXPECT_TRUE(clean);
    ASSERT_EQ(sent.size(), static_cast<size_t>(kMessages));
    for (const auto& [title, n] : sent) EXPECT_EQ(n, 1) << title;
  }
}

// With today's WWIV types the binary writes posts as new posts of the
// area's tag, dated one after another however fast they go, and e-mail to
// a name as e-mail by name.
TEST(BundleE2E, Wwiv5TypesGoOutAsNewPostsAndMailByName) {
  test::TarnSetup setup;
  setup.bases = {{"EMAIL", 0, 0}, {"GENERAL", 10, 0}};
  Sandbox box(setup);
  box.Write("c/NET/KELPTAGS.NET", "10 GTALK\r\n");
  box.Write("c/NET/NGTALK.NET", "5\r\n1234\r\n5\r\n");
  box.AddStub("network1", "mv \"" + box.Path("c/NET/p0.net") + "\" \"" + box.Path("p0.sent") + "\"");
  std::string dat, bin, edat, ebin;
  MessageRecord r;
  r.authorUser = 1;
  r.originSystem = 1;
  r.title = test::Field("Same", 64);
  for (int i = 0; i < 50; ++i) test::AppendMessage(dat, bin, r, "post " + std::to_string(i));
  r.destSystem = 10006;
  r.addresseeName = test::Field("Jane Doe", 16);
  test::AppendMessage(edat, ebin, r, "by name");
  box.Write("c/TARN/MSGS/general.dat", dat);
  box.Write("c/TARN/MSGS/general.bin", bin);
  box.Write("c/TARN/MSGS/email.dat", edat);
  box.Write("c/TARN/MSGS/email.bin", ebin);
  auto run = box.Run({"B", "C:\\TARN"}, {{"KELP_WWIV5", "1"}});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("Running WWIVnet Mode @1234 C:\\NET\\ (WWIV 5 types)"), std::string::npos) << run.out;
  bool clean = false;
  const auto sent = test::ParsePackets(box.Read("p0.sent"), &clean);
  EXPECT_TRUE(clean);
  ASSERT_EQ(sent.size(), 51u);
  EXPECT_EQ(sent[0].mainType, kEmailByName);
  EXPECT_EQ(sent[0].toSystem, 6);
  EXPECT_EQ(sent[0].toUser, 0);
  EXPECT_EQ(sent[0].text.substr(0, 14), std::string("Jane Doe\0Same\0", 14));
  for (size_t i = 1; i < sent.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(sent[i].mainType, kNewPost);
    EXPECT_EQ(sent[i].minorType, 0);
    EXPECT_EQ(sent[i].list, std::vector<int16_t>{5});
    EXPECT_EQ(sent[i].text.substr(0, 11), std::string("GTALK\0Same\0", 11));
    if (i > 1) {
      EXPECT_GT(sent[i].date, sent[i - 1].date);
    }
  }
}

}  // namespace
}  // namespace kelp
