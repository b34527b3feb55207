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
  test::TarnSpec spec;
  spec.bases = {{"EMAIL", 0, 0}, {"GENERAL", 10, 0}, {"general", 11, 0}};
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    Sandbox box(spec);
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

}  // namespace
}  // namespace kelp
