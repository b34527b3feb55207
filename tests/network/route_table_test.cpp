// The route table: WWIV 5's reading of the node lists and its route search,
// checked on hand-made nets and against WWIV's own network3.
#include "network/route_table.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "formats/bytes.h"
#include "support/wwiv_node.h"

namespace kelp {
namespace {

// Both parsers get nullptr for the list of skipped lines, so a line dropped from either text goes
// unreported and shows only in the routes.
std::vector<Route> RoutesOf(const std::string& bbslist, const std::string& connect, uint16_t our) {
  return ComputeRoutes(ParseBbsList(bbslist, nullptr), ParseConnect(connect, nullptr), our);
}

// The result points into `routes`, so callers keep the vector in a named variable while they use
// it.
const Route& RouteTo(const std::vector<Route>& routes, uint16_t node) {
  for (const Route& r : routes)
    if (r.node == node) return r;
  // Static because a reference to it is returned. The failure is not fatal, so the caller still
  // has a record to compare.
  static const Route none;
  ADD_FAILURE() << "no record for @" << node;
  return none;
}

std::string Listed(std::initializer_list<int> nodes) {
  std::string s = "~1700000000\r\n";
  for (int n : nodes) s += "@" + std::to_string(n) + " *555-1212 #33600 | \"Node " + std::to_string(n) + "\"\r\n";
  return s;
}

TEST(RouteSearch, FollowsWwivRules) {
  struct Case {
    const char* why;
    std::string connect;
    uint16_t to;
    uint16_t forsys;
    int16_t hops;
    float cost;
  };
  // Nodes 3 and 20 each reach @4 at cost 1, so only @1's own links can tell the two ways apart.
  const std::string both = "@3 1=1 4=1\n@20 1=1 4=1\n@4 3=1 20=1\n";
  // `forsys` is the neighbour a route leaves by. In the second case both ways total 2 (0+2 by @20,
  // 1+1 by @3), and @20 wins with 0 spent before the last link. In the third, 0.50+1.9 counts as
  // 0+1 and 1.90+0.99 as 1+0, so the total is 1. In the fourth, 1-9-8-7-60 takes four hops
  // although 1-50-60 would take two.
  const Case cases[] = {
      {"equal costs: the lower node number wins", "@1 20=1 3=1\n" + both, 4, 3, 2, 2},
      {"equal totals: the lower cost so far wins", "@1 20=0 3=1\n@3 4=1\n@20 4=2\n@4 3=1\n", 4, 20, 2, 2},
      {"only the integer part of a cost counts", "@1 2=0.50 3=1.90\n@2 4=1.9\n@3 4=0.99\n@4 1=1\n", 4, 2, 2, 1},
      {"zero costs go deep along low numbers", "@1 9=0 50=0\n@9 8=0\n@8 7=0\n@7 60=0\n@50 60=0\n@60 1=0\n", 60, 9,
       4, 0},
      {"a direct link", "@1 2=3\n@2 1=3\n", 2, 2, 1, 3},
      {"a one-way link works its own way only", "@1 2=1\n@2 3=1\n@3 4=1\n@4 1=1\n", 4, 2, 3, 3},
      {"reached but without links of its own", "@1 5=1\n", 5, kNoRoute, kNoRouteHops, kNoRouteCost},
      {"a node's first line wins", "@1 2=1 3=5\n@1 3=1\n@2 3=1\n@3 1=1\n@2 1=1\n", 3, 2, 2, 2},
      {"a line with a bad item counts for nothing", "@1 2=1 3\n@2 1=1\n", 2, kNoRoute, kNoRouteHops, kNoRouteCost},
      {"blanks and tabs between items", "@1\t 2=1   3=1\t\n@2 1=1\n@3 1=1\n", 3, 3, 1, 1},
      {"our own node without links: nothing is reachable", "@2 1=1\n", 2, kNoRoute, kNoRouteHops, kNoRouteCost},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Each destination in the cases must be listed here, since a node outside bbslist.net gets no
    // record at all.
    const std::vector<Route> routes = RoutesOf(Listed({1, 2, 3, 4, 5, 7, 8, 9, 20, 50, 60}), c.connect, 1);
    const Route& r = RouteTo(routes, c.to);
    EXPECT_EQ(r.forsys, c.forsys);
    EXPECT_EQ(r.hops, c.hops);
    // Exact comparison of floats works because the costs are sums of small whole numbers.
    EXPECT_EQ(r.cost, c.cost);
  }
}

TEST(RouteSearch, OurNodeRoutesToItself) {
  const std::vector<Route> routes = RoutesOf(Listed({1, 2}), "@1 2=1\n@2 1=1\n", 1);
  EXPECT_EQ(RouteTo(routes, 1).forsys, 1);
  EXPECT_EQ(RouteTo(routes, 1).hops, 0);
  EXPECT_EQ(RouteTo(routes, 1).cost, 0.0f);
}

TEST(RouteSearch, OnlyListedNodesGetARecord) {
  // @3 carries traffic but is in no bbslist.net line.
  const std::vector<Route> routes = RoutesOf(Listed({1, 4}), "@1 3=1\n@3 4=1\n@4 3=1\n", 1);
  // Fatal, because routes[1] is read next. @3 has no record of its own but still appears as the
  // next hop of @4.
  ASSERT_EQ(routes.size(), 2u);
  EXPECT_EQ(routes[1].node, 4);
  EXPECT_EQ(routes[1].forsys, 3);
}

TEST(BbsList, FieldsAndFlags) {
  std::vector<SkippedLine> skipped;
  // Five lines give three nodes: 1, 7 and 8. The first holds its fields apart with runs of blanks,
  // and the last repeats a number already taken.
  const auto nodes = ParseBbsList(
      "~1539912674\r\n"
      "  @1  &       *410-838-INET-EXTRA #33600      &|!      [ 42 ]  \"Weather-Station of a very long name indeed\"\r\n"
      "@6 #2400 @7 \"six-seven\" [-5]\r\n"
      "@8 \"n\" %^~$\\<>!/?_+= #70000\r\n"
      "@1 \"second line for @1\"\r\n",
      &skipped);
  // Neither the ~ line nor the repeated @1 is reported: a duplicate is ignored silently, not
  // skipped with a reason.
  EXPECT_TRUE(skipped.empty());
  ASSERT_EQ(nodes.size(), 3u);
  const ListedNode& one = nodes.at(1);
  // Cut to 12 characters, which with a closing NUL fill the 13 bytes between offsets 2 and 15 of a
  // node record.
  EXPECT_EQ(one.phone, "410-838-INET");
  EXPECT_EQ(one.speed, 33600);
  // Three different characters, & | and !, set three bits; the second & changes nothing.
  EXPECT_EQ(one.flags, 0x0824);
  EXPECT_EQ(one.registration, 42);
  // The name is cut after 39 characters.
  EXPECT_EQ(one.name, "Weather-Station of a very long name ind");
  EXPECT_EQ(nodes.count(6), 0u) << "a second @ replaces the number";
  EXPECT_EQ(nodes.at(7).registration, -5);
  // Thirteen characters set thirteen bits. The one shared with @1 is 0x0020, from the ! on both
  // lines.
  EXPECT_EQ(nodes.at(8).flags, 0x77FB);
  // 70000 does not fit in 16 bits and is held at the maximum instead of wrapping to 4464.
  EXPECT_EQ(nodes.at(8).speed, 65535);
}

TEST(BbsList, LinesWwivStopsOnAreSkipped) {
  struct Case {
    const char* line;
    const char* why;
  };
  // The last case reports 65535 for @70000, because the number is limited to 16 bits before it is
  // checked.
  const Case cases[] = {
      {"@4 #300 *555-1212", "the line ends after the phone"},
      {"@5 *555-1212 \"no end", "the name has no closing quote"},
      {"@3 *555-1212 [12 \"open\"", "the registration number has no closing bracket"},
      {"@0 *555-1212 \"zero\"", "node 0 is no node number"},
      {"@65535 *555-1212 \"top\"", "node 65535 is no node number"},
      {"@70000 *555-1212 \"above\"", "node 65535 is no node number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::vector<SkippedLine> skipped;
    const auto nodes = ParseBbsList(std::string("@2 \"two\"\r\n") + c.line + "\r\n", &skipped);
    EXPECT_EQ(nodes.size(), 1u);
    ASSERT_EQ(skipped.size(), 1u);
    EXPECT_EQ(skipped[0].line, 2);
    EXPECT_EQ(skipped[0].why, c.why);
  }
}

TEST(Connect, LongLineIsReadInPieces) {
  // WWIV reads 4095 bytes at a time: the links past the cut are lost.
  std::string line = "@1";
  for (int n = 2; line.size() < 5000; ++n) line += " " + std::to_string(n) + "=1";
  const auto links = ParseConnect(line + "\n", nullptr);
  ASSERT_EQ(links.count(1), 1u);
  EXPECT_LT(links.at(1).to.size(), 1000u);
  EXPECT_GT(links.at(1).to.size(), 500u);
}

TEST(Connect, LinksToNodeZeroAreDropped) {
  // Today's WWIVnet file begins so.
  const auto links = ParseConnect("@1=0.0 2=0.0\n", nullptr);
  ASSERT_EQ(links.at(1).to.size(), 1u);
  EXPECT_EQ(links.at(1).to[0].first, 2);
}

TEST(RouteTable, EncodesTheFourFiles) {
  // @2 comes first in the text, yet its record is the second one below: the tables run in order of
  // node number.
  const auto nodes = ParseBbsList("@2 *555-0002 #9600 $ [7] \"Two\"\n@1 \"One\"\n@3 \"Three\"\n", nullptr);
  const auto links = ParseConnect("@1 2=2.5\n@2 1=1\n", nullptr);
  const RouteTableFiles f = EncodeRouteTable(nodes, ComputeRoutes(nodes, links, 1));
  ASSERT_EQ(f.net.size(), 3 * kNodeRecordSize);
  const auto* r2 = reinterpret_cast<const uint8_t*>(f.net.data() + kNodeRecordSize);
  // Offsets in a record: number at 0, phone at 2, name at 15, speed at 56, flags at 58, next hop
  // at 60, hops at 62, cost at 64.
  EXPECT_EQ(GetU16(r2), 2);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r2 + 2)), "555-0002");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r2 + 15)), "Two");
  EXPECT_EQ(GetU16(r2 + 56), 9600);
  EXPECT_EQ(GetU16(r2 + 58), 1);
  EXPECT_EQ(GetU16(r2 + 60), 2);
  EXPECT_EQ(GetI16(r2 + 62), 1);
  // The link cost 2.5 is stored as 2.0, its integer part.
  EXPECT_EQ(GetU32(r2 + 64), 0x40000000u) << "2.0f";
  // Entry i of each smaller table belongs to record i of bbsdata.net. Here @3, which has no route,
  // has 0 in place of its number. The explicit lengths keep the NUL bytes in the strings.
  EXPECT_EQ(f.ind, std::string("\1\0\2\0\0\0", 6));
  EXPECT_EQ(f.rou, std::string("\1\0\2\0\xFF\xFF", 6));
  // Four bytes a node, low byte first: only @2 has a registration number, 7.
  EXPECT_EQ(f.reg, std::string("\0\0\0\0\7\0\0\0\0\0\0\0", 12));
  // An unreachable node stays in the map with kNoRoute; it is not left out.
  EXPECT_EQ(DecodeNextHops(f.net), (std::map<uint16_t, uint16_t>{{1, 1}, {2, 2}, {3, kNoRoute}}));
}

// Against WWIV's own network3, run on the same inputs.
class RouteTableAgainstWwiv : public ::testing::Test {
 protected:
  // A skip or a fatal failure here keeps the test body from running, so the tests can use node_
  // without checking it.
  void SetUp() override {
    if (!test::HaveWwiv()) GTEST_SKIP() << "WWIV's network programs are not in " << test::WwivDir() << "; skipped";
    node_ = std::make_unique<test::WwivNode>(2345);
    ASSERT_TRUE(node_->ok()) << node_->error();
  }

  // Runs network3 as `our` on the two files and compares its four tables
  // with ours.
  void Compare(const std::string& bbslist, const std::string& connect, uint16_t our) {
    node_->SetNode(our);
    // Tables of an earlier Compare must go first, or a network3 that wrote nothing would be judged
    // by old output.
    for (const char* f : {"bbsdata.net", "bbsdata.ind", "bbsdata.rou", "bbsdata.reg"}) node_->Remove(f);
    node_->Write("bbslist.net", bbslist);
    node_->Write("connect.net", connect);
    const test::ShellRun ran = node_->Program("network3");
    // A fatal failure leaves only Compare; the calling test goes on with its next net.
    ASSERT_EQ(ran.status, 0) << ran.out;
    const auto nodes = ParseBbsList(bbslist, nullptr);
    const RouteTableFiles ours = EncodeRouteTable(nodes, ComputeRoutes(nodes, ParseConnect(connect, nullptr), our));
    EXPECT_EQ(ours.net, node_->Read("bbsdata.net"));
    EXPECT_EQ(ours.ind, node_->Read("bbsdata.ind"));
    EXPECT_EQ(ours.rou, node_->Read("bbsdata.rou"));
    EXPECT_EQ(ours.reg, node_->Read("bbsdata.reg"));
  }

  // Binary mode keeps CR LF and table bytes as they are. A file that cannot be opened gives an
  // empty string.
  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::unique_ptr<test::WwivNode> node_;
};

TEST_F(RouteTableAgainstWwiv, GeneratedNets) {
  struct Net {
    int size, seed;
  };
  for (const Net& n : {Net{20, 7}, Net{200, 22}, Net{2000, 33}}) {
    SCOPED_TRACE(n.size);
    const std::string dir = node_->bbsDir() + "/gen" + std::to_string(n.size);
    std::filesystem::create_directories(dir);
    const test::ShellRun gen = test::Shell("python3 " + test::Quoted(test::WwivDir() + "/../netprogs/gen_net.py") + " " +
                                           std::to_string(n.size) + " " + std::to_string(n.seed) + " " + test::Quoted(dir));
    ASSERT_EQ(gen.status, 0) << gen.out;
    const std::string bbslist = ReadFile(dir + "/bbslist.net");
    const std::string connect = ReadFile(dir + "/connect.net");
    // The generator prints the number of the node to compute for; stoi throws if its output does
    // not begin with a number.
    const auto our = static_cast<uint16_t>(std::stoi(gen.out));
    Compare(bbslist, connect, our);
    // Every cost 0.00: the deepest ties.
    std::string zero = connect;
    // Overwriting the one digit after = is enough: 1.25 becomes 0.25, which counts as 0. The
    // length stays the same, so `at` remains valid.
    for (size_t at = zero.find('='); at != std::string::npos; at = zero.find('=', at + 1))
      zero.replace(at + 1, 1, "0");
    Compare(bbslist, zero, our);
  }
}

TEST_F(RouteTableAgainstWwiv, Example20) {
  const std::string dir = test::WwivDir() + "/../netprogs/example20/";
  Compare(ReadFile(dir + "bbslist.net"), ReadFile(dir + "connect.net"), 10612);
  // Beyond the live run, our table must also match the bbsdata.net stored beside the inputs.
  const auto nodes = ParseBbsList(ReadFile(dir + "bbslist.net"), nullptr);
  const RouteTableFiles ours =
      EncodeRouteTable(nodes, ComputeRoutes(nodes, ParseConnect(ReadFile(dir + "connect.net"), nullptr), 10612));
  EXPECT_EQ(ours.net, ReadFile(dir + "bbsdata.net"));
}

TEST_F(RouteTableAgainstWwiv, OddLines) {
  // Lines WWIV reads in its own way; each net is computed by both.
  const std::string bbslist =
      "@1 *555-0001 # 2400 \"One\" [12]\r\n"
      "@2 *555-0002 #2400x \"Two\"\r\n"
      "@3 \"Three\" *555-0003 [ +9 ] |\r\n"
      "@4 @ 5 \"Four or five\"\r\n"
      "@6\r\n"
      "@7 *12345678901234567890 \"Seven\"\r\n";
  // Costs with two dots, no leading digit, a leading zero or more than 32 bits, a node linked
  // twice on one line, and a blank at the end.
  const std::string connect =
      "@1 2=1.2.3 3=.5 4=07 7=2\r\n"
      "@2 1=1 3=4 3=1\r\n"
      "@3 1=0 2=9999999999\r\n"
      "@5 1=1 6=1\r\n"
      "@6 5=1\r\n"
      "@7 6=3 1=1 \r\n";
  Compare(bbslist, connect, 1);
  // Seen from @2, its doubled link to @3 is a first hop and no longer a link further on.
  Compare(bbslist, connect, 2);
}

}  // namespace
}  // namespace kelp
