// contact.net upkeep of the built-in network: bytes waiting and dropped
// nodes after routing, records for the callers, checked against WWIV's own
// network1 and network3, and whole at every stop.
#include "network/contacts.h"

#include <gtest/gtest.h>

#include <map>

#include "formats/contact_record.h"
#include "network/route_table.h"
#include "platform/faulty_dos.h"
#include "platform/memory_dos.h"
#include "support/kill_at.h"
#include "support/wwiv_node.h"

namespace kelp {
namespace {

ContactRecord Rec(uint16_t node, uint32_t waiting = 0) {
  ContactRecord r;
  r.node = node;
  r.bytesWaiting = waiting;
  return r;
}

// A record with every field set, for fields the upkeep must keep.
ContactRecord Full(uint16_t node, uint32_t waiting) {
  return {node, 3, 1, 100, 200, 150, 210, 1000, 2000, waiting};
}

std::string Encode(const std::vector<ContactRecord>& rs) {
  std::string out;
  for (const ContactRecord& r : rs) out += EncodeContact(r);
  return out;
}

std::vector<ContactRecord> Decode(const std::string& bytes) {
  std::vector<ContactRecord> rs;
  for (size_t at = 0; at + kContactRecordSize <= bytes.size(); at += kContactRecordSize)
    rs.push_back(DecodeContact(reinterpret_cast<const uint8_t*>(bytes.data() + at)));
  return rs;
}

// Records compared field by field, so that a failure names the field.
std::string Show(const std::vector<ContactRecord>& rs) {
  std::string s;
  for (const ContactRecord& r : rs)
    s += "@" + std::to_string(r.node) + "{" + std::to_string(r.contacts) + "," + std::to_string(r.fails) + "," +
         std::to_string(r.firstContact) + "," + std::to_string(r.lastContact) + "," + std::to_string(r.lastContactSent) +
         "," + std::to_string(r.lastTry) + "," + std::to_string(r.bytesReceived) + "," + std::to_string(r.bytesSent) +
         "," + std::to_string(r.bytesWaiting) + "} ";
  return s;
}

// new-node's test net as @1234 sees it: 100, 200, 201, 300, 301 and the
// unreachable 999 listed.
std::string TestNetTable() {
  const auto nodes = ParseBbsList(
      "@1234 \"a\"\n@100 \"b\"\n@200 \"c\"\n@201 \"d\"\n@300 \"e\"\n@301 \"f\"\n@999 \"g\"\n", nullptr);
  const auto links = ParseConnect(
      "@1234 100=1 200=1\n@100 1234=1 300=1 301=1\n@200 1234=1 201=1\n@201 200=1\n@300 100=1\n@301 100=1\n", nullptr);
  return EncodeRouteTable(nodes, ComputeRoutes(nodes, links, 1234)).net;
}

void Host(kelp::Run& r) {
  r.host.netDir = "/net\\";
  r.host.netNode = 1234;
  r.logHeaderWritten = true;
}

struct UpkeepCase {
  const char* what;
  bool afterRouting;  // else the callers' records
  bool table;
  std::optional<std::vector<ContactRecord>> before;  // nullopt: no contact.net
  std::map<std::string, std::string> files;
  std::optional<std::vector<ContactRecord>> want;  // nullopt: still none
};

TEST(ContactUpkeep, Cases) {
  const std::vector<UpkeepCase> cases = {
      {"waiting from s<node>.net, unlisted dropped, other fields kept",
       true,
       true,
       std::vector{Rec(555, 11), Full(200, 77), Rec(999, 5), Rec(100, 123)},
       {{"s100.net", std::string(500, 'x')}, {"s301.net", "1234567"}},
       std::vector{Full(200, 0), Rec(999, 0), Rec(100, 500)}},
      {"no route table: as it was", true, false, std::vector{Rec(555, 11)}, {{"s555.net", "x"}},
       std::vector{Rec(555, 11)}},
      {"no contact.net: none made", true, true, std::nullopt, {{"s100.net", "x"}}, std::nullopt},
      {"every node dropped: empty file", true, true, std::vector{Rec(7), Rec(8)}, {}, std::vector<ContactRecord>{}},
      {"callers added after the records, ascending, once",
       false,
       true,
       std::vector{Full(555, 11), Rec(200, 77)},
       {{"callout.net", "@301 /10\r\n@100\r\n@200\r\n@300\r\n@300 \"pw\"\r\n@555\r\n@7\r\n"}},
       std::vector{Full(555, 11), Rec(200, 77), Rec(7), Rec(100), Rec(300), Rec(301)}},
      {"callers' lines as WWIV reads them", false, true, std::nullopt,
       {{"callout.net", " @44\n@0\n@70000\nx@45\n@46x\n@ 47\n@48@49\n\n~1604235632\n"}},
       std::vector{Rec(44), Rec(46), Rec(47), Rec(49)}},
      {"no callout.net: as it was", false, true, std::vector{Rec(5)}, {}, std::vector{Rec(5)}},
  };
  for (const UpkeepCase& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryDos dos;
    dos.AddDir("/net");
    dos.SetFile("KELP.LOG", "");
    if (c.table) dos.SetFile("/net/bbsdata.net", TestNetTable());
    if (c.before) dos.SetFile("/net/contact.net", Encode(*c.before));
    for (const auto& [name, bytes] : c.files) dos.SetFile("/net/" + name, bytes);
    kelp::Run run(dos);
    Host(run);
    if (c.afterRouting)
      UpdateContactsAfterRouting(run);
    else
      AddCalloutContacts(run);
    const std::optional<std::string> got = dos.GetFile("/net/contact.net");
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (c.want) {
      EXPECT_EQ(Show(Decode(*got)), Show(*c.want));
    }
    EXPECT_FALSE(dos.HasFile("/net/kelpcont.chk"));
    EXPECT_FALSE(dos.HasFile("/net/kelpcont.new"));
  }
}

// Against WWIV's own programs on the same files: the same records, node by
// node. WWIV rewrites the file from a map, in its own order, and zeroes
// the last-sent and last-try times of every record; ours keeps both, and
// the order the file had.
std::map<uint16_t, std::string> ByNode(const std::string& bytes, bool blankLost) {
  std::map<uint16_t, std::string> m;
  for (ContactRecord r : Decode(bytes)) {
    if (blankLost) r.lastContactSent = r.lastTry = 0;
    m[r.node] = Show({r});
  }
  return m;
}

TEST(ContactUpkeepAgainstWwiv, SameRecordsAsNetwork1AndNetwork3) {
  if (!test::HaveWwiv()) GTEST_SKIP() << "WWIV's network programs are not in " << test::WwivDir() << "; skipped";
  const std::string before = Encode({Full(555, 11), Full(200, 77), Rec(999, 5), Rec(100, 123)});
  const std::map<std::string, std::string> files = {
      {"s100.net", std::string(500, 'x')}, {"s301.net", "1234567"},
      {"callout.net", "@301 /10\n@100\n@200\n@300\n@300\n@555\n@7\n @44\n@ 47\n@48@49\n"}};
  for (const bool network1 : {true, false}) {
    SCOPED_TRACE(network1 ? "network1" : "network3");
    test::WwivNode node(1234);
    ASSERT_TRUE(node.ok()) << node.error();
    MemoryDos dos;
    dos.AddDir("/net");
    dos.SetFile("KELP.LOG", "");
    dos.SetFile("/net/bbsdata.net", node.Read("bbsdata.net"));
    node.Write("contact.net", before);
    dos.SetFile("/net/contact.net", before);
    for (const auto& [name, bytes] : files) {
      node.Write(name, bytes);
      dos.SetFile("/net/" + name, bytes);
    }
    const test::ShellRun ran = node.Program(network1 ? "network1" : "network3");
    ASSERT_EQ(ran.status, 0) << ran.out;
    kelp::Run run(dos);
    Host(run);
    if (network1)
      UpdateContactsAfterRouting(run);
    else
      AddCalloutContacts(run);
    const std::string ours = *dos.GetFile("/net/contact.net");
    EXPECT_EQ(ByNode(ours, true), ByNode(node.Read("contact.net"), false));
    // What WWIV loses, kept.
    EXPECT_EQ(Show({Decode(ours)[network1 ? 0 : 1]}), Show({Full(200, network1 ? 0 : 77)}));
  }
}

// A stop anywhere in either part leaves contact.net whole, as it was or
// as the part made it, and the next run ends where a run without the stop
// does.
TEST(ContactUpkeep, StopAnywhereLeavesTheFileWhole) {
  const std::string before = Encode({Rec(555, 11), Full(200, 77), Rec(100, 123)});
  auto seed = [&](MemoryDos& d) {
    d.AddDir("/net");
    d.SetFile("KELP.LOG", "");
    d.SetFile("/net/bbsdata.net", TestNetTable());
    d.SetFile("/net/contact.net", before);
    d.SetFile("/net/s100.net", std::string(500, 'x'));
    d.SetFile("/net/callout.net", "@301\n@100\n@555\n");
  };
  auto both = [](Dos& d) {
    kelp::Run r(d);
    Host(r);
    AddCalloutContacts(r);
    UpdateContactsAfterRouting(r);
  };
  MemoryDos clean;
  seed(clean);
  {
    kelp::Run r(clean);
    Host(r);
    AddCalloutContacts(r);
  }
  const std::string middle = *clean.GetFile("/net/contact.net");
  both(clean);
  const std::string want = *clean.GetFile("/net/contact.net");
  ASSERT_NE(middle, before);
  ASSERT_NE(want, middle);
  int kills = 0;
  for (int64_t k = 1;; ++k) {
    SCOPED_TRACE(k);
    MemoryDos d;
    seed(d);
    const bool fired = test::KilledAtChange(d, k, both);
    const std::string stopped = d.GetFile("/net/contact.net").value_or("(none)");
    EXPECT_TRUE(stopped == before || stopped == middle || stopped == want) << Show(Decode(stopped));
    both(d);
    EXPECT_EQ(*d.GetFile("/net/contact.net"), want);
    EXPECT_FALSE(d.HasFile("/net/kelpcont.chk"));
    EXPECT_FALSE(d.HasFile("/net/kelpcont.new"));
    if (!fired) break;
    ++kills;
  }
  EXPECT_GT(kills, 4);
}

}  // namespace
}  // namespace kelp
