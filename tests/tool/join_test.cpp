// kelptool join: the files it writes, what it refuses, and that a node made
// by it routes its first mail with the built-in network.
#include <gtest/gtest.h>

#include <map>

#include "formats/net_header.h"
#include "support/in_process.h"
#include "support/packets.h"
#include "support/tarn_fixture.h"
#include "tool/tool.h"

namespace kelp {
namespace {

using namespace std::string_literals;

// Runs kelptool's join and doctor in-process on a memory disk and checks the status, the output
// and the files in C:\NET. Args() gives one valid join command that the tests extend or alter,
// Tool() returns what that one call printed, and NetFiles() takes the snapshots that show a
// refusal changed nothing. Two tests then run kelp's B on the same disk, so the files join wrote
// are read by the built-in routing.
const std::string kNet = "/r/c/NET/";
// Tests search output, logs and files for this text; a hit anywhere but in callout.net means the
// password leaked.
const std::string kSecret = "s3cr3t-pw";

class Join : public ::testing::Test {
 protected:
  // Node 1234 on WWIVnet in C:\NET, as NETHOST.CFG has it.
  void SetUp() override {
    // A new host drops the files, environment and output of an earlier pass. The loop over plain
    // and JSON output calls SetUp again for this: the second join would otherwise find the first
    // one's files and refuse.
    dos = MemoryDos();
    test::InstallStandardTarn(dos, test::StandardTarnSetup());
  }

  struct Result {
    int status = 0;
    std::string out, err;
  };
  // The host's console and error stream keep growing over a test, so the sizes taken before the
  // call mark where its own output starts. The clock handed to the tool stands at 0.
  Result Tool(std::vector<std::string> args) {
    const size_t out = dos.Console().size(), err = dos.Errors().size();
    Result r;
    r.status = tool::RunKelpTool(args, dos, [] { return int64_t{0}; });
    r.out = dos.Console().substr(out);
    r.err = dos.Errors().substr(err);
    return r;
  }
  // `extra` goes behind the password; an option that must come before the subcommand, such as
  // --json, is inserted by the caller.
  static std::vector<std::string> Args(std::vector<std::string> extra = {}) {
    std::vector<std::string> a = {"join", "C:\\TARN", "--node", "1234", "--hub", "1", "--host",
                                  "hub.example:24556", "--password", kSecret};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }
  // The keys are names below C:\NET in the case the disk holds them, so CALLOUT.NET and
  // callout.net are two different keys here.
  std::map<std::string, std::string> NetFiles() const {
    std::map<std::string, std::string> m;
    for (const std::string& f : dos.Files())
      if (f.compare(0, kNet.size(), kNet) == 0) m[f.substr(kNet.size())] = *dos.GetFile(f);
    return m;
  }
  MemoryDos dos;
};

TEST_F(Join, WritesTheLeafsFilesAndKeepsThePasswordSecret) {
  for (bool json : {false, true}) {
    SCOPED_TRACE(json);
    SetUp();
    std::vector<std::string> args = Args();
    if (json) args.insert(args.begin(), "--json");
    const Result r = Tool(args);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto files = NetFiles();
    EXPECT_EQ(files.at("callout.net"), "@1 \"" + kSecret + "\"\r\n");
    EXPECT_EQ(files.at("binkp.net"), "@1 hub.example:24556\r\n");
    // Each node lists the other. The doctor test below shows that the leaf's own line matters:
    // without 1=1.00 behind @1234 the hub is unreachable.
    EXPECT_EQ(files.at("connect.net"), "@1234 1=1.00\r\n@1 1234=1.00\r\n");
    EXPECT_EQ(files.at("bbslist.net"),
              "@1234 *000-000-INET #33600 |! \"Node 1234\"\r\n@1 *000-000-INET #33600 |! \"Hub 1\"\r\n");
    EXPECT_FALSE(files.count("kelpjoin.tmp"));
    // Looks at every file in C:\NET, not just the four written, so a leftover working file with
    // the password in it fails too.
    for (const auto& [name, bytes] : files) {
      EXPECT_TRUE(name == "callout.net" || bytes.find(kSecret) == std::string::npos) << name;
    }
    EXPECT_EQ(r.out.find(kSecret), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
    std::string next = r.out;
    if (json) {
      const tool::Json j = tool::Json::parse(r.out);
      EXPECT_EQ(j["written"], (tool::Json{"bbslist.net", "connect.net", "binkp.net", "callout.net"}));
      EXPECT_EQ(j["environment"]["KELP_NETWORK"], "builtin");
      // In JSON the steps are an array. They are joined into lines again so that the loop below
      // checks both forms with the same texts.
      next.clear();
      for (const auto& line : j["next"]) next += line.get<std::string>() + "\n";
    }
    for (const char* step : {"KELP_WWIV5=WWIVNET", "KELP_TRANSPORT=binkp", "KELP_NETWORK=builtin", "kelp Z1 'C:\\TARN'",
                             "kelp-poll.timer", "list @1234 in the hub's callout.net"})
      EXPECT_NE(next.find(step), std::string::npos) << step << "\n" << next;
  }
}

TEST_F(Join, ANodeItMadeRoutesItsFirstMailBeforeAnyUpdate) {
  // Takes away an index that is there before join, so the route below can't come from it.
  dos.RemoveFile(kNet + "BBSDATA.IDX");
  ASSERT_EQ(Tool(Args()).status, 0);
  dos.SetEnv("KELP_WWIV5", "1");
  dos.SetEnv("KELP_NETWORK", "builtin");
  // The s suffix keeps the whole text: as a plain C string it would end at the NUL after the title
  // T.
  dos.SetFile(kNet + "P0.NET", test::Packet(test::Hdr(2, 0, 1, 1, 1234, 5), {}, "T\0Sys Op #5 @1234\r\nD\r\nB"s));
  const test::RunResult run = test::RunIn(dos, "B C:\\TARN");
  EXPECT_EQ(run.status, 0) << run.console;
  EXPECT_FALSE(dos.HasFile(kNet + "P0.NET"));
  // Mail for node 1 must lie in s1.net, the file for the next hop, which here is the hub itself.
  // The two nodes in the log line are 1234 and 1.
  const auto out = test::ParsePackets(dos.GetFile(kNet + "s1.net").value_or(""));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].toSystem, 1);
  const std::string log = dos.GetFile("/r/cwd/kelp.log").value_or("");
  EXPECT_NE(log.find("Routes: 2 nodes, 2 reachable\r\n"), std::string::npos) << log;
  EXPECT_EQ(log.find(kSecret), std::string::npos) << log;
}

// doctor on a built-in node: its route table, the hub it calls, the
// password; and no network program asked for but the transfer program.
TEST_F(Join, DoctorChecksTheBuiltinNodeJoinMade) {
  dos.SetEnv("KELP_WWIV5", "1");
  dos.SetEnv("KELP_NETWORK", "builtin");
  // Only NETWORK is put on the PATH. network1 to network3 are not there, so their OK line shows
  // that doctor doesn't look for them on a built-in node.
  dos.SetFile("/r/bin/NETWORK", "#!");
  dos.SetEnv("PATH", "/r/bin");
  dos.SetNow({2026, 12, 23, 9, 0, 0, 0, 0});
  ASSERT_EQ(Tool(Args()).status, 0);
  // Keeps the findings of three checks, in doctor's order, and drops the rest, so the exact
  // comparisons below don't hang on other checks. Each call also looks for the password in all
  // that doctor printed.
  auto findings = [&] {
    const Result r = Tool({"--json", "doctor", "C:\\TARN"});
    std::string lines;
    const tool::Json doc = tool::Json::parse(r.out);
    for (const auto& j : doc["findings"]) {
      const std::string check = j["check"];
      if (check == "routes" || check == "hub" || check == "programs")
        lines += j["level"].get<std::string>() + " " + check + ": " + j["message"].get<std::string>() + "\n";
    }
    EXPECT_EQ((r.out + r.err).find(kSecret), std::string::npos);
    return lines;
  };
  const std::string programs =
      "OK programs: network1, network2 and network3 are built in (KELP_NETWORK=builtin)\n"
      "OK programs: NETWORK is /r/bin/NETWORK\n";
  EXPECT_EQ(findings(), programs +
                            "WARN routes: no route table (BBSDATA.NET) yet: the next run that routes computes it\n"
                            "OK hub: @1 has a password in CALLOUT.NET\n");

  // The first B computes the table.
  dos.SetFile(kNet + "P0.NET", test::Packet(test::Hdr(2, 0, 1, 1, 1234, 5), {}, "T\0S\r\nD\r\nB"s));
  ASSERT_EQ(test::RunIn(dos, "B C:\\TARN").status, 0);
  EXPECT_EQ(findings(), programs +
                            "OK routes: BBSDATA.NET is current: 2 nodes\n"
                            "OK hub: @1 of CALLOUT.NET is reachable, next hop @1\n"
                            "OK hub: @1 has a password in CALLOUT.NET\n");

  // Edited by hand later: the hub has no link, nor a password.
  dos.SetFile(kNet + "connect.net", "@1234\r\n@1 1234=1.00\r\n");
  // The table was computed with the clock at 09:00; a link file of 10:00 makes it out of date.
  dos.SetFileTime(kNet + "connect.net", {2026, 12, 23, 10, 0, 0, 0, 0});
  dos.SetFile(kNet + "callout.net", "@1\r\n@7 \"\"\r\n");
  dos.SetFileTime(kNet + "callout.net", {2026, 12, 23, 10, 0, 0, 0, 0});
  // Doctor still reads the old table here, so @1 counts as reachable although its link is gone. @7
  // is in no table, and its empty quotes count as no password.
  EXPECT_EQ(findings(), programs +
                            "WARN routes: BBSDATA.NET is older than bbslist.net, connect.net or callout.net: the next "
                            "run that routes computes it again\n"
                            "OK hub: @1 of CALLOUT.NET is reachable, next hop @1\n"
                            "WARN hub: @1 has no password in CALLOUT.NET: the call goes without one (\"-\")\n"
                            "FAIL hub: @7 of CALLOUT.NET is not in the route table\n"
                            "WARN hub: @7 has no password in CALLOUT.NET: the call goes without one (\"-\")\n");
  // The next B's routing computes the table again.
  dos.SetNow({2026, 12, 23, 11, 0, 0, 0, 0});
  // The clock now stands at 11:00, so the table this run computes is newer than the files of
  // 10:00. With no link on @1234's line the mail has no route and ends in noroute.net.
  dos.SetFile(kNet + "P0.NET", test::Packet(test::Hdr(2, 0, 1, 1, 1234, 5), {}, "T\0S\r\nD\r\nB"s));
  ASSERT_EQ(test::RunIn(dos, "B C:\\TARN").status, 0);
  EXPECT_NE(findings().find("OK routes: BBSDATA.NET is current: 2 nodes\n"
                            "FAIL hub: @1 of CALLOUT.NET is unreachable in the route table: no mail is routed to it\n"),
            std::string::npos);
  EXPECT_TRUE(dos.HasFile(kNet + "noroute.net"));

  dos.SetFile(kNet + "callout.net", "");
  dos.RemoveFile(kNet + "bbslist.net");
  dos.RemoveFile(kNet + "bbsdata.net");
  EXPECT_EQ(findings(), programs +
                            "FAIL routes: no route table (BBSDATA.NET) and no bbslist.net to compute it from: nothing "
                            "is routed\n"
                            "FAIL hub: CALLOUT.NET names no node: there is no hub to call (kelptool join writes it)\n");
}

TEST_F(Join, RefusesToOverwriteUnlessForcedThenKeepsABackup) {
  // Spelled in capitals on purpose: join writes callout.net, and to DOS both are one name. The
  // check must find it in any case, and after --force the old spelling must be gone, or two files
  // would share that name.
  dos.SetFile(kNet + "CALLOUT.NET", "@5 \"old\"\r\n");
  const auto before = NetFiles();
  const Result refused = Tool(Args());
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find("already holds CALLOUT.NET: nothing written"), std::string::npos) << refused.err;
  EXPECT_EQ(NetFiles(), before);

  const Result forced = Tool(Args({"--force"}));
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_EQ(dos.GetFile(kNet + "callout.bak").value_or(""), "@5 \"old\"\r\n");
  EXPECT_FALSE(dos.HasFile(kNet + "CALLOUT.NET"));
  EXPECT_EQ(dos.GetFile(kNet + "callout.net").value_or(""), "@1 \"" + kSecret + "\"\r\n");
  EXPECT_NE(forced.out.find("Kept CALLOUT.NET as callout.bak"), std::string::npos) << forced.out;
}

TEST_F(Join, RefusalsWriteNothingAndNeverShowThePassword) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* says;
  };
  // Replaces the value behind `opt`. An option that isn't in the list leaves the arguments as they
  // were, and the case would then run a valid join.
  auto with = [](std::vector<std::string> a, const std::string& opt, const std::string& v) {
    for (size_t i = 0; i + 1 < a.size(); ++i)
      if (a[i] == opt) a[i + 1] = v;
    return a;
  };
  // Status 2 is for arguments that are well formed but contradict NETHOST.CFG; with /LINK the node
  // is held against WWIVLink's 77. Status 64 is for arguments wrong in themselves. Both bad
  // passwords contain kSecret, so a message that echoed the value would be caught below.
  const Case cases[] = {
      {with(Args(), "--node", "99"), 2, "NETHOST.CFG names node 1234 for WWIVnet, not 99"},
      {Args({"/LINK"}), 2, "NETHOST.CFG names node 77 for WWIVLink, not 1234"},
      {with(Args(), "--hub", "1234"), 64, "--node and --hub must be two nodes"},
      {with(Args(), "--hub", "65535"), 64, "--hub"},
      {with(Args(), "--node", "0"), 64, "--node"},
      {with(Args(), "--host", "hub example"), 64, "may not hold a blank"},
      {with(Args(), "--host", "hub:0"), 64, "the port must be 1 to 65535"},
      {with(Args(), "--host", "hub:65536"), 64, "the port must be 1 to 65535"},
      {with(Args(), "--host", "hub:"), 64, "the port after : is missing"},
      {with(Args(), "--host", "::1"), 64, "in brackets"},
      {with(Args(), "--host", "[::1"), 64, "closing ]"},
      {with(Args(), "--password", "a\"" + kSecret), 64, "may not hold a quote"},
      {with(Args(), "--password", kSecret + "\r"), 64, "may not hold a quote or a control character"},
  };
  // One snapshot serves all cases: a file written by an early case would fail that case and those
  // after it.
  const auto before = NetFiles();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    const Result r = Tool(c.args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ((r.out + r.err).find(kSecret), std::string::npos) << r.out << r.err;
    EXPECT_EQ(NetFiles(), before);
  }
}

TEST_F(Join, RefusesWhileARunHoldsTheLock) {
  // The lock lasts as long as `held`, so it has to stay in scope over the call to Tool().
  const auto held = dos.Lock("C:\\TARN\\DATA\\kelp.lck", 0);
  ASSERT_TRUE(held);
  const auto before = NetFiles();
  const Result r = Tool(Args());
  EXPECT_EQ(r.status, 75);
  EXPECT_NE(r.err.find("KELP is running on this BBS"), std::string::npos) << r.err;
  EXPECT_EQ(NetFiles(), before);
}

}  // namespace
}  // namespace kelp
