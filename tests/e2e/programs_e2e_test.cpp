// The real binary beside network programs that fail, are killed or are
// missing: what KELP.LOG says of each, and the exit status.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "support/packets.h"
#include "support/sandbox.h"

namespace kelp {
namespace {

using test::Hdr;
using test::MessageText;
using test::Packet;
using test::Sandbox;

// Node 12 to call, a local post to send to node 5, and network data in
// LOCAL.NET to pass on.
void Prepare(Sandbox& box) {
  box.Write("c/NET/bbsdata.idx", "123456");
  box.Write("c/NET/CALLOUT.NET", "@12\r\n");
  // The entry is 68 bytes, with the node number in its first byte and the phone number from offset
  // 2. The last case sees both again on the NETWORK command line, as /N12 and /P555-1212.
  std::string node(68, '\0');
  node[0] = 12;
  node.replace(2, 8, "555-1212");
  box.Write("c/NET/BBSDATA.NET", node);
  box.Write("c/NET/n10.net", "5\r\n");
  std::string dat, bin;
  MessageRecord r;
  r.authorUser = 1;
  r.originSystem = 1;
  r.title = test::Field("local post", 64);
  test::AppendMessage(dat, bin, r, "body");
  box.Write("c/TARN/MSGS/general.dat", dat);
  box.Write("c/TARN/MSGS/general.bin", bin);
  box.Write("c/NET/LOCAL.NET", Packet(Hdr(kBbsListFile, 3, 0, 0, 1), {}, "BBSLIST"));
}

TEST(ProgramsE2E, FailedKilledOrMissingProgramIsLoggedAndEndsWithStatus3) {
  const std::string net = "c/NET/";
  struct Case {
    const char* why;
    std::vector<std::string> args;
    std::function<void(Sandbox&)> stubs;
    std::string log;  // what follows the run's time stamp in KELP.LOG (up to a "*": the second run's)
    int status;
    std::string calls;
  };
  const Case cases[] = {
      {"network1 fails after B",
       {"B", "C:\\TARN"},
       [](Sandbox& b) { b.AddStub("network1", "exit 2"); },
       "C:\\TARN\\MSGS\\GENERAL 1\r\nMail Sent: 1\r\n \r\nnetwork1 ended with status 2\r\n", 3, "network1 \n"},
      {"network2 killed after U: network3 and the second run follow",
       {"U", "C:\\TARN"},
       [](Sandbox& b) {
         // The stub removes its input before it kills its own shell ($$), so the mail counts as
         // taken and only the way the program ended is wrong. The log must then name a signal, not
         // an exit status.
         b.AddStub("network2", "rm -f \"" + b.Path("c/NET/local.net") + "\"; kill -KILL $$");
         b.AddStub("network3");
       },
       "Got BBSLIST.3\r\nMail Received: Local 0 Sent 0 Halcyon Email Routed 0\r\n \r\n"
       "network2 ended by signal 9\r\n*",
       3, "network2 \nnetwork3 Y\n"},
      {"no transfer program for D",
       {"D12", "C:\\TARN"},
       [](Sandbox& b) { b.AddStub("NETWORK1"); },
       "NETWORK not found on PATH\r\nCall to 12 failed after 1 attempts\r\n", 3, "<missing>"},
      {"no transfer program for A",
       {"A", "C:\\TARN"},
       [](Sandbox& b) { b.AddStub("NETWORK1"); },
       "Answering WWIVnet call\r\nNETWORK not found on PATH\r\n", 3, "<missing>"},
      {"the call got through whatever NETWORK says; NETWORK1 fails",
       {"D12", "C:\\TARN"},
       [](Sandbox& b) {
         b.AddStub("NETWORK", "exit 5");
         b.AddStub("NETWORK1", "exit 4");
         // Without inbound mail the unbundle after the call has nothing to import, so the log
         // holds no "Got BBSLIST.3" line as it does in the U case.
         std::filesystem::remove(b.Path("c/NET/LOCAL.NET"));
       },
       "NETWORK ended with status 5\r\nNETWORK1 ended with status 4\r\n"
       "Mail Received: Local 0 Sent 0 Halcyon Email Routed 0\r\n \r\n",
       3, "NETWORK /N12 /A1 /P555-1212 /C0.000 /T"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Sandbox box(test::StandardTarnSetup());
    // Prepare comes before the stubs, because a case may delete a file that Prepare has written.
    Prepare(box);
    c.stubs(box);
    auto r = box.Run(c.args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    const std::string log = box.Read("cwd/kelp.log");
    // Drops the time stamp line, which differs from run to run. If the log has no line end, npos +
    // 2 wraps round to 1, and std::min keeps substr in range even for an empty log.
    const std::string first = log.substr(std::min(log.find("\r\n") + 2, log.size()));
    // The "*" is compared too: it is the first character of the second run's stamp line, so a
    // match also proves that a second run began.
    EXPECT_EQ(c.log.back() == '*' ? first.substr(0, c.log.size()) : first, c.log);
    // Only the start is compared, so calls made later, such as those of the second run after U, do
    // not matter.
    EXPECT_EQ(box.Calls().substr(0, c.calls.size()), c.calls);
    const bool dialled = c.args[0] == "D12" && c.calls != "<missing>";
    EXPECT_EQ(box.Exists(net + "v12.lst"), dialled) << "only a call that got through is recorded";
    // U unbundles without any call, so the console text says something about calling only for D
    // and A.
    if (c.args[0] != "B" && c.args[0] != "U") {
      EXPECT_EQ(r.out.find("mail received") != std::string::npos, dialled) << "unbundled only after a call";
    }
  }
}

}  // namespace
}  // namespace kelp
