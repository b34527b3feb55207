// Files of NetDir under two spellings (BBSDATA.NET beside the bbsdata.net
// that network3 writes on a POSIX host): every reader reads the most
// recently changed, the exact spelling when they are equally recent, and
// KELP.LOG names the choice once a run.
#include "run/net_files.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "formats/net_header.h"
#include "platform/dos_path.h"
#include "support/in_process.h"
#include "support/packets.h"
#include "support/tarn_fixture.h"

namespace kelp {
namespace {

using namespace std::string_literals;
using test::Hdr;
using test::MessageText;
using test::Packet;

const std::string kNet = "/r/c/NET/";
const LocalTime kOlder = {2026, 12, 20, 8, 0, 0, 0, 0};
const LocalTime kNewer = {2026, 12, 22, 8, 0, 0, 0, 0};

std::string NodeRecord(int16_t node, const std::string& phone) {
  std::string r(68, '\0');
  r[0] = static_cast<char>(node & 0xFF);
  r[1] = static_cast<char>((node >> 8) & 0xFF);
  r.replace(2, phone.size(), phone);
  return r;
}

// The argument of the first program run that starts with `flag`.
std::string ArgOfFirstProgram(const MemoryDos& dos, const std::string& flag) {
  if (dos.ProgramsRun().empty()) return "<no program>";
  for (const std::string& a : dos.ProgramsRun()[0])
    if (a.rfind(flag, 0) == 0) return a;
  return "<no " + flag + ">";
}

std::string Log(const MemoryDos& dos) { return dos.GetFile("/r/cwd/kelp.log").value_or(""); }

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The status of the add request of node 56 as U logged it.
std::string RequestStatus(const MemoryDos& dos) {
  const std::string log = Log(dos);
  const size_t at = log.find("Sub add 23 from @56: status ");
  return at == std::string::npos ? "<no answer>" : log.substr(at + 28, log.find('\r', at) - at - 28);
}

// The nodes of the first packet of P1.NET.
std::string P1List(const MemoryDos& dos) {
  const auto packets = test::ParsePackets(dos.GetFile(kNet + "p1.net").value_or(""));
  if (packets.empty()) return "none";
  std::string s;
  for (int16_t n : packets[0].list) s += (s.empty() ? "" : " ") + std::to_string(n);
  return s;
}

// One reader of a NetDir file: the run that reads it, and what the run
// shows of the spelling it read.
struct Reader {
  std::string name;                      // as KELP asks for it; the other spelling is its lower case
  std::string exactBytes, otherBytes;
  std::string tail;
  bool wwiv5;
  std::function<void(MemoryDos&)> setUp;  // the rest of the BBS
  std::function<std::string(const MemoryDos&)> seen;
  std::string seenExact, seenOther;
};

std::vector<Reader> Readers() {
  const std::string date = "Sat May  9 01:36:07 2026";
  return {
      {"BBSDATA.NET", NodeRecord(12, "111-1111-1111"), NodeRecord(12, "222-2222-2222"), "D12 C:\\TARN", false,
       [](MemoryDos& d) { d.SetFile(kNet + "CALLOUT.NET", "@12\r\n"); },
       [](const MemoryDos& d) { return ArgOfFirstProgram(d, "/P"); }, "/P111-1111-111", "/P222-2222-222"},
      {"CALLOUT.NET", "@12 %AA\r\n", "@12 %BB\r\n", "D12 C:\\TARN", false,
       [](MemoryDos& d) { d.SetFile(kNet + "BBSDATA.NET", NodeRecord(12, "555")); },
       [](const MemoryDos& d) { return ArgOfFirstProgram(d, "/M"); }, "/MAA", "/MBB"},
      {"BBSDATA.IND", std::string("\x05\x00", 2), std::string("\x07\x00", 2), "B C:\\TARN", false,
       [](MemoryDos& d) { d.RemoveFile(kNet + "BBSDATA.IDX"); },
       [](const MemoryDos& d) { return d.GetFile(kNet + "bbsdata.idx").value_or("<no index>"); },
       std::string("\x05\x00\x01\x00\x00\x00", 6), std::string("\x07\x00\x01\x00\x00\x00", 6)},
      // A pre-post of HOSTED goes on to the subscribers.
      {"N23.NET", "5\r\n", "6\r\n", "U C:\\TARN", false,
       [date](MemoryDos& d) {
         d.SetFile(kNet + "LOCAL.NET",
                   Packet(Hdr(kPrePost, 23, 1234, 0, 99), {}, MessageText("Pre", "Al #3 @99", date, "body")));
       },
       P1List, "5", "6"},
      // An empty host list: HOSTED is hosted here, and a new post goes on.
      {"NN23.NET", "", "7\r\n", "U C:\\TARN", true,
       [date](MemoryDos& d) {
         d.SetFile(kNet + "N23.NET", "34\r\n");
         d.SetFile(kNet + "LOCAL.NET", Packet(Hdr(kNewPost, 0, 1234, 0, 12), {},
                                              "23\0"s + MessageText("New", "Al #3 @12", date, "body")));
       },
       P1List, "34", "none"},
      {"DISALLOW.NET", "56\r\n", "66\r\n", "U C:\\TARN", true,
       [](MemoryDos& d) {
         d.SetFile(kNet + "N23.NET", "12\r\n");
         d.SetFile(kNet + "LOCAL.NET", Packet(Hdr(kSubAddRequest, 0, 1234, 1, 56, 1), {}, "23\0"s));
       },
       RequestStatus, "3", "0"},
      {"ALLOW.NET", "10\r\n", "23\r\n", "U C:\\TARN", true,
       [](MemoryDos& d) {
         d.SetFile(kNet + "N23.NET", "12\r\n");
         d.SetFile(kNet + "LOCAL.NET", Packet(Hdr(kSubAddRequest, 0, 1234, 1, 56, 1), {}, "23\0"s));
       },
       RequestStatus, "3", "0"},
  };
}

TEST(NetFiles, EveryReaderReadsTheNewerSpellingAndLogsItOnce) {
  const struct {
    const char* what;
    LocalTime exactTime, otherTime;
    bool exactRead;
    const char* why;
  } cases[] = {
      {"exact newer", kNewer, kOlder, true, "the newer"},
      {"other newer", kOlder, kNewer, false, "the newer"},
      {"equal times", kNewer, kNewer, true, "none is newer"},
  };
  for (const Reader& r : Readers()) {
    for (const auto& c : cases) {
      SCOPED_TRACE(r.name + ", " + c.what);
      MemoryDos dos;
      test::InstallStandardTarn(dos);
      if (r.wwiv5) dos.SetEnv("KELP_WWIV5", "1");
      r.setUp(dos);
      const std::string other = LowerAscii(r.name);
      dos.SetFile(kNet + r.name, r.exactBytes);
      dos.SetFile(kNet + other, r.otherBytes);
      dos.SetFileTime(kNet + r.name, c.exactTime);
      dos.SetFileTime(kNet + other, c.otherTime);

      const test::RunResult run = test::RunIn(dos, r.tail);
      EXPECT_NE(run.status, 1) << run.console;
      EXPECT_EQ(r.seen(dos), c.exactRead ? r.seenExact : r.seenOther);
      const std::string line = "Two spellings of " + r.name + " in C:\\NET\\: read " +
                               (c.exactRead ? r.name : other) + ", " + c.why + "\r\n";
      EXPECT_EQ(Count(Log(dos), line), 1u) << Log(dos);
    }
  }
}

// With one spelling nothing is chosen: the name is read as given, whatever
// its letter case, and nothing is logged.
TEST(NetFiles, OneSpellingIsReadAsGiven) {
  for (const char* stored : {"CALLOUT.NET", "callout.net"}) {
    SCOPED_TRACE(stored);
    MemoryDos dos;
    test::InstallStandardTarn(dos);
    dos.SetFile(kNet + stored, "@12\r\n");
    kelp::Run run(dos);
    run.host.netDir = "C:\\NET\\";
    EXPECT_EQ(NetFileToRead(run, "CALLOUT.NET"), "C:\\NET\\CALLOUT.NET");
    EXPECT_FALSE(dos.HasFile("/r/cwd/kelp.log"));
  }
}

// More than two spellings, a directory of the name, a run that writes
// nothing, and a NetDir that changed while a program ran.
TEST(NetFiles, ChoiceAmongSpellings) {
  struct File {
    std::string name;
    LocalTime time;
  };
  const struct {
    const char* what;
    std::vector<File> files;
    std::vector<std::string> dirs;
    bool writes;
    std::string read;
    std::string logged;  // "" for nothing
  } cases[] = {
      {"three, the newest not exact", {{"BBSDATA.NET", kOlder}, {"Bbsdata.Net", kNewer}, {"bbsdata.net", kOlder}}, {},
       true, "Bbsdata.Net", "3 spellings of BBSDATA.NET in C:\\NET\\: read Bbsdata.Net, the newest"},
      {"a tie without the exact spelling: the first by name", {{"Bbsdata.Net", kNewer}, {"bbsdata.net", kNewer}},
       {}, true, "Bbsdata.Net", "Two spellings of BBSDATA.NET in C:\\NET\\: read Bbsdata.Net, none is newer"},
      {"the exact spelling ties with the newest", {{"BBSDATA.NET", kNewer}, {"Bbsdata.Net", kNewer}, {"bbsdata.net", kOlder}},
       {}, true, "BBSDATA.NET", "3 spellings of BBSDATA.NET in C:\\NET\\: read BBSDATA.NET, none is newer"},
      {"a directory is no spelling", {{"bbsdata.net", kOlder}}, {"BBSDATA.NET"}, true, "bbsdata.net", ""},
      {"kelptool logs nothing", {{"BBSDATA.NET", kOlder}, {"bbsdata.net", kNewer}}, {}, false, "bbsdata.net", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryDos dos;
    test::InstallStandardTarn(dos);
    for (const File& f : c.files) {
      dos.SetFile(kNet + f.name, "x");
      dos.SetFileTime(kNet + f.name, f.time);
    }
    for (const std::string& d : c.dirs) dos.AddDir(kNet + d);
    kelp::Run run(dos);
    run.host.netDir = "C:\\NET\\";
    run.writesFiles = c.writes;
    EXPECT_EQ(NetFileToRead(run, "BBSDATA.NET"), "C:\\NET\\" + c.read);
    EXPECT_EQ(NetFileToRead(run, "BBSDATA.NET"), "C:\\NET\\" + c.read);
    const std::string log = dos.GetFile("/r/cwd/kelp.log").value_or("");
    if (c.logged.empty())
      EXPECT_EQ(log, "");
    else
      EXPECT_EQ(Count(log, c.logged + "\r\n"), 1u) << log;
  }
}

// An empty file goes at its probe, but not the newer of two spellings:
// the older would be read in its place next time.
TEST(NetFiles, EmptyNewerSpellingIsKept) {
  const struct {
    std::string name;
    std::string older;
  } cases[] = {
      {"BBSDATA.IND", std::string("\x05\x00", 2)},  // the node index is built from neither
      {"N23.NET", "5\r\n"},                          // B sends HOSTED's posts nowhere
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryDos dos;
    test::InstallStandardTarn(dos);
    dos.RemoveFile(kNet + "BBSDATA.IDX");
    const std::string newer = LowerAscii(c.name);
    dos.SetFile(kNet + c.name, c.older);
    dos.SetFileTime(kNet + c.name, kOlder);
    dos.SetFile(kNet + newer, "");
    const test::RunResult run = test::RunIn(dos, "B C:\\TARN");
    EXPECT_EQ(run.status, 0) << run.console;
    EXPECT_EQ(dos.GetFile(kNet + newer), "");
    EXPECT_EQ(dos.GetFile(kNet + c.name), c.older);
    EXPECT_FALSE(dos.HasFile(kNet + "bbsdata.idx"));
    EXPECT_EQ(Count(Log(dos), "Two spellings of " + c.name + " in C:\\NET\\: read " + newer + ", the newer\r\n"), 1u)
        << Log(dos);
  }
}

// network3 writes bbsdata.ind while U runs: the index built after it is
// built from that, though the run had read BBSDATA.IND before.
TEST(NetFiles, LooksAgainAfterANetworkProgramRan) {
  MemoryDos dos;
  test::InstallStandardTarn(dos);
  dos.SetFile(kNet + "BBSDATA.IND", std::string("\x05\x00", 2));
  dos.SetFileTime(kNet + "BBSDATA.IND", kOlder);
  // Passed on to LO.NET, so that network2 and network3 run.
  dos.SetFile(kNet + "LOCAL.NET", Packet(Hdr(kBbsListFile, 3, 1234, 0, 99), {}, "list"));
  dos.OnProgram([](MemoryDos& d, const std::vector<std::string>& argv, const auto&) {
    if (argv[0] == "network3") d.SetFile(kNet + "bbsdata.ind", std::string("\x07\x00", 2));
    return true;
  });
  const test::RunResult run = test::RunIn(dos, "U C:\\TARN");
  EXPECT_EQ(run.status, 0) << run.console;
  EXPECT_EQ(dos.GetFile(kNet + "bbsdata.idx"), std::string("\x07\x00\x01\x00\x00\x00", 6));
  EXPECT_EQ(Count(Log(dos), "Two spellings of BBSDATA.IND in C:\\NET\\: read bbsdata.ind, the newer\r\n"), 1u) << Log(dos);
}

// Names made from a node or a tag are the ones the network programs and the
// requesting node look for, and every path is NetDir + name as given.
TEST(NetFiles, NamesFromNodesAndTagsAndTheirPaths) {
  MemoryDos dos;
  kelp::Run run(dos);
  run.host.netDir = "C:\\WWIV\\NET\\";
  const struct {
    std::string name, expected;
    const char* why;
  } rows[] = {
      {CallDateName(1234), "V1234.LST", "the date of the last call"},
      {CallDateName(-5), "V5.LST", "a negative node loses its sign, as it always has"},
      {SendFileName('z', 12), "z12.NET", "the send file of the one transfer option"},
      {SendFileName('s', 32767), "s32767.NET", "and of the other"},
      {SubAnswerName(true, "GEN"), "SAGEN.NET", "a granted request"},
      {SubAnswerName(false, "gen"), "SRgen.NET", "a refused one, the tag as it came"},
      {WrittenSendFileName(65535), "s65535.net", "the send file as the built-in network writes it"},
      {BinkpFileName(BinkpFile::kClaim, 7), "KB7.SND", "BinkP's claim"},
      {BinkpFileName(BinkpFile::kAdd, 7), "KB7.ADD", "a file on its way into it"},
      {BinkpFileName(BinkpFile::kJoinCheckpoint, 7), "KB7.CHK", "the join's checkpoint"},
      {BinkpFileName(BinkpFile::kLock, 65535), "KB65535.LCK", "the session's lock"},
      {BinkpInboundName(12), "KBIN12.TMP", "a file BinkP receives, while it comes"},
      {BinkpReceivedName(3), "PKB3.NET", "and once it is whole, for network1"},
      {SubscriberListFileName("GEN"), "NGEN.NET", "an area's subscriber list by its tag"},
      {SubscriberListFileName("2001"), "N2001.NET", "or its subtype"},
      {HostListFileName("gen"), "NNgen.NET", "its host list, the tag as it came"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.why);
    EXPECT_EQ(r.name, r.expected);
    EXPECT_EQ(NetFile(run, r.name), "C:\\WWIV\\NET\\" + r.expected);
  }
}

// The files a stopped BinkP session leaves are found by the names it makes,
// whatever letter case the directory has them in, and no others.
TEST(NetFiles, BinkpFilesAreFoundByTheNamesTheyAreGiven) {
  const struct {
    std::string name;
    std::optional<int32_t> claimOf;
    bool inbound;
    const char* why;
  } rows[] = {
      {"KB7.SND", 7, false, "the claim"},
      {"kb65535.add", 65535, false, "a file on its way, in lower case"},
      {"Kb12.Chk", 12, false, "the join's checkpoint, mixed case"},
      {"KB7.LCK", std::nullopt, false, "the lock is no claim file"},
      {"KB07.SND", std::nullopt, false, "a node with a leading zero is no name of ours"},
      {"KB0.SND", std::nullopt, false, "node 0"},
      {"KB65536.SND", std::nullopt, false, "past the last node"},
      {"KB.SND", std::nullopt, false, "no node"},
      {"KB7.SND.OLD", std::nullopt, false, "more after the extension"},
      {"KBIN1.TMP", std::nullopt, true, "a file being received"},
      {"kbin12.tmp", std::nullopt, true, "in lower case"},
      {"KBIN.TMP", std::nullopt, false, "no number: too short to be one"},
      {"KBIN1.NET", std::nullopt, false, "another extension"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.why);
    EXPECT_EQ(BinkpClaimNodeOf(r.name), r.claimOf);
    EXPECT_EQ(IsBinkpInboundName(r.name), r.inbound);
  }
}

}  // namespace
}  // namespace kelp
