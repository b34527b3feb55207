// The switch KELP_NETWORK and the built-in steps where the network
// programs ran: B's routing, U's network data and route table.
#include "network/network_step.h"

#include <gtest/gtest.h>

#include "formats/contact_record.h"
#include "network/network_data.h"
#include "network/route_files.h"
#include "network/route_table.h"
#include "platform/faulty_dos.h"
#include "support/in_process.h"
#include "support/kill_at.h"
#include "support/packets.h"
#include "support/tarn_fixture.h"

namespace kelp {
namespace {

using test::Packet;
using namespace std::string_literals;

// MemoryDos tells names apart by case, as the checks on BBSLIST.NET and bbslist.net below show, so
// a test must spell a file the way the program leaves it.
const std::string kNet = "/r/c/NET/";
const std::string kMsgs = "/r/c/TARN/MSGS/";

// Runs the whole program on an in-memory disk with the built-in network switched on. A test lays
// out the network files it needs, runs B or U, then looks at the files, the log and the list of
// programs started.
class BuiltinNetwork : public ::testing::Test {
 protected:
  void SetUp() override {
    test::TarnSetup setup;
    setup.bases = {{"EMAIL", 0, 0}, {"GENERAL", 12, 0}};
    test::InstallTarn(dos, setup);
    dos.SetEnv("KELP_WWIV5", "1");
    dos.SetEnv("KELP_NETWORK", "builtin");
    dos.SetNow({2026, 12, 23, 9, 0, 0, 0, 0});
    // @1234 with one hub, @100, behind which @300 is.
    dos.SetFile(kNet + "bbslist.net", "@1234 \"Us\"\r\n@100 \"Hub\"\r\n@300 \"Leaf\"\r\n");
    dos.SetFile(kNet + "connect.net", "@1234 100=1\r\n@100 1234=1 300=1\r\n@300 100=1\r\n");
    // Names the hub as a node to call, which is what gives it a contact.net record in the U test
    // even though no contact.net is laid out.
    dos.SetFile(kNet + "CALLOUT.NET", "@100\r\n");
  }
  std::string Log() { return dos.GetFile("/r/cwd/kelp.log").value_or(""); }
  MemoryDos dos;
};

// The cases share one disk and environment, so both variables are set anew for each. An empty
// value counts as unset, and the builtin value is taken in any letter case.
TEST_F(BuiltinNetwork, SwitchValues) {
  struct Case {
    const char* network;
    const char* wwiv5;
    int status;
    const char* says;
  };
  const Case cases[] = {
      {"other", "1", 1, "KELP_NETWORK must be builtin or unset"},
      {"builtin", "", 1, "KELP_NETWORK=builtin needs KELP_WWIV5 for WWIVnet"},
      {"BuiltIn", "1", 0, ""},
      {"", "", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.network);
    dos.SetEnv("KELP_NETWORK", c.network);
    dos.SetEnv("KELP_WWIV5", c.wwiv5);
    const test::RunResult r = test::RunIn(dos, "B C:\\TARN");
    EXPECT_EQ(r.status, c.status) << r.console;
    // An empty says is found at position 0 of any text, so for the two accepted settings only the
    // exit status is really tested.
    EXPECT_NE(r.console.find(c.says), std::string::npos) << r.console;
  }
}

TEST_F(BuiltinNetwork, BundleRoutesWithoutAProgram) {
  // A packet a stopped run left in P0.NET, for @300 behind the hub.
  NetHeader h = test::Hdr(2, 0, 300, 1, 1234, 42);
  // The s suffix keeps the NUL after the title; a plain literal would end there and the packet
  // would lose its sender, date and body.
  dos.SetFile(kNet + "P0.NET", Packet(h, {}, "T\0Sys Op #42 @1234\r\nDate\r\nBody"s));
  // U computes the table (where network3 Y ran); here it is made by hand.
  const auto nodes = ParseBbsList(*dos.GetFile(kNet + "bbslist.net"), nullptr);
  const auto links = ParseConnect(*dos.GetFile(kNet + "connect.net"), nullptr);
  dos.SetFile(kNet + "bbsdata.net", EncodeRouteTable(nodes, ComputeRoutes(nodes, links, 1234)).net);
  // contact.net's upkeep after routing: @777 is no node of the table.
  ContactRecord hub, gone;
  hub.node = 100;
  gone.node = 777;
  // The record of @777 stands first, so dropping it also has to move the hub's record to the front
  // of the file.
  dos.SetFile(kNet + "CONTACT.NET", EncodeContact(gone) + EncodeContact(hub));
  const test::RunResult r = test::RunIn(dos, "B C:\\TARN");
  EXPECT_EQ(r.status, 0) << r.console;
  // With the built-in network the routing happens inside B, so not even network1 may be started.
  EXPECT_TRUE(dos.ProgramsRun().empty());
  EXPECT_FALSE(dos.HasFile(kNet + "P0.NET"));
  const auto out = test::ParsePackets(dos.GetFile(kNet + "s100.net").value_or(""));
  ASSERT_EQ(out.size(), 1u);
  // The file is named for the next hop, @100, while the header still names the final node, @300.
  // The hub needs that to pass the packet on.
  EXPECT_EQ(out[0].toSystem, 300);
  EXPECT_NE(Log().find("Routed 1 packets: 1 to @100, 0 here, 0 dead\r\n"), std::string::npos) << Log();
  // The expected count is read from the finished s100.net, so it covers the header and the routing
  // line added on the way as well as the original text.
  hub.bytesWaiting = static_cast<uint32_t>(dos.GetFile(kNet + "s100.net")->size());
  // Replaced, it takes the lower-case name, as WWIV spells it.
  EXPECT_EQ(dos.GetFile(kNet + "contact.net"), EncodeContact(hub));
}

TEST_F(BuiltinNetwork, UnsetRunsTheProgramsAsBefore) {
  dos.SetEnv("KELP_NETWORK", "");
  NetHeader h = test::Hdr(2, 0, 300, 1, 1234, 42);
  dos.SetFile(kNet + "P0.NET", Packet(h, {}, "T\0S\r\nD\r\nB"s));
  ContactRecord gone;
  gone.node = 777;
  dos.SetFile(kNet + "CONTACT.NET", EncodeContact(gone));
  const test::RunResult r = test::RunIn(dos, "B C:\\TARN");
  EXPECT_EQ(r.status, 0) << r.console;
  EXPECT_EQ(dos.GetFile(kNet + "CONTACT.NET"), EncodeContact(gone));
  ASSERT_EQ(dos.ProgramsRun().size(), 1u);
  EXPECT_EQ(dos.ProgramsRun()[0][0], "network1");
  EXPECT_TRUE(dos.HasFile(kNet + "P0.NET"));
}

// Follows one U from end to end. The two updates in LOCAL.NET replace bbslist.net and connect.net,
// the table is computed from the new pair, and only then can the packet in noroute.net find its
// way. Computing or routing earlier would leave @555 unknown and its mail held.
TEST_F(BuiltinNetwork, UnbundleAppliesUpdatesAndComputesRoutes) {
  // The hub's update: @555 appears behind it; mail for @555 waits.
  NetHeader list = test::Hdr(1, 1, 1234, 0, 100, 0);
  NetHeader links = test::Hdr(1, 2, 1234, 0, 100, 0);
  dos.SetFile(kNet + "LOCAL.NET",
              Packet(list, {}, "@1234 \"Us\"\r\n@100 \"Hub\"\r\n@555 \"New\"\r\n") +
                  Packet(links, {}, "@1234 100=1\r\n@100 1234=1 555=1\r\n@555 100=1\r\n"));
  dos.SetFile(kNet + "noroute.net", Packet(test::Hdr(2, 0, 555, 1, 1234, 42), {}, "T\0S\r\nD\r\nB"s));
  const test::RunResult r = test::RunIn(dos, "U C:\\TARN");
  EXPECT_EQ(r.status, 0) << r.console;
  for (const auto& argv : dos.ProgramsRun()) EXPECT_EQ(argv[0], "KELP") << "only the hand-off's second run";
  EXPECT_NE(dos.GetFile(kNet + "bbslist.net").value_or("").find("@555"), std::string::npos);
  const auto hops = DecodeNextHops(dos.GetFile(kNet + "bbsdata.net").value_or(""));
  // @555 is reached through @100, and this node maps to itself. @300 is gone, because the update
  // replaces the old list and is not merged into it.
  EXPECT_EQ(hops, (std::map<uint16_t, uint16_t>{{100, 100}, {555, 100}, {1234, 1234}}));
  // Either spelling of the index file will do; the test asks only that it was written.
  EXPECT_TRUE(dos.HasFile(kNet + "BBSDATA.IDX") || dos.HasFile(kNet + "bbsdata.idx"));
  EXPECT_FALSE(dos.HasFile(kNet + "noroute.net"));
  const auto out = test::ParsePackets(dos.GetFile(kNet + "s100.net").value_or(""));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].toSystem, 555);
  EXPECT_NE(Log().find("Network data: bbslist.net replaced\r\n"), std::string::npos) << Log();
  EXPECT_NE(Log().find("Routes: 3 nodes, 3 reachable\r\n"), std::string::npos) << Log();
  // CALLOUT.NET's @100 gets its contact.net record.
  const std::string contacts = dos.GetFile(kNet + "contact.net").value_or(dos.GetFile(kNet + "CONTACT.NET").value_or(""));
  // The size is checked first, so the decoder below never reads past a missing or short record,
  // and a second record would fail here.
  ASSERT_EQ(contacts.size(), kContactRecordSize);
  EXPECT_EQ(DecodeContact(reinterpret_cast<const uint8_t*>(contacts.data())).node, 100);
}

// Guards against a loop: data that U cannot use must not be put back where the next routing or the
// next U would pick it up again, or it would be copied once more on every run.
TEST_F(BuiltinNetwork, DataThatIsNoUpdateGoesRoundOnce) {
  // Each U brings a new bbslist.net, so the table is computed again each
  // time; the news packet from the hub must stay where it was first held.
  const std::string news = Packet(test::Hdr(20, 1, 1234, 0, 100, 0), {}, "kept-news");
  // Each list differs from the one before it, so every round has a real change that calls for a
  // new table.
  const std::string lists[] = {"@1234 \"Us\"\r\n@100 \"Hub\"\r\n",
                               "@1234 \"Us\"\r\n@100 \"Hub\"\r\n@300 \"Leaf\"\r\n",
                               "@1234 \"Us\"\r\n@100 \"Hub\"\r\n@555 \"New\"\r\n"};
  for (size_t round = 0; round < std::size(lists); ++round) {
    SCOPED_TRACE(round);
    const std::string update = Packet(test::Hdr(1, 1, 1234, 0, 100, 0), {}, lists[round]);
    // The news comes in with the first round only. Any copy seen later was therefore made or moved
    // by U itself.
    dos.SetFile(kNet + "LOCAL.NET", round == 0 ? news + update : update);
    const test::RunResult r = test::RunIn(dos, "U C:\\TARN");
    EXPECT_EQ(r.status, 0) << r.console;
    ASSERT_NE(Log().find("Routes: "), std::string::npos) << Log();
    EXPECT_EQ(dos.GetFile(kNet + "bbslist.net").value_or(""), lists[round]);
    std::string seenIn;
    for (const std::string& f : dos.Files()) {
      if (f.compare(0, kNet.size(), kNet) != 0) continue;
      const std::string bytes = *dos.GetFile(f);
      // Searches every file of the network directory and notes the file name once per hit, so two
      // copies show up whether they are in two files or both in one.
      for (size_t at = bytes.find("kept-news"); at != std::string::npos; at = bytes.find("kept-news", at + 1))
        seenIn += f.substr(kNet.size()) + " ";
    }
    EXPECT_EQ(seenIn, "kelpheld.net ");
    EXPECT_EQ(dos.GetFile(kNet + "kelpheld.net").value_or(""), news);
    // Emptied so that the "Routes: " line looked for in the next round must come from that round.
    dos.SetFile("/r/cwd/kelp.log", "");
  }
}

// The network data U passes on: updates replace their files, the rest is
// held in kelpheld.net.
class NetworkData : public ::testing::Test {
 protected:
  // The log starts empty and its header counts as written, so tests can compare the whole log with
  // the exact lines a step adds.
  NetworkData() : run(dos) {
    dos.AddDir("/net");
    run.host.netDir = "/net\\";
    run.host.netNode = 1234;
    run.logHeaderWritten = true;
    dos.SetFile("KELP.LOG", "");
  }
  // Builds a type 1 packet from @1 to this node; the sender is what the "from @1" of the log
  // messages refers to.
  static std::string Update(uint16_t minor, const std::string& text, uint16_t method = 0) {
    NetHeader h = test::Hdr(1, minor, 1234, 0, 1, 0);
    h.method = method;
    return Packet(h, {}, text);
  }
  // The text of a named file update: two bytes of flags, low byte first, then the name ended by a
  // NUL, then the data. Flags of 0 do not allow a file that is already there to be replaced.
  static std::string Named(uint16_t flags, const std::string& name, const std::string& data) {
    return std::string(1, static_cast<char>(flags)) + '\0' + name + '\0' + data;
  }
  std::string Log() const { return *dos.GetFile("KELP.LOG"); }
  // Must stay declared before run, which is built on it: members are constructed in the order of
  // their declaration.
  MemoryDos dos;
  kelp::Run run;
};

TEST_F(NetworkData, UpdatesReplaceTheirFilesWhole) {
  // Longer than its replacement, so a write over the old bytes that left the tail behind would be
  // noticed.
  dos.SetFile("/net/BBSLIST.NET", "old and longer than the new one");
  // Five ways to a file name in one input. With method 1 the 146 leading bytes do not reach the
  // file. The named file FileB is written in lower case with .net added.
  dos.SetFile("/net/local.net", Update(1, std::string(146, 'S') + "@1 \"new\"\r\n", 1) + Update(2, "@1 2=1\r\n") +
                                    Update(16, "@1 host\r\n") + Update(9, Named(1, "FileB", "data")) + Packet(test::Hdr(9, 3, 1234), {}, "subs"));
  EXPECT_TRUE(ApplyNetworkData(run));
  EXPECT_FALSE(dos.HasFile("/net/local.net"));
  EXPECT_FALSE(dos.HasFile("/net/BBSLIST.NET"));
  EXPECT_EQ(*dos.GetFile("/net/bbslist.net"), "@1 \"new\"\r\n");
  EXPECT_EQ(*dos.GetFile("/net/connect.net"), "@1 2=1\r\n");
  EXPECT_EQ(*dos.GetFile("/net/binkp.net"), "@1 host\r\n");
  EXPECT_EQ(*dos.GetFile("/net/fileb.net"), "data");
  EXPECT_EQ(*dos.GetFile("/net/subs.lst"), "subs");
  EXPECT_FALSE(dos.HasFile("/net/kelpheld.net"));
  EXPECT_FALSE(dos.HasFile("/net/kelpdata.tmp"));
}

TEST_F(NetworkData, WhatIsNoUpdateIsHeld) {
  struct Case {
    std::string packet;
    const char* log;
  };
  dos.SetFile("/net/there.net", "kept");
  // The first three fail on their names: a path upwards, a path downwards, and nine characters
  // where a DOS name has room for eight. The others fail on a file already present, a minor type
  // without a file, an unread method and a foreign main type.
  const Case cases[] = {
      {Update(9, Named(1, "../up", "x")), "a named file may not be called \"../up\""},
      {Update(9, Named(1, "a/b", "x")), "a named file may not be called \"a/b\""},
      {Update(9, Named(1, "ninechars", "x")), "a named file may not be called \"ninechars\""},
      {Update(9, Named(0, "there", "new")), "there.net is there and may not be replaced"},
      {Update(5, "fbackhdr"), "type 1/5 names no file"},
      {Update(1, "@1", 2), "method 2 is not read here"},
      {Packet(test::Hdr(20, 1, 1234, 0, 1, 0), {}, "info"), "type 20/1 is not for this BBS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log);
    dos.SetFile("KELP.LOG", "");
    // Held packets are added to what the file already has, so it must go before the next case can
    // compare its whole content.
    dos.RemoveFile("/net/kelpheld.net");
    dos.SetFile("/net/local.net", c.packet);
    EXPECT_FALSE(ApplyNetworkData(run));
    // Held byte for byte with its header, so nothing of a refused packet is lost.
    EXPECT_EQ(*dos.GetFile("/net/kelpheld.net"), c.packet);
    EXPECT_EQ(Log(), std::string("Held network data from @1 in kelpheld.net: ") + c.log + "\r\n");
    // This is where "../up" would land, seen from /net.
    EXPECT_FALSE(dos.HasFile("/up.net"));
    EXPECT_EQ(*dos.GetFile("/net/there.net"), "kept");
  }
}

TEST_F(NetworkData, StopAnywhereHoldsOnceAndAppliesAll) {
  // Held and applied packets alternate, so stops fall between both kinds of work, and a held
  // packet is followed by updates that must still be applied.
  const std::string input = Update(1, "@1 \"new\"\r\n") + Update(5, "held") + Update(2, "@1 2=1\r\n") + Update(6, "h2x");
  // Stops the step at its first change to the disk, then at its second, and so on, each time on a
  // new disk, until k is beyond the last change and nothing fires.
  for (int64_t k = 1;; ++k) {
    SCOPED_TRACE(k);
    MemoryDos d;
    d.AddDir("/net");
    d.SetFile("/net/local.net", input);
    d.SetFile("/net/kelpheld.net", "before");
    const bool fired = test::KilledAtChange(d, k, [&](Dos& faulty) {
      kelp::Run r(faulty);
      r.host = run.host;
      ApplyNetworkData(r);
    });
    // A new Run on the bare disk stands for the next start of the program: it knows only what the
    // stopped run left in files.
    kelp::Run again(d);
    again.host = run.host;
    ApplyNetworkData(again);
    EXPECT_FALSE(d.HasFile("/net/local.net"));
    // The older content stays and the packet follows it once. Adding it again after a stop between
    // holding it and finishing local.net would show here as a second copy.
    EXPECT_EQ(*d.GetFile("/net/kelpheld.net"), "before" + Update(5, "held"));
    EXPECT_EQ(d.GetFile("/net/bbslist.net").value_or(""), "@1 \"new\"\r\n");
    EXPECT_EQ(d.GetFile("/net/connect.net").value_or(""), "@1 2=1\r\n");
    EXPECT_EQ(d.GetFile("/net/wwivnews.net").value_or(""), "h2x");
    // Comes after the checks, so the last pass, which no stop disturbed, is checked too.
    if (!fired) break;
  }
}

}  // namespace
}  // namespace kelp
