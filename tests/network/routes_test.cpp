// The route step on a MemoryDos: when the table is computed, and that it is
// written whole and afresh.
#include "network/routes.h"

#include <gtest/gtest.h>

#include "network/route_table.h"
#include "platform/memory_dos.h"

namespace kelp {
namespace {

// The times differ only in their seconds, so the numbers in a case can be subtracted directly.
LocalTime At(int second) {
  LocalTime t;
  t.year = 2026;
  t.month = 5;
  t.day = 9;
  t.hour = 1;
  t.minute = 0;
  t.second = second;
  return t;
}

class RouteStep : public ::testing::Test {
 protected:
  RouteStep() : run(dos) {
    dos.AddDir("/net");
    // Ends in a DOS separator, while the tests name the same files with /net/.
    run.host.netDir = "/net\\";
    run.host.netNode = 1;
    dos.SetFile("/net/bbslist.net", "@1 \"One\"\r\n@2 \"Two\"\r\n@3 \"Three\"\r\n");
    // A chain 1-2-3: @3 can be reached only through @2.
    dos.SetFile("/net/connect.net", "@1 2=1\r\n@2 1=1 3=1\r\n@3 2=1\r\n");
    dos.SetFile("/net/callout.net", "@2\r\n");
    run.logHeaderWritten = true;  // the log lines alone
    // Log() dereferences the file without a check, so it has to exist before anything is logged.
    dos.SetFile("KELP.LOG", "");
  }
  std::string Log() const { return *dos.GetFile("KELP.LOG"); }

  // Declared before `run`, which is constructed from it; members are built in the order of
  // declaration.
  MemoryDos dos;
  kelp::Run run;
};

TEST_F(RouteStep, StaleAsWwivDecides) {
  EXPECT_TRUE(RouteTableStale(run)) << "no table yet";
  // Empty on purpose: the answer depends on the table being there and on its time, not on its
  // contents.
  dos.SetFile("/net/bbsdata.net", "");
  struct Case {
    const char* why;
    int table, bbslist, connect, callout;
    bool stale;
  };
  // Against a table of second 10, a file of second 12 leaves it fresh and one of second 13 makes
  // it stale.
  const Case cases[] = {
      {"all older", 10, 5, 5, 5, false},
      {"two seconds newer is not enough", 10, 12, 5, 5, false},
      {"three seconds newer", 10, 5, 13, 5, true},
      {"callout.net counts too", 10, 5, 5, 20, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    dos.SetFileTime("/net/bbsdata.net", At(c.table));
    dos.SetFileTime("/net/bbslist.net", At(c.bbslist));
    dos.SetFileTime("/net/connect.net", At(c.connect));
    dos.SetFileTime("/net/callout.net", At(c.callout));
    EXPECT_EQ(RouteTableStale(run), c.stale);
  }
  dos.RemoveFile("/net/callout.net");
  EXPECT_FALSE(RouteTableStale(run)) << "one of the three missing: WWIV never computes";
}

TEST_F(RouteStep, WritesTheTablesAfreshAndLogs) {
  // An older, longer table: network3 would leave its tail, with @9 routable.
  dos.SetFile("/net/BBSDATA.NET", std::string(10 * kNodeRecordSize, '\x09'));
  dos.SetFile("/net/bbslist.net", "@1 \"One\"\r\n@2 \"Two\"\r\n@3 \"Three\" [4\r\n@0 \"zero\"\r\n@3 \"Three\"\r\n");
  ASSERT_TRUE(WriteRouteTable(run));
  const std::string net = *dos.GetFile("/net/bbsdata.net");
  // The old table had an upper-case name; the new one must replace it, not lie beside it.
  EXPECT_FALSE(dos.HasFile("/net/BBSDATA.NET"));
  // Three records where ten stood, so nothing of the old table is left behind the new one.
  EXPECT_EQ(net.size(), 3 * kNodeRecordSize);
  EXPECT_EQ(DecodeNextHops(net), (std::map<uint16_t, uint16_t>{{1, 1}, {2, 2}, {3, 2}}));
  EXPECT_EQ(dos.GetFile("/net/bbsdata.ind")->size(), 6u);
  EXPECT_EQ(dos.GetFile("/net/bbsdata.rou")->size(), 6u);
  EXPECT_EQ(dos.GetFile("/net/bbsdata.reg")->size(), 12u);
  // The temporary file must be gone once the tables are in place.
  EXPECT_FALSE(dos.HasFile("/net/kelprout.tmp"));
  EXPECT_EQ(Log(),
            "Skipped line 3 of bbslist.net: the registration number has no closing bracket\r\n"
            "Skipped line 4 of bbslist.net: node 0 is no node number\r\n"
            "Routes: 3 nodes, 3 reachable\r\n");
}

TEST_F(RouteStep, WithoutNodesTheOldTableStays) {
  dos.SetFile("/net/bbsdata.net", "old");
  // A list with only its ~ line has no nodes. This and the missing file below both return false
  // and leave the table untouched, each with its own log line.
  dos.SetFile("/net/bbslist.net", "~1700000000\r\n");
  EXPECT_FALSE(WriteRouteTable(run));
  dos.RemoveFile("/net/bbslist.net");
  EXPECT_FALSE(WriteRouteTable(run));
  EXPECT_EQ(*dos.GetFile("/net/bbsdata.net"), "old");
  EXPECT_EQ(Log(),
            "No node in bbslist.net: the route table stays as it was\r\n"
            "No bbslist.net: the route table stays as it was\r\n");
}

TEST_F(RouteStep, OurNodeWithoutLinksIsLogged) {
  // Only @2 has a line. The table is still written and the call succeeds, with 0 reachable: not
  // even our own node is counted, though it is among the 3 in the test of the full net.
  dos.SetFile("/net/connect.net", "@2 1=1\r\n");
  ASSERT_TRUE(WriteRouteTable(run));
  EXPECT_NE(Log().find("Node 1 has no links in connect.net: no node is reachable\r\n"), std::string::npos);
  EXPECT_NE(Log().find("Routes: 3 nodes, 0 reachable\r\n"), std::string::npos);
}

}  // namespace
}  // namespace kelp
