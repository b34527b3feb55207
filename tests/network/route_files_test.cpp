// The routing step: packets routed as WWIV's network1 routes them (checked
// against the real one), input files claimed and deleted behind the
// checkpoint so that a stop anywhere routes nothing twice and loses
// nothing.
#include "network/route_files.h"

#include <gtest/gtest.h>

#include <regex>

#include "network/route_table.h"
#include "network/routing.h"
#include "platform/faulty_dos.h"
#include "platform/memory_dos.h"
#include "run/net_files.h"
#include "support/kill_at.h"
#include "support/packets.h"
#include "support/wwiv_node.h"

namespace kelp {
namespace {

using test::Hdr;
using test::Packet;
using namespace std::string_literals;

// new-node's test net as @1234 sees it: @100 and @200 direct, @300 and
// @301 via 100, @201 via 200, @999 unreachable.
std::string TestNetTable() {
  // @999 is in the list but has no line among the links below, which makes it a known node without
  // a route. @555, used by the tests, is in neither.
  const auto nodes = ParseBbsList(
      "@1234 \"a\"\n@100 \"b\"\n@200 \"c\"\n@201 \"d\"\n@300 \"e\"\n@301 \"f\"\n@999 \"g\"\n", nullptr);
  const auto links = ParseConnect(
      "@1234 100=1 200=1\n@100 1234=1 300=1 301=1\n@200 1234=1 201=1\n@201 200=1\n@300 100=1\n@301 100=1\n", nullptr);
  return EncodeRouteTable(nodes, ComputeRoutes(nodes, links, 1234)).net;
}

// The date is fixed, so packets built for two runs are the same byte for byte.
NetHeader To(uint16_t mainType, int16_t toSystem, uint16_t fromSystem = 1234) {
  NetHeader h = Hdr(mainType, 0, toSystem, 1, static_cast<int16_t>(fromSystem), 1);
  h.date = 1778290567;
  return h;
}

// Text for type 26, which carries one field more than mail: the sub's name comes before title,
// sender and date.
std::string Post(const std::string& body) { return "ALPHA\0Title\0Sender #1 @1234\r\nSat May  9 01:36:07 2026\r\n"s + body; }

// The packets of WWIV's own run of network1 on its test net, and more.
std::vector<std::pair<std::string, std::string>> InputFiles() {
  std::string p0;
  p0 += Packet(To(2, 300), {}, "Title\0Sender\r\nDate\r\nBody\r\n"s);
  p0 += Packet(To(2, 201), {}, "Title\0Sender\r\nDate\r\nBody\r\n"s);
  p0 += Packet(To(2, 100), {}, "Title\0Sender\r\nDate\r\nBody\r\n"s);
  // One list that needs every kind of outcome: 300 and 301 share the hop @100, 201 goes by @200,
  // 1234 is here, and 999 and 555 have no route.
  p0 += Packet(To(26, 0), {300, 301, 201, 999, 1234, 555}, Post("to many"));
  p0 += Packet(To(26, 1234), {100, 200}, Post("to us, with a list"));
  p0 += Packet(To(26, 0), {}, Post("local, no list"));
  p0 += Packet(To(2, 555), {}, "Unknown\0S\r\nD\r\nB"s);
  p0 += Packet(To(2, 999), {}, "Unreachable\0S\r\nD\r\nB"s);
  p0 += Packet(To(65535, 300), {}, "deleted");
  p0 += Packet(To(2, 301, 4321), {}, "From unknown\0S\r\nD\r\nB"s);
  p0 += Packet(To(15, 300), {}, "an SSM");
  // Both a destination in the header and a list are set, so the run against network1 also settles
  // how the two combine.
  p0 += Packet(To(26, 300), {201, 301}, Post("tosys and a list"));
  NetHeader info = To(1, 1234);
  info.minorType = 1;
  p0 += Packet(info, {}, "@1 \"x\"\r\n");
  p0 += Packet(To(26, 0), {300, 0}, Post("list with node 0"));
  p0 += Packet(To(26, 0), {301, 300, 300, 201, 1234, 1234}, Post("repeats"));
  std::string p1;
  // These texts probe where the routing line goes: an overlong first field, separators mixed from
  // NUL, CR and LF, too few fields, more fields than needed, and no text at all.
  p1 += Packet(To(3, 300), {}, std::string(100, 'T') + "\r\nS\r\nD\r\nlong first field");
  p1 += Packet(To(4, 300), {}, "a\r\n\r\n\0b\rc\nd\ne"s);
  p1 += Packet(To(5, 300), {}, "few\0fields"s);
  p1 += Packet(To(7, 300), {}, "a\0b\0c\0d\0e"s);
  // The fields before the body take 8 bytes, so the text is exactly 32724 bytes long here and
  // 32725 in the next packet.
  p1 += Packet(To(2, 300), {}, "T\0S\r\nD\r\n"s + std::string(32724 - 8, 'x'));
  p1 += Packet(To(2, 300), {}, "T\0S\r\nD\r\n"s + std::string(32725 - 8, 'x'));
  p1 += Packet(To(2, 201), {}, "");
  std::string cut = Packet(To(2, 300), {}, "T\0S\r\nD\r\n0123456789"s);
  // The header still promises the full text, but the file ends four bytes before it does.
  cut.resize(cut.size() - 4);
  // Names in upper case and with dashes are inputs as well, so the search for packet files has to
  // accept both.
  return {{"p0.net", p0}, {"P1.NET", p1}, {"pcut.net", cut}, {"p1-0-0.net", Packet(To(26, 0), {301, 201}, Post("x"))}};
}

// Our routing line's time blanked, so that two runs compare.
std::string WithoutTimes(const std::string& bytes) {
  // The literal is split after \x04 because a hex escape takes in all hex digits that follow, and
  // the 0 of 0R would become part of it.
  static const std::regex stamp("\x04" "0R 53 - [0-9/]{8} [0-9:]{8} WWIVnet ->1234\r\n");
  return std::regex_replace(bytes, stamp, "\x04" "0R 53 - MM/DD/YY HH:MM:SS WWIVnet ->1234\r\n");
}

// Tests call the routing step directly on a small disk that already has its route table, with the
// log empty and its header marked as written so that whole logs can be compared.
class Routing : public ::testing::Test {
 protected:
  Routing() : run(dos) {
    dos.AddDir("/net");
    run.host.netDir = "/net\\";
    run.host.netNode = 1234;
    run.logHeaderWritten = true;
    dos.SetFile("/net/bbsdata.net", TestNetTable());
    dos.SetFile("KELP.LOG", "");
  }
  std::string Log() const { return *dos.GetFile("KELP.LOG"); }
  // A missing file reads as one without packets. The clean flag fails the test when the bytes do
  // not divide into whole packets, so a torn write is not taken for a shorter file.
  std::vector<test::ParsedPacket> In(const std::string& name) const {
    bool clean = false;
    auto packets = test::ParsePackets(dos.GetFile("/net/" + name).value_or(""), &clean);
    EXPECT_TRUE(clean) << name;
    return packets;
  }

  MemoryDos dos;
  kelp::Run run;
};

// The list is split by next hop, and each hop gets one copy. 300 and 301 go to @100 sorted and
// without the repeat; 201 is alone on its hop, so it moves into the header and the list is empty;
// the doubled 1234 gives one local copy.
TEST_F(Routing, CopiesByNextHop) {
  dos.SetFile("/net/p0.net", Packet(To(26, 0), {301, 300, 300, 201, 1234, 1234, 999}, Post("x")) +
                                 Packet(To(2, 555), {}, "T\0S\r\nD\r\nB"s));
  ASSERT_TRUE(RouteNetDir(run));
  EXPECT_FALSE(dos.HasFile("/net/p0.net"));
  const auto s100 = In("s100.net");
  ASSERT_EQ(s100.size(), 1u);
  // A destination of 0 says that the list holds the nodes, as two of them share this copy.
  EXPECT_EQ(s100[0].toSystem, 0);
  EXPECT_EQ(s100[0].list, (std::vector<int16_t>{300, 301}));
  EXPECT_NE(s100[0].text.find("\x04" "0R 53 - "), std::string::npos);
  const auto s200 = In("s200.net");
  ASSERT_EQ(s200.size(), 1u);
  EXPECT_EQ(s200[0].toSystem, 201);
  EXPECT_TRUE(s200[0].list.empty());
  const auto local = In("local.net");
  ASSERT_EQ(local.size(), 1u);
  EXPECT_EQ(local[0].toSystem, 1234);
  const auto held = In(kNoRouteNet);
  ASSERT_EQ(held.size(), 2u);
  EXPECT_EQ(held[0].toSystem, 999);
  EXPECT_EQ(held[1].toSystem, 555);
  // The length of 9 is given because the text has a NUL after its first byte. Held packets get no
  // routing line yet, since they get one when they finally leave.
  EXPECT_EQ(held[1].text, std::string("T\0S\r\nD\r\nB", 9)) << "held without our routing line";
  EXPECT_FALSE(dos.HasFile("/net/dead.net"));
  // The count is of copies written, not packets read: two packets came in, and 1 + 1 + 1 + 2 makes
  // 5.
  EXPECT_EQ(Log(),
            "No route to @999\r\n"
            "No route to @555\r\n"
            "Routed 5 packets: 1 to @100, 1 to @200, 1 here, 2 dead\r\n");
}

// Held mail is tried again with whatever table is there at the time. Without a route it must
// return to the file once, neither lost nor doubled.
TEST_F(Routing, HeldPacketsGoOnceTheTableKnowsTheirNode) {
  dos.SetFile("/net/p0.net", Packet(To(2, 555), {}, "T\0S\r\nD\r\nB"s));
  ASSERT_TRUE(RouteNetDir(run));
  ASSERT_EQ(In(kNoRouteNet).size(), 1u);
  RouteHeldAgain(run);
  EXPECT_EQ(In(kNoRouteNet).size(), 1u) << "still no route: held again";
  // @555 appears behind @200.
  const auto nodes = ParseBbsList("@1234 \"a\"\n@200 \"c\"\n@555 \"n\"\n", nullptr);
  const auto links = ParseConnect("@1234 200=1\n@200 1234=1 555=1\n@555 200=1\n", nullptr);
  // The new table replaces the old one entirely; only its own nodes count from here on.
  dos.SetFile("/net/bbsdata.net", EncodeRouteTable(nodes, ComputeRoutes(nodes, links, 1234)).net);
  RouteHeldAgain(run);
  EXPECT_FALSE(dos.HasFile("/net/noroute.net"));
  const auto s200 = In("s200.net");
  ASSERT_EQ(s200.size(), 1u);
  EXPECT_EQ(s200[0].toSystem, 555);
  // Every routing line starts with \x04, so a second one would mean that holding the packet had
  // already added a line.
  EXPECT_EQ(std::count(s200[0].text.begin(), s200[0].text.end(), '\x04'), 1) << "our routing line once";
}

// Seven stray bytes are too few for a header. The whole packet before them is still routed, the
// rest is moved to kelpbad.net, and the input can then be deleted.
TEST_F(Routing, HeaderCutShortIsSetAside) {
  const std::string good = Packet(To(2, 300), {}, "T\0S\r\nD\r\nB"s);
  dos.SetFile("/net/pgarb.net", good + "garbage");
  ASSERT_TRUE(RouteNetDir(run));
  EXPECT_FALSE(dos.HasFile("/net/pgarb.net")) << "WWIV would route its first packet again on every run";
  EXPECT_EQ(In("s100.net").size(), 1u);
  EXPECT_EQ(*dos.GetFile("/net/kelpbad.net"), "garbage");
  // The log counts bytes from 1, so the first byte after the good packet is its size plus 1.
  EXPECT_NE(Log().find("Set aside 7 bytes of pgarb.net from byte " + std::to_string(good.size() + 1) +
                       " in kelpbad.net: no whole packet there\r\n"),
            std::string::npos);
}

// Without a table every node would look unknown. The input therefore stays for a later run, and
// the step reports failure and marks the work as undone.
TEST_F(Routing, WithoutARouteTableNothingMoves) {
  dos.RemoveFile("/net/bbsdata.net");
  dos.SetFile("/net/p0.net", Packet(To(2, 300), {}, "T\0S\r\nD\r\nB"s));
  EXPECT_FALSE(RouteNetDir(run));
  EXPECT_TRUE(run.workLeftUndone);
  EXPECT_TRUE(dos.HasFile("/net/p0.net"));
  EXPECT_EQ(Log(), "No route table (BBSDATA.NET): nothing routed\r\n");
}

TEST(RoutingLine, PlaceAndForm) {
  LocalTime t;
  t.year = 2026, t.month = 5, t.day = 9, t.hour = 1, t.minute = 2, t.second = 3;
  EXPECT_EQ(RoutingLine(t, "WWIVnet", 1234), "\x04" "0R 53 - 05/09/26 01:02:03 WWIVnet ->1234\r\n");
  struct Case {
    uint16_t type;
    std::string text;
    size_t at;
  };
  // The line goes after the fields in front of the body. Type 2 has three: 2 + 3 + 3 = 8; type 26
  // has one more, giving 10. In the type 3 text a field ends at 79 characters, so the other 21
  // with their CR LF count as the second and S as the third: 79 + 21 + 2 + 3 = 105. Text that runs
  // out of fields gets the line at its end, and types 15 and 1 get none.
  const Case cases[] = {
      {2, std::string("T\0S\r\nD\r\nBody", 12), 8},
      {26, std::string("A\0T\0S\r\nD\r\nBody", 14), 10},
      {3, std::string(100, 'x') + "\r\nS\r\nD\r\n", 79 + 21 + 2 + 3},
      {5, "one", 3},
      {15, "an SSM", std::string::npos},
      {1, "@1", std::string::npos},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(RoutingLineAt(c.type, c.text), c.at);
  }
}

// Every file a stop can leave, finished by the next run, holds exactly what
// a run without the stop writes.
TEST_F(Routing, StopAnywhereRoutesEachPacketOnce) {
  const auto inputs = InputFiles();
  // Every pass starts from the same files, so the number of the change stopped at is the only
  // difference between passes.
  auto seed = [&](MemoryDos& d) {
    d.AddDir("/net");
    d.SetFile("/net/bbsdata.net", TestNetTable());
    d.SetFile("KELP.LOG", "");
    for (const auto& [name, bytes] : inputs) d.SetFile("/net/" + name, bytes);
  };
  // Takes every file under /net/, not only the packets, so a checkpoint or temporary file left
  // behind breaks the comparison too. The log lies elsewhere and is left out, since a stopped and
  // resumed run may well write other lines.
  auto outputs = [](const MemoryDos& d) {
    std::map<std::string, std::string> out;
    for (const std::string& f : d.Files())
      if (f.rfind("/net/", 0) == 0) out[f] = WithoutTimes(*d.GetFile(f));
    return out;
  };
  MemoryDos clean;
  seed(clean);
  {
    kelp::Run r(clean);
    r.host = run.host;
    ASSERT_TRUE(RouteNetDir(r));
  }
  const auto want = outputs(clean);
  // Ends with the first k that no change reaches; that pass is an undisturbed run followed by a
  // second one with nothing left to route.
  for (int64_t k = 1;; ++k) {
    SCOPED_TRACE(k);
    MemoryDos d;
    seed(d);
    const bool fired = test::KilledAtChange(d, k, [&](Dos& faulty) {
      kelp::Run r(faulty);
      r.host = run.host;
      RouteNetDir(r);
    });
    // Starts over with a new Run, so all it can know of the stop comes from the disk.
    kelp::Run again(d);
    again.host = run.host;
    ASSERT_TRUE(RouteNetDir(again));
    auto got = outputs(d);
    got.erase("/net/kelp.log");
    auto expected = want;
    expected.erase("/net/kelp.log");
    EXPECT_EQ(got, expected);
    if (!fired) break;
  }
}

// Against WWIV's own network1 on its test net: the same bytes in every
// s<hop>.net and local.net, and in the no-route file what network1 puts
// in dead.net (there with our routing line).
TEST(RoutingAgainstWwiv, SameFilesAsNetwork1) {
  if (!test::HaveWwiv()) GTEST_SKIP() << "WWIV's network programs are not in " << test::WwivDir() << "; skipped";
  test::WwivNode node(1234);
  ASSERT_TRUE(node.ok()) << node.error();
  MemoryDos dos;
  dos.AddDir("/net");
  // WWIV's own table is used on both sides, so a difference in the output comes from the routing
  // and not from the table.
  dos.SetFile("/net/bbsdata.net", node.Read("bbsdata.net"));
  for (const auto& [name, bytes] : InputFiles()) {
    node.Write(name, bytes);
    dos.SetFile("/net/" + name, bytes);
  }
  const test::ShellRun ran = node.Program("network1");
  ASSERT_EQ(ran.status, 0) << ran.out;
  kelp::Run run(dos);
  run.host.netDir = "/net\\";
  run.host.netNode = 1234;
  ASSERT_TRUE(RouteNetDir(run));

  std::vector<std::string> wwivOut, ours;
  for (const std::string& n : node.Names())
    if (n == "local.net" || std::regex_match(n, std::regex("s[0-9]+\\.net"))) wwivOut.push_back(n);
  // Both lists are compared in order, so they need the same sorting; substr(5) takes off "/net/".
  for (const std::string& f : dos.Files())
    if (std::regex_match(f, std::regex("/net/(local|s[0-9]+)\\.net"))) ours.push_back(f.substr(5));
  // Names the files outright, so that two runs which both wrote nothing could not pass as equal.
  EXPECT_EQ(wwivOut, (std::vector<std::string>{"local.net", "s100.net", "s200.net"}));
  EXPECT_EQ(ours, wwivOut);
  for (const std::string& n : wwivOut) {
    SCOPED_TRACE(n);
    // The two programs stamp their lines at different moments, so the times are blanked on both
    // sides and every other byte must match.
    EXPECT_EQ(WithoutTimes(*dos.GetFile("/net/" + n)), WithoutTimes(node.Read(n)));
  }
  // WWIV keeps pgarb-like files; here every input is gone.
  EXPECT_FALSE(dos.HasFile("/net/p0.net"));
  static const std::regex line("\x04" "0R 53 - [0-9/]{8} [0-9:]{8} WWIVnet ->1234\r\n");
  const auto held = test::ParsePackets(*dos.GetFile("/net/noroute.net"));
  const auto dead = test::ParsePackets(node.Read("dead.net"));
  // Equal sizes are required before the loop, which uses one index for both lists.
  ASSERT_EQ(held.size(), dead.size());
  ASSERT_EQ(held.size(), 3u);
  for (size_t i = 0; i < held.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(held[i].toSystem, dead[i].toSystem);
    EXPECT_EQ(held[i].list, dead[i].list);
    EXPECT_EQ(held[i].mainType, dead[i].mainType);
    // network1 adds its routing line even to dead packets; it is cut out there before the texts
    // are compared.
    EXPECT_EQ(held[i].text, std::regex_replace(dead[i].text, line, ""));
  }
}

}  // namespace
}  // namespace kelp
