// Network programs that fail, are killed or are missing, in whole runs on
// the in-memory DOS: the log says which and how, the run ends with its work
// undone, and a failure changes nothing else the run does.
#include "run/network_busy.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "support/in_process.h"
#include "support/packets.h"
#include "support/tarn_fixture.h"

namespace kelp {
namespace {

using test::Hdr;
using test::MessageText;
using test::Packet;

const std::string kNet = "/r/c/NET/";
const std::string kLog = "/r/cwd/kelp.log";

std::string NodeRecord(int16_t node, const std::string& phone) {
  std::string r(68, '\0');
  r[0] = static_cast<char>(node & 0xFF);
  r[1] = static_cast<char>((node >> 8) & 0xFF);
  r.replace(2, phone.size(), phone);
  return r;
}

// The BBS with work for every network program: packets left in P0.NET (B),
// a post of a hosted area and network data in LOCAL.NET (U), node 12 to
// call (D; `sendFile` leaves data to send).
void Install(MemoryDos& dos, bool sendFile) {
  test::InstallStandardTarn(dos, test::StandardTarnSetup());
  dos.SetFile(kNet + "P0.NET", Packet(Hdr(kEmail, 0, 5, 1, 1234), {}, "left behind"));
  dos.SetFile(kNet + "N23.NET", "12\r\n");
  dos.SetFile(kNet + "LOCAL.NET",
              Packet(Hdr(kPrePost, 23, 0, 0, 99), {}, MessageText("P", "A #7 @99", "Mon Jan 07 14:05:33 1991", "b")) +
                  Packet(Hdr(kBbsListFile, 3), {}, "L"));
  dos.SetFile(kNet + "CALLOUT.NET", "@12\r\n");
  dos.SetFile(kNet + "BBSDATA.NET", NodeRecord(12, "555-1212"));
  if (sendFile) dos.SetFile(kNet + "S12.NET", "outbound");
}

// How the chosen program ends; every other program runs and ends with 0.
struct Ending {
  bool found = true;
  int status = 0;
  int signal = 0;
};

struct Outcome {
  int status = 0;
  std::string log;
  std::vector<std::vector<std::string>> programs;
  std::map<std::string, std::string> files;  // all but the log and the run lock
};

// `removesSendFile`: the transfer program gets the call through.
Outcome RunWith(const std::string& tail, bool sendFile, const std::string& program, Ending ending,
                bool removesSendFile = false) {
  MemoryDos dos;
  Install(dos, sendFile);
  dos.OnProgram([&](MemoryDos& d, const std::vector<std::string>& argv, const auto&) {
    if (argv[0] == "NETWORK" && removesSendFile && d.FileSize(kNet + "S12.NET")) d.RemoveFile(kNet + "S12.NET");
    const bool chosen = argv[0] == program;
    d.SetProgramStatus(chosen ? ending.status : 0);
    d.SetProgramSignal(chosen ? ending.signal : 0);
    return !chosen || ending.found;
  });
  Outcome o;
  o.status = test::RunIn(dos, tail).status;
  o.log = dos.GetFile(kLog).value_or("");
  o.programs = dos.ProgramsRun();
  for (const std::string& path : dos.Files())
    if (path != kLog && path != "/r/c/TARN/DATA/kelp.lck") o.files[path] = *dos.GetFile(path);
  return o;
}

// The log's lines less every one that is `line` and the run's time stamp,
// which is the time of its first line.
std::vector<std::string> Without(const std::string& log, const std::string& line) {
  std::vector<std::string> out;
  for (size_t at = 0; at < log.size();) {
    size_t end = log.find("\r\n", at);
    if (end == std::string::npos) end = log.size();
    std::string l = log.substr(at, end - at);
    if (l != line && l.rfind('*', 0) != 0) out.push_back(l);
    at = end + 2;
  }
  return out;
}

size_t Count(const std::string& log, const std::string& line) {
  size_t n = 0;
  for (size_t at = log.find("\r\n" + line + "\r\n"); at != std::string::npos;
       at = log.find("\r\n" + line + "\r\n", at + 1))
    ++n;
  return n;
}

// A program that ends with a status other than 0, or by a signal: one log
// line each time it ran that way, status 3, and otherwise the very run that
// a program ending with 0 gives: the same programs, files and log lines.
TEST(ProgramEnd, FailureIsLoggedAndLeavesTheWorkUndoneWithTheFlowUnchanged) {
  struct Case {
    const char* tail;
    bool sendFile;
    bool removesSendFile;
    const char* program;
    Ending ending;
    const char* line;
    size_t times;
    int status;
  };
  const Case cases[] = {
      {"B C:\\TARN", false, false, "network1", {true, 1, 0}, "network1 ended with status 1", 1, 3},
      {"U C:\\TARN", false, false, "network1", {true, 0, 9}, "network1 ended by signal 9", 1, 3},
      {"U C:\\TARN", false, false, "network2", {true, 255, 0}, "network2 ended with status 255", 1, 3},
      {"U C:\\TARN", false, false, "network3", {true, 0, 15}, "network3 ended by signal 15", 1, 3},
      {"D12 C:\\TARN", false, false, "NETWORK1", {true, 4, 0}, "NETWORK1 ended with status 4", 1, 3},
      {"A C:\\TARN", false, false, "NETWORK1", {true, 0, 6}, "NETWORK1 ended by signal 6", 1, 3},
      // Nothing but the answer itself tells how it went.
      {"A C:\\TARN", false, false, "NETWORK", {true, 2, 0}, "NETWORK ended with status 2", 1, 3},
      // A call is judged by its send file, whatever the transfer program's status.
      {"D12 C:\\TARN", false, false, "NETWORK", {true, 2, 0}, "NETWORK ended with status 2", 1, 0},
      {"D12 C:\\TARN", true, true, "NETWORK", {true, 0, 9}, "NETWORK ended by signal 9", 1, 0},
      {"D12 C:\\TARN", true, false, "NETWORK", {true, 1, 0}, "NETWORK ended with status 1", 3, 3},
      // The hand-off's second run, killed, has logged nothing of its own.
      {"U C:\\TARN", false, false, "KELP", {true, 0, 9}, "KELP ended by signal 9", 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tail) + ": " + c.line);
    const Outcome ok = RunWith(c.tail, c.sendFile, c.program, Ending{}, c.removesSendFile);
    const Outcome failed = RunWith(c.tail, c.sendFile, c.program, c.ending, c.removesSendFile);
    EXPECT_EQ(Count(failed.log, c.line), c.times) << failed.log;
    EXPECT_EQ(failed.status, c.status);
    EXPECT_EQ(Without(failed.log, c.line), Without(ok.log, c.line));
    EXPECT_EQ(failed.log.find("*"), 0u) << "one run, stamped once";
    EXPECT_EQ(failed.log.find("*", 1), std::string::npos) << "one run, stamped once";
    EXPECT_EQ(failed.programs, ok.programs);
    EXPECT_EQ(failed.files, ok.files);
  }
}

// The transfer program not found: no call was made. The attempts stop (it
// will not be there for the next one), no V<node>.LST, no NETWORK1, no
// unbundle; the log says why once, and the run ends with status 3.
TEST(ProgramEnd, TransferProgramNotFoundIsNoCall) {
  struct Case {
    const char* tail;
    bool sendFile;
    std::vector<std::string> lines;  // the log after the run's time stamp
  };
  const Case cases[] = {
      {"D12 C:\\TARN", false, {"NETWORK not found on PATH", "Call to 12 failed after 1 attempts"}},
      {"D12 C:\\TARN", true, {"NETWORK not found on PATH", "Call to 12 failed after 1 attempts"}},
      {"A C:\\TARN", false, {"Answering WWIVnet call", "NETWORK not found on PATH"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tail) + (c.sendFile ? " with a send file" : ""));
    MemoryDos dos;
    Install(dos, c.sendFile);
    dos.OnProgram([](MemoryDos&, const std::vector<std::string>& argv, const auto&) { return argv[0] != "NETWORK"; });
    const std::map<std::string, std::string> before = [&] {
      std::map<std::string, std::string> m;
      for (const std::string& p : dos.Files()) m[p] = *dos.GetFile(p);
      return m;
    }();
    auto r = test::RunIn(dos, c.tail);
    EXPECT_EQ(r.status, 3);
    ASSERT_EQ(dos.ProgramsRun().size(), 1u) << "one attempt, then nothing";
    EXPECT_EQ(dos.ProgramsRun()[0][0], "NETWORK");
    EXPECT_EQ(r.console.find("mail received"), std::string::npos) << "no unbundle: " << r.console;
    EXPECT_FALSE(dos.HasFile(kNet + "v12.lst"));
    EXPECT_EQ(dos.SleptMs(), 0) << "no pause before an attempt that will not come";
    EXPECT_EQ(dos.GetFile(kNet + "LOCAL.NET"), before.at(kNet + "LOCAL.NET")) << "left for the next call or U";
    std::string expected;
    for (const std::string& line : c.lines) expected += line + "\r\n";
    const std::string log = dos.GetFile(kLog).value_or("");
    EXPECT_EQ(log.substr(std::min(log.find("\r\n") + 2, log.size())), expected);
  }
}

}  // namespace
}  // namespace kelp
