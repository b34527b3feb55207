// Fails every file operation of a whole U and B run in turn (disk full and
// I/O error), reruns without faults, and checks that nothing was lost,
// duplicated or corrupted: the end state must equal one uninterrupted run.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <regex>

#include "formats/bytes.h"
#include "formats/checkpoint_record.h"
#include "formats/message_record.h"
#include "inbound/local_window.h"
#include "inbound/unbundle.h"
#include "inbound/walk_state.h"
#include "outbound/bundle.h"
#include "platform/dos_path.h"
#include "platform/faulty_dos.h"
#include "run/batch.h"
#include "run/net_files.h"
#include "support/checkpoints.h"
#include "support/in_process.h"
#include "support/packets.h"
#include "support/tarn_fixture.h"

namespace kelp {
namespace {

using test::Hdr;
using test::MessageText;
using test::Packet;

const std::string kDate = "Mon Jan 07 14:05:33 1991";

// Stand-ins for the network programs that take what they are given, so a
// program run twice would show as a duplicate in /sent.
void ConsumingNetworkPrograms(MemoryDos& dos) {
  dos.OnProgram([](MemoryDos& d, const std::vector<std::string>& argv, const auto&) {
    auto take = [&d](const std::string& from, const std::string& to) {
      for (const std::string& path : d.Files()) {
        if (!EqualsIgnoreAsciiCase(path, from)) continue;
        d.SetFile(to, d.GetFile(to).value_or("") + *d.GetFile(path));
        d.RemoveFile(path);
      }
    };
    for (const char* dir : {"/r/c/NET/", "/r/c/LINK/"}) {
      if (argv[0] == "network1") {
        take(std::string(dir) + "p0.net", "/sent/p0.all");
        take(std::string(dir) + "p1.net", "/sent/p1.all");
      }
      if (argv[0] == "network2") take(std::string(dir) + "local.net", "/sent/network2.all");
    }
    return true;
  });
}

MessageRecord Local(const std::string& title, int16_t destSystem, uint16_t sent) {
  MessageRecord r;
  r.authorUser = 3;
  r.authorName = test::Field("Sysop", 16);
  r.originSystem = 1;
  r.destSystem = destSystem;
  r.addresseeUser = 4;
  r.title = test::Field(title, 64);
  r.dateText = "Wed Dec 23  2026";
  r.timeText = "21:07";
  r.sentFlags = sent;
  return r;
}

void Fixture(MemoryDos& dos) {
  test::TarnSetup setup;
  setup.bases = {{"EMAIL", 0, 0}, {"GENERAL", 10, 40}, {"HOSTED", 23, 0}, {"LINKONLY", 0, 41}};
  test::InstallTarn(dos, setup);
  dos.SetNow({2026, 12, 23, 9, 0, 0, 0, 0});
  dos.SetFile("/r/c/NET/BBSDATA.IND", std::string("\x05\x00\x03\x00", 4));
  dos.SetFile("/r/c/TARN/DATA/USERFILE.DAT", std::string(370 * 6, 'u'));
  dos.SetFile("/r/c/NET/N23.NET", "12\r\n34\r\n");
  dos.SetFile("/r/c/NET/N10.NET", "5\r\n");
  dos.SetFile("/r/c/LINK/NN40.NET", "9\r\n");
  dos.SetFile("/r/c/LINK/N41.NET", "8\r\n");
  dos.SetFile("/r/c/LINK/BBSDATA.IDX", "123456");
  std::string local =
      Packet(Hdr(kEmail, 0, 1234, 5, 99), {}, MessageText("Hi", "JOE #7 @99", kDate, "mail")) +
      Packet(Hdr(kEmail, 0, 1234, 2, 99), {}, MessageText("Gw", "ANN #7 @99", kDate, "***15@23")) +
      Packet(Hdr(kPost, 10, 0, 0, 99), {}, MessageText("P", "ANN #7 @99", kDate, std::string(20000, 'p'))) +
      Packet(Hdr(kPost, 999, 0, 0, 99), {}, MessageText("Dead", "ANN #7 @99", kDate, "dead")) +
      Packet(Hdr(kPrePost, 23, 1234, 0, 99), {}, MessageText("Q", "BOB #7 @99", kDate, "pre")) +
      Packet(Hdr(kBbsListFile, 3, 0, 0, 1), {}, "BBSLIST") + Packet(Hdr(7, 0, 0, 0, 1), {3, 4}, "by name") +
      Packet(Hdr(kPost, 10, 0, 0, 98), {}, MessageText("P2", "CY #7 @98", kDate, "last")) + "tail!";
  dos.SetFile("/r/c/NET/LOCAL.NET", local);

  // New local mail in both networks' areas; the e-mail goes out on each.
  std::string dat, bin;
  int n = 0;
  auto add = [&](std::string& d, std::string& b, const MessageRecord& r) {
    test::AppendMessage(d, b, r, "body " + std::to_string(++n));
  };
  std::string gdat, gbin, edat, ebin;
  add(gdat, gbin, Local("old", 0, 6));
  add(gdat, gbin, Local("new1", 0, 0));
  add(gdat, gbin, Local("new2", 0, 0));
  add(edat, ebin, Local("to net", 10005, 0));
  add(edat, ebin, Local("to link", -7, 0));
  add(edat, ebin, Local("local", 3, 0));
  dos.SetFile("/r/c/TARN/MSGS/GENERAL.DAT", gdat);
  dos.SetFile("/r/c/TARN/MSGS/GENERAL.BIN", gbin);
  dos.SetFile("/r/c/TARN/MSGS/EMAIL.DAT", edat);
  dos.SetFile("/r/c/TARN/MSGS/EMAIL.BIN", ebin);
  ConsumingNetworkPrograms(dos);
}

// Renames base `from` of the fixture's table to `to` in DATABASE.CFG and
// its files with it, as a sysop would between two runs.
void RenameFixtureBase(MemoryDos& dos, const std::string& from, const std::string& to) {
  std::vector<DatabaseRecord> table = {{"EMAIL", 0, 0}, {"GENERAL", 10, 40}, {"HOSTED", 23, 0}, {"LINKONLY", 0, 41}};
  for (DatabaseRecord& r : table)
    if (EqualsIgnoreAsciiCase(r.fileName, from) || EqualsIgnoreAsciiCase(r.fileName, to)) r.fileName = to;
  dos.SetFile("/r/c/TARN/DATABASE.CFG", test::DatabaseBytes(table));
  for (const std::string& path : dos.Files()) {
    const std::string name = path.substr(path.rfind('/') + 1);
    if (path.rfind("/r/c/TARN/MSGS/", 0) != 0 || name.size() != from.size() + 4 ||
        !EqualsIgnoreAsciiCase(name.substr(0, from.size() + 1), from + "."))
      continue;
    dos.SetFile("/r/c/TARN/MSGS/" + to + name.substr(from.size()), *dos.GetFile(path));
    dos.RemoveFile(path);
  }
}

// Every closing line of deadmail and of e-mail to unknown users, in order.
std::string OddityLines(const std::string& log) {
  const std::regex line(R"((Deadmail: |E-mail to unknown user|\.\.\. and \d+ more e-mail)[^\r]*\r\n)");
  std::string out;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it) out += it->str();
  return out;
}

// Sums of the unbundle's totals lines, which a resumed run must neither
// repeat nor lose. (A bundle that stopped logs nothing for what it had
// sent; its packets are checked in P0.NET instead.)
std::string LogTotals(const std::string& log) {
  const std::regex line(R"(Mail Received: Local (-?\d+) Sent (-?\d+) Halcyon Email Routed (-?\d+)\r\n)");
  long local = 0, sent = 0, routed = 0;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it) {
    local += std::stol((*it)[1]);
    sent += std::stol((*it)[2]);
    routed += std::stol((*it)[3]);
  }
  return "local " + std::to_string(local) + " sent " + std::to_string(sent) + " routed " + std::to_string(routed) +
         OddityLines(log);
}

// The end state that counts: every file but the log, the log's totals, and
// what the network programs were given (outbound packets left in P0.NET
// count as given: a later run hands them over).
std::map<std::string, std::string> EndState(MemoryDos& dos) {
  std::map<std::string, std::string> state;
  std::string outbound = dos.GetFile("/sent/p0.all").value_or("");
  for (const std::string& path : dos.Files()) {
    if (path == "/r/cwd/kelp.log" || path == "/sent/p0.all") continue;
    std::string bytes = *dos.GetFile(path);
    if (EqualsIgnoreAsciiCase(path.substr(path.rfind('/') + 1), "p0.net")) {
      outbound += bytes;
      continue;
    }
    state[path] = bytes;
  }
  state["<outbound>"] = outbound;
  state["<log totals>"] = LogTotals(dos.GetFile("/r/cwd/kelp.log").value_or(""));
  return state;
}

// Nothing corrupted: packet files walk cleanly, bodies lie in their .bin.
void CheckIntegrity(MemoryDos& dos, const std::string& why) {
  for (const std::string& path : dos.Files()) {
    std::string name = LowerAscii(path.substr(path.rfind('/') + 1));
    if (name == "p0.net" || name == "p1.net" || name == "lo.net" || path.rfind("/sent/", 0) == 0) {
      bool clean = false;
      test::ParsePackets(*dos.GetFile(path), &clean);
      EXPECT_TRUE(clean) << why << ": " << path;
    }
    if (name.size() > 4 && name.substr(name.size() - 4) == ".dat" && path.find("/MSGS/") != std::string::npos) {
      std::string bin;
      for (const std::string& other : dos.Files())
        if (EqualsIgnoreAsciiCase(other, path.substr(0, path.size() - 4) + ".bin")) bin = other;
      for (const auto& r : test::ParseBase(*dos.GetFile(path), dos.GetFile(bin).value_or("")))
        EXPECT_TRUE(r.bodyInside) << why << ": " << path;
    }
  }
}

// The files whose end state differs, each with where it first differs.
std::string DescribeDiff(const std::map<std::string, std::string>& want,
                         const std::map<std::string, std::string>& got) {
  std::string out;
  std::map<std::string, std::string> all = want;
  all.insert(got.begin(), got.end());
  for (const auto& [key, unused] : all) {
    auto w = want.find(key), g = got.find(key);
    if (w == want.end()) { out += "  extra " + key + "\n"; continue; }
    if (g == got.end()) { out += "  missing " + key + "\n"; continue; }
    if (w->second == g->second) continue;
    size_t at = 0;
    while (at < w->second.size() && at < g->second.size() && w->second[at] == g->second[at]) ++at;
    out += "  " + key + ": " + std::to_string(w->second.size()) + " bytes expected, " +
           std::to_string(g->second.size()) + " got, first difference at " + std::to_string(at) + "\n";
    if (key.front() == '<') out += "    want " + w->second + "\n    got  " + g->second + "\n";
  }
  return out;
}

struct SweepFigures {
  int failedRuns = 0;
};

// Runs `tail` with the k-th counted file operation failing, for every k
// until a run completes with no fault fired; checks each rerun.
SweepFigures Sweep(const std::string& tail, DosCode code, int step, const char* batch = nullptr,
                   void (*setUp)(MemoryDos&) = Fixture) {
  MemoryDos reference;
  setUp(reference);
  if (batch) reference.SetEnv("KELP_BATCH", batch);
  EXPECT_EQ(test::RunIn(reference, tail).status, 0);
  const auto expected = EndState(reference);

  SweepFigures figures;
  for (int64_t k = 1;; k += step) {
    MemoryDos dos;
    setUp(dos);
    if (batch) dos.SetEnv("KELP_BATCH", batch);
    FaultyDos faulty(dos);
    FaultPlan plan;
    plan.failAt = k;
    plan.code = code;
    faulty.SetPlan(plan);
    auto failed = test::RunIn(dos, faulty, tail);
    if (!faulty.Fired()) {
      EXPECT_EQ(failed.status, 0);
      break;
    }
    const std::string why = tail + " failing op " + std::to_string(k) + " (" + std::string(DosMessage(code)) + ")";
    ++figures.failedRuns;
    EXPECT_EQ(failed.status, 1) << why;
    EXPECT_NE(failed.console.find(std::string(DosMessage(code)) + " in module KELP     at address "),
              std::string::npos)
        << why;
    CheckIntegrity(dos, why + ", after the failure");
    auto rerun = test::RunIn(dos, tail);
    EXPECT_EQ(rerun.status, 0) << why << "\n" << rerun.console;
    CheckIntegrity(dos, why + ", after the rerun");
    auto got = EndState(dos);
    EXPECT_TRUE(got == expected) << why << "\n" << DescribeDiff(expected, got);
    if (got != expected) break;  // one detailed failure is enough
  }
  return figures;
}

// The sanitizer build sweeps every fifth operation to stay inside CI's time.
int Step() {
#if defined(__SANITIZE_ADDRESS__)
  return 5;
#else
  return 1;
#endif
}

TEST(FaultSweep, UnbundleLosesAndDuplicatesNothing) {
  // Batches of one packet, of three, and the whole walk in one batch.
  const std::string whole = std::to_string(kWalkBatchPackets);
  for (const char* batch : {"1", "3", whole.c_str()}) {
    for (DosCode code : {DosCode::kDiskFull, DosCode::kPathFileAccessError}) {
      SweepFigures f = Sweep("U C:\\TARN", code, Step(), batch);
      EXPECT_GT(f.failedRuns, 40 / Step());
      std::printf("[ sweep    ] U, batches of %s, %s: %d failed runs rerun and checked\n", batch,
                  std::string(DosMessage(code)).c_str(), f.failedRuns);
    }
  }
}

TEST(FaultSweep, BundleSendsEachMessageOnce) {
  for (const char* tail : {"B C:\\TARN", "B C:\\TARN /LINK"}) {
    const std::string whole = std::to_string(kBundleBatchRecords);
    for (const char* batch : {"1", whole.c_str()}) {
      for (DosCode code : {DosCode::kDiskFull, DosCode::kPathFileAccessError}) {
        SweepFigures f = Sweep(tail, code, Step(), batch);
        EXPECT_GT(f.failedRuns, 20 / Step());
        std::printf("[ sweep    ] %s, batches of %s, %s: %d failed runs rerun and checked\n", tail, batch,
                    std::string(DosMessage(code)).c_str(), f.failedRuns);
      }
    }
  }
}

// The end state without the parts a kill may leave behind on purpose: the
// node index rebuilt at start-up is rebuilt only when missing or empty.
// The log's totals count: each walk's lines are in it once, whole.
std::map<std::string, std::string> KillEndState(MemoryDos& dos) {
  std::map<std::string, std::string> state = EndState(dos);
  for (const char* key : {"/r/c/NET/bbsdata.idx", "/r/c/LINK/bbsdata.idx"}) state.erase(key);
  return state;
}

// What other programs do between a stopped run and its rerun (and after
// the reference run); U then runs until every LOCAL.NET is walked.
using Meanwhile = std::function<void(MemoryDos&)>;

// Runs `tail` again while a LOCAL.NET or a claimed one waits (at most three
// times): a second run that the closing starts is not run by the stand-ins.
void RunUntilWalked(MemoryDos& dos, const std::string& tail, const std::string& why) {
  auto waiting = [&dos] {
    for (const std::string& path : dos.Files())
      if (EqualsIgnoreAsciiCase(path, "/r/c/NET/local.net") || EqualsIgnoreAsciiCase(path, "/r/c/NET/kelpu.wrk"))
        return true;
    return false;
  };
  for (int run = 0; run < 3 && waiting(); ++run) ASSERT_EQ(test::RunIn(dos, tail).status, 0) << why;
  EXPECT_FALSE(waiting()) << why;
}

// Runs `tail` ended as a killed process at its k-th change of a file (with
// half of a write landed when `half`); true when the kill came.
bool KillAt(MemoryDos& dos, const std::string& tail, int64_t k, bool half) {
  FaultyDos faulty(dos);
  FaultPlan plan;
  plan.ops = kFaultChanges;
  plan.failAt = k;
  plan.kill = true;
  plan.partialWrite = half;
  faulty.SetPlan(plan);
  try {
    test::RunIn(dos, faulty, tail);
  } catch (const FaultKill&) {
  }
  return faulty.Fired();
}

// Ends `tail` as a killed process would at the k-th operation that changes
// a file (with and without half of a write landed), for every k until a run
// gets through; reruns it and compares with one clean run. With `twice`,
// each stopped run is also stopped again at every change of its rerun.
// `endState` gives the state compared (KillEndState unless said);
// `meanwhile` runs after the stopped run (and after the clean one).
using EndStateOf = std::map<std::string, std::string> (*)(MemoryDos&);
void KillSweep(const std::string& tail, const char* batch, void (*setUp)(MemoryDos&) = Fixture, bool twice = false,
               EndStateOf endState = KillEndState, const Meanwhile& meanwhile = nullptr) {
  MemoryDos reference;
  setUp(reference);
  reference.SetEnv("KELP_BATCH", batch);
  ASSERT_EQ(test::RunIn(reference, tail).status, 0);
  if (meanwhile) {
    meanwhile(reference);
    RunUntilWalked(reference, tail, "the clean run");
  }
  const auto expected = endState(reference);
  auto killAt = [&](MemoryDos& dos, int64_t k, bool half) { return KillAt(dos, tail, k, half); };
  for (bool half : {false, true}) {
    int64_t k = 1;
    for (;; k += Step()) {
      MemoryDos dos;
      setUp(dos);
      dos.SetEnv("KELP_BATCH", batch);
      if (!killAt(dos, k, half)) break;
      const std::string why = tail + " (batches of " + batch + ") killed at change " + std::to_string(k) +
                              (half ? ", half the write landed" : "");
      for (int64_t j = 1; twice; ++j) {
        MemoryDos again;
        setUp(again);
        again.SetEnv("KELP_BATCH", batch);
        killAt(again, k, half);
        if (meanwhile) meanwhile(again);
        if (!killAt(again, j, half)) break;
        ASSERT_EQ(test::RunIn(again, tail).status, 0) << why << ", its rerun killed at " << j;
        if (meanwhile) RunUntilWalked(again, tail, why);
        auto got = endState(again);
        ASSERT_TRUE(got == expected) << why << ", its rerun killed at " << j << "\n" << DescribeDiff(expected, got);
      }
      if (meanwhile) meanwhile(dos);
      auto rerun = test::RunIn(dos, tail);
      ASSERT_EQ(rerun.status, 0) << why << "\n" << rerun.console;
      if (meanwhile) RunUntilWalked(dos, tail, why);
      CheckIntegrity(dos, why + ", after the rerun");
      auto got = endState(dos);
      ASSERT_TRUE(got == expected) << why << "\n" << DescribeDiff(expected, got);
    }
    std::printf("[ kill     ] %s, batches of %s%s: %d kills rerun and checked\n", tail.c_str(), batch,
                half ? ", half writes" : "", static_cast<int>(k - 1));
    EXPECT_GT(k, 10) << "the sweep reached the run's changes";
  }
}

// LOCAL.NET past the window: packets larger than it (a post, network data
// passed on, a pre-post of the hosted area) between small ones.
void LargeFixture(MemoryDos& dos) {
  Fixture(dos);
  const std::string big = std::string(kLocalWindow, 'b');
  std::string local;
  for (int i = 0; i < 3; ++i)
    local += Packet(Hdr(kPost, 10, 0, 0, 99), {}, MessageText("S" + std::to_string(i), "ANN #7 @99", kDate, "small"));
  local += Packet(Hdr(kPost, 10, 0, 0, 99), {}, MessageText("Big", "ANN #7 @99", kDate, big + "end"));
  local += Packet(Hdr(kEmail, 0, 1234, 5, 99), {}, MessageText("Hi", "JOE #7 @99", kDate, "mail"));
  local += Packet(Hdr(7, 0, 0, 0, 1), {3, 4}, big);
  local += Packet(Hdr(kPost, 10, 0, 0, 99), {}, MessageText("Mid", "ANN #7 @99", kDate, std::string(kLocalWindow / 3, 'm')));
  local += Packet(Hdr(kPrePost, 23, 1234, 0, 99), {}, MessageText("Q", "BOB #7 @99", kDate, big));
  local += Packet(Hdr(kPost, 10, 0, 0, 99), {}, MessageText("Mid2", "ANN #7 @99", kDate, std::string(kLocalWindow * 2 / 3, 'n')));
  local += Packet(Hdr(kPost, 10, 0, 0, 98), {}, MessageText("P2", "CY #7 @98", kDate, "last")) + "tail!";
  dos.SetFile("/r/c/NET/LOCAL.NET", local);
}

// Mail for 50 areas, 15 of them twice, under a limit of 64 descriptors:
// batches end as the open bases fill what the limit leaves.
void ManyAreasFewDescriptors(MemoryDos& dos) {
  test::TarnSetup setup;
  setup.bases = {{"EMAIL", 0, 0}};
  for (int i = 1; i <= 50; ++i) setup.bases.push_back({"A" + std::to_string(i), i, 0});
  test::InstallTarn(dos, setup);
  dos.SetNow({2026, 12, 23, 9, 0, 0, 0, 0});
  dos.SetFile("/r/c/NET/BBSDATA.IND", std::string("\x05\x00\x03\x00", 4));
  dos.SetFile("/r/c/TARN/DATA/USERFILE.DAT", std::string(370 * 6, 'u'));
  std::string local;
  for (int i = 1; i <= 65; ++i) {
    const int area = (i - 1) % 50 + 1;
    local += Packet(Hdr(kPost, static_cast<uint16_t>(area), 0, 0, 99), {},
                    MessageText("P" + std::to_string(i), "ANN #7 @99", kDate, "post " + std::to_string(i)));
  }
  local += Packet(Hdr(kEmail, 0, 1234, 5, 99), {}, MessageText("Hi", "JOE #7 @99", kDate, "mail")) +
           Packet(Hdr(kBbsListFile, 3, 0, 0, 1), {}, "BBSLIST");
  dos.SetFile("/r/c/NET/LOCAL.NET", local);
  ConsumingNetworkPrograms(dos);
  dos.SetOpenFileLimit(64);
}

// The fixture in the WWIV 5 mode, its hosted area (subtype 23) tagged
// `tag` with the subscribers `list`.
void Wwiv5Hosting(MemoryDos& dos, const std::string& tag, const std::string& list) {
  Fixture(dos);
  dos.SetEnv("KELP_WWIV5", "1");
  dos.SetFile("/r/c/NET/KELPTAGS.NET", "23 " + tag + "\r\n");
  dos.RemoveFile("/r/c/NET/N23.NET");
  dos.SetFile("/r/c/NET/N" + tag + ".NET", list);
}

// The fixture in the WWIV 5 mode: today's types in LOCAL.NET, among them
// a new post for the area hosted here and requests that change its list.
void Wwiv5LocalNetFixture(MemoryDos& dos) {
  Wwiv5Hosting(dos, "HOSTED", "12\r\n34\r\n");
  const std::string hidden = "\x04" "0R 53 - 05/09/26 01:36:07 WWIVnet ->1234\r\n";
  std::string local =
      Packet(Hdr(kNewPost, 0, 1234, 0, 12), {}, std::string("HOSTED") + '\0' + MessageText("N", "AL #3 @12", kDate, hidden + "new")) +
      Packet(Hdr(kSubAddRequest, 0, 1234, 1, 56, 1), {}, std::string("HOSTED") + '\0') +
      Packet(Hdr(kEmailByName, 0, 1234, 0, 99), {}, std::string("sysop") + '\0' + MessageText("E", "BO #4 @99", kDate, "by name")) +
      Packet(Hdr(kNewPost, 0, 1234, 0, 99), {}, std::string("10") + '\0' + MessageText("G", "CY #5 @99", kDate, std::string(9000, 'g'))) +
      Packet(Hdr(kSubDropRequest, 0, 1234, 1, 12, 1), {}, std::string("HOSTED") + '\0') +
      Packet(Hdr(42, 0, 1234, 0, 99), {}, "kept aside") +
      Packet(Hdr(kPrePost, 23, 1234, 0, 99), {}, MessageText("Q", "BOB #7 @99", kDate, "pre")) + "tail!";
  dos.SetFile("/r/c/NET/LOCAL.NET", local);
}

TEST(KillSweep, UnbundleInTheWwiv5ModeLosesAndDuplicatesNothing) {
  // Every stopped run is also stopped again at every change of its rerun.
  for (const char* batch : {"1", "4096"}) KillSweep("U C:\\TARN", batch, Wwiv5LocalNetFixture, true);
  EXPECT_GT(Sweep("U C:\\TARN", DosCode::kDiskFull, Step(), "1", Wwiv5LocalNetFixture).failedRuns, 20 / Step());
}

// The fixture with the dead-mail ledger kept: its post of subtype 999 lands
// in deadmail.net in the batch of its import.
void LedgerFixture(MemoryDos& dos) {
  Fixture(dos);
  dos.SetEnv("KELP_DEADMAIL_LEDGER", "1");
}

TEST(KillSweep, DeadmailLedgerGetsEachDeadPostOnce) {
  MemoryDos dos;
  LedgerFixture(dos);
  ASSERT_EQ(test::RunIn(dos, "U C:\\TARN").status, 0);
  ASSERT_EQ(test::ParsePackets(dos.GetFile("/r/cwd/deadmail.net").value_or("")).size(), 1u);
  KillSweep("U C:\\TARN", "1", LedgerFixture, true);
  KillSweep("U C:\\TARN", "4096", LedgerFixture);
}

// The fixture with KELP_KEEP=2 and two files kept by earlier runs: U keeps
// the file it walked, and the older of the two goes.
void KeepFixture(MemoryDos& dos) {
  Fixture(dos);
  dos.SetEnv("KELP_KEEP", "2");
  dos.SetFile("/r/c/NET/kelpkeep/20261222-090000-001.net", "earlier 1");
  dos.SetFile("/r/c/NET/kelpkeep/20261222-090000-002.net", "earlier 2");
}

// The same on a host without hard links: the keep copies. Room for more
// files: a run stopped twice may walk the LO.NET a kill left as local.net
// twice (as any later U would), and these must not push the walked file out.
void KeepByCopyFixture(MemoryDos& dos) {
  KeepFixture(dos);
  dos.SetEnv("KELP_KEEP", "9");
  dos.SetLinks(false);
}

// What a kill may not change in the archive: the fixture's LOCAL.NET kept
// once, nothing on its way, and every other kept file whole (an earlier
// one, or the LO.NET that a kill left as local.net, which the rerun walks
// and keeps as any walked file).
std::string ArchiveFacts(MemoryDos& dos) {
  MemoryDos fixture;
  Fixture(fixture);
  const std::string walked = *fixture.GetFile("/r/c/NET/LOCAL.NET");
  int kept = 0;
  std::string facts;
  for (const std::string& path : dos.Files()) {
    if (path.rfind("/r/c/NET/kelpkeep/", 0) != 0) continue;
    const std::string name = path.substr(path.rfind('/') + 1), bytes = dos.GetFile(path).value_or("");
    bool clean = false;
    test::ParsePackets(bytes, &clean);
    if (bytes == walked)
      ++kept;
    else if (!IsKeptLocalNetName(name) || !(clean || bytes.rfind("earlier ", 0) == 0))
      facts += " " + name + " is no whole kept file;";
  }
  return "walked file kept x" + std::to_string(kept) + ";" + facts;
}

std::map<std::string, std::string> KeepEndState(MemoryDos& dos) {
  std::map<std::string, std::string> state = KillEndState(dos);
  std::erase_if(state, [](const auto& e) { return e.first.rfind("/r/c/NET/kelpkeep/", 0) == 0; });
  state["<archive>"] = ArchiveFacts(dos);
  return state;
}

// Killed anywhere, the archive holds the walked file whole or not at all,
// never twice; the rerun ends as one clean run, which kept it once.
TEST(KillSweep, WalkedFileIsKeptOnceAndWhole) {
  for (void (*setUp)(MemoryDos&) : {KeepFixture, KeepByCopyFixture}) {
    MemoryDos reference;
    setUp(reference);
    const std::string walked = *reference.GetFile("/r/c/NET/LOCAL.NET");
    ASSERT_EQ(test::RunIn(reference, "U C:\\TARN").status, 0);
    ASSERT_EQ(reference.GetFile("/r/c/NET/kelpkeep/20261223-090000-001.net"), walked);
    EXPECT_EQ(reference.HasFile("/r/c/NET/kelpkeep/20261222-090000-001.net"), setUp == KeepByCopyFixture);
    ASSERT_EQ(KeepEndState(reference)["<archive>"], "walked file kept x1;");
    for (bool half : {false, true}) {
      for (int64_t k = 1;; k += Step()) {
        MemoryDos dos;
        setUp(dos);
        if (!KillAt(dos, "U C:\\TARN", k, half)) break;
        int whole = 0;
        for (const std::string& path : dos.Files()) {
          const std::string name = path.substr(path.rfind('/') + 1);
          if (path.rfind("/r/c/NET/kelpkeep/", 0) != 0 || !IsKeptLocalNetName(name)) continue;
          const std::string bytes = dos.GetFile(path).value_or("");
          EXPECT_TRUE(bytes == walked || bytes.rfind("earlier ", 0) == 0) << "killed at change " << k << ": " << name;
          whole += bytes == walked;
        }
        EXPECT_LE(whole, 1) << "killed at change " << k;
      }
    }
  }
  KillSweep("U C:\\TARN", "4096", KeepFixture, false, KeepEndState);
  KillSweep("U C:\\TARN", "1", KeepByCopyFixture, true, KeepEndState);
}

TEST(KillSweep, UnbundleLosesAndDuplicatesNothing) {
  for (const char* batch : {"1", "3", "4096"}) KillSweep("U C:\\TARN", batch);
}

TEST(KillSweep, BundleSendsEachMessageOnce) {
  const std::string whole = std::to_string(kBundleBatchRecords);
  for (const char* tail : {"B C:\\TARN", "B C:\\TARN /LINK"})
    for (const char* batch : {"1", whole.c_str()}) KillSweep(tail, batch);
}

// Between the stopped U and its rerun, network1 delivers mail to
// LOCAL.NET (the one the walk claimed is another file by then, or it joins
// the unclaimed one), or another U writes its totals to KELP.LOG after the
// stopped run's: each packet is walked once, each walk's totals logged once.
TEST(KillSweep, UnbundleStoppedThenAnotherWriterLosesAndDuplicatesNothing) {
  const Meanwhile network1Delivers = [](MemoryDos& dos) {
    std::string local = "/r/c/NET/local.net";
    for (const std::string& path : dos.Files())
      if (EqualsIgnoreAsciiCase(path, local)) local = path;
    dos.SetFile(local, dos.GetFile(local).value_or("") +
                           Packet(Hdr(kEmail, 0, 1234, 5, 99), {}, MessageText("Late", "JOE #7 @99", kDate, "late")) +
                           Packet(Hdr(kPost, 10, 0, 0, 99), {}, MessageText("Late post", "ANN #7 @99", kDate, "late")));
  };
  // Its walk of no mail logs a totals line too.
  const Meanwhile otherNetworkLogs = [](MemoryDos& dos) { ASSERT_EQ(test::RunIn(dos, "U C:\\TARN /LINK").status, 0); };
  // Without the damaged tail, which mail delivered behind it would join.
  void (*const setUp)(MemoryDos&) = [](MemoryDos& dos) {
    Fixture(dos);
    const std::string local = *dos.GetFile("/r/c/NET/LOCAL.NET");
    dos.SetFile("/r/c/NET/LOCAL.NET", local.substr(0, local.size() - 5));
  };
  for (const Meanwhile& meanwhile : {network1Delivers, otherNetworkLogs})
    for (const char* batch : {"1", "4096"}) KillSweep("U C:\\TARN", batch, setUp, false, KillEndState, meanwhile);
  KillSweep("U C:\\TARN", "1", setUp, true, KillEndState, network1Delivers);
}

TEST(KillSweep, KilledAgainWhileSettling) {
  KillSweep("U C:\\TARN", "1", Fixture, true);
  KillSweep("B C:\\TARN", "1", Fixture, true);
}

TEST(KillSweep, UnbundleOfPacketsPastTheWindow) {
  KillSweep("U C:\\TARN", "4096", LargeFixture);
  EXPECT_GT(Sweep("U C:\\TARN", DosCode::kDiskFull, Step(), "1", LargeFixture).failedRuns, 40 / Step());
}


// The fixture with today's WWIV types: posts of one second to a tagged
// hosted area (dates one apart) beside e-mail by number, by name and to no
// one.
void Wwiv5Fixture(MemoryDos& dos) {
  Wwiv5Hosting(dos, "HOST", "12\r\n34\r\n12\r\n1234\r\n");
  std::string hdat, hbin, edat = *dos.GetFile("/r/c/TARN/MSGS/EMAIL.DAT"), ebin = *dos.GetFile("/r/c/TARN/MSGS/EMAIL.BIN");
  for (int i = 0; i < 3; ++i) test::AppendMessage(hdat, hbin, Local("Re: same", 0, 0), "hosted " + std::to_string(i));
  MessageRecord byName = Local("by name", 10006, 0), noOne = Local("no one", 10007, 0);
  byName.addresseeUser = noOne.addresseeUser = 0;
  byName.addresseeName = test::Field("Jane Doe", 16);
  test::AppendMessage(edat, ebin, byName, "to a name");
  test::AppendMessage(edat, ebin, noOne, "to no one");
  dos.SetFile("/r/c/TARN/MSGS/HOSTED.DAT", hdat);
  dos.SetFile("/r/c/TARN/MSGS/HOSTED.BIN", hbin);
  dos.SetFile("/r/c/TARN/MSGS/EMAIL.DAT", edat);
  dos.SetFile("/r/c/TARN/MSGS/EMAIL.BIN", ebin);
}

// A stopped run's posts keep the dates they landed with and the rest get
// those of one unbroken run, so a resume is byte for byte that run.
TEST(KillSweep, UnbundleOfMoreAreasThanTheDescriptorLimitHolds) {
  KillSweep("U C:\\TARN", "4096", ManyAreasFewDescriptors);
}

TEST(KillSweep, BundleWithWwiv5TypesSendsEachMessageOnce) {
  MemoryDos probe;
  Wwiv5Fixture(probe);
  ASSERT_EQ(test::RunIn(probe, "B C:\\TARN").status, 0);
  std::vector<uint16_t> types;
  for (const auto& p : test::ParsePackets(*probe.GetFile("/sent/p0.all"))) types.push_back(p.mainType);
  ASSERT_EQ(types, (std::vector<uint16_t>{kEmail, kEmailByName, kNewPost, kNewPost, kNewPost, kNewPost, kNewPost}))
      << "the fixture sends every kind";
  EXPECT_GT(Sweep("B C:\\TARN", DosCode::kDiskFull, Step(), "1", Wwiv5Fixture).failedRuns, 20 / Step());
  KillSweep("B C:\\TARN", "1", Wwiv5Fixture, true);
}

// U answers a subscription request by putting the changed subscriber list
// in place with a rename onto the list's name. Killed at any change (any
// step of that rename among them), U leaves a list under the name: a B
// before the rerun sends the hosted area's posts to its subscribers, never
// marks them handled for no one.
TEST(KillSweep, SubscriberListOutlivesAKilledUnbundle) {
  auto setUp = [](MemoryDos& dos) {
    Wwiv5Fixture(dos);  // the list in upper case, as a DOS copy leaves it
    dos.SetFile("/r/c/NET/LOCAL.NET", Packet(Hdr(kSubAddRequest, 0, 1234, 1, 56, 1), {}, std::string("HOST") + '\0'));
  };
  auto hostedPosts = [](MemoryDos& dos) {
    int n = 0;
    for (const auto& p : test::ParsePackets(EndState(dos)["<outbound>"]))
      n += p.mainType == kNewPost && p.text.rfind(std::string("HOST") + '\0', 0) == 0 && !p.list.empty();
    return n;
  };
  int kills = 0;
  for (int64_t k = 1;; ++k) {
    MemoryDos dos;
    setUp(dos);
    if (!KillAt(dos, "U C:\\TARN", k, false)) break;
    ++kills;
    int lists = 0;
    for (const std::string& path : dos.Files()) lists += EqualsIgnoreAsciiCase(path, "/r/c/NET/nhost.net");
    EXPECT_EQ(lists, 1) << "killed at " << k;
    ASSERT_EQ(test::RunIn(dos, "B C:\\TARN").status, 0) << "killed at " << k;
    ASSERT_EQ(test::RunIn(dos, "U C:\\TARN").status, 0) << "killed at " << k;
    EXPECT_EQ(hostedPosts(dos), 3) << "killed at " << k;
  }
  EXPECT_GT(kills, 5);
}

// The release before this one named a list waiting in kelpsub.new in the
// walk's state once the answer's batch had landed; stopped there, its run
// is finished by this one as an uninterrupted run would have ended.
TEST(KillSweep, SubscriberListLeftWaitingByTheReleaseBeforeIsPutInPlace) {
  auto setUp = [](MemoryDos& dos) {
    Wwiv5Fixture(dos);
    dos.SetFile("/r/c/NET/LOCAL.NET", Packet(Hdr(kSubAddRequest, 0, 1234, 1, 56, 1), {}, std::string("HOST") + '\0'));
  };
  MemoryDos reference;
  setUp(reference);
  ASSERT_EQ(test::RunIn(reference, "U C:\\TARN").status, 0);
  MemoryDos dos;
  setUp(dos);
  {
    FaultyDos faulty(dos);
    FaultPlan plan;
    plan.ops = kFaultRename;
    plan.pathContains = "kelpsub.new";
    plan.failAt = 1;
    plan.kill = true;
    faulty.SetPlan(plan);
    EXPECT_THROW(test::RunIn(dos, faulty, "U C:\\TARN"), FaultKill);
  }
  // LOCAL.CHK as that release left it: the batch landed, the list named in
  // the state.
  CheckpointFile chk(dos, "C:\\NET\\LOCAL.CHK", size_t{1} << 20);
  std::optional<CheckpointRecord> r = chk.Load();
  ASSERT_TRUE(r && r->replaces.size() == 1);
  std::optional<WalkState> landed = DecodeWalkState(r->stateIfLanded);
  ASSERT_TRUE(landed);
  landed->listToReplace = r->replaces[0].path;
  CheckpointRecord earlier;
  EncodeWalkState(*landed, earlier.state);
  chk.Write(earlier);
  chk.Close();
  ASSERT_TRUE(dos.GetFile("/r/c/NET/kelpsub.new"));
  ASSERT_EQ(test::RunIn(dos, "U C:\\TARN").status, 0);
  EXPECT_FALSE(dos.GetFile("/r/c/NET/kelpsub.new"));
  EXPECT_EQ(KillEndState(dos), KillEndState(reference));
}

// Deadmail and e-mail to unknown users across batches of one packet:
// killed at any change, the rerun logs their lines once, with the counts
// of one unbroken run.
TEST(KillSweep, OddityLinesAreLoggedOnceWithTheirCounts) {
  auto setUp = [](MemoryDos& dos) {
    Fixture(dos);
    dos.SetEnv("KELP_BATCH", "1");
    auto post = [](uint16_t minor) { return Packet(Hdr(kPost, minor, 0, 0, 99), {}, MessageText("D", "ANN #7 @99", kDate, "dead")); };
    auto mail = [](int16_t user) { return Packet(Hdr(kEmail, 0, 1234, user, 99), {}, MessageText("M", "JOE #7 @99", kDate, "mail")); };
    dos.SetFile("/r/c/NET/LOCAL.NET", post(45) + mail(99) + post(7) + mail(5) + post(45) + mail(99) + mail(0));
  };
  MemoryDos reference;
  setUp(reference);
  ASSERT_EQ(test::RunIn(reference, "U C:\\TARN").status, 0);
  const std::string expected = OddityLines(*reference.GetFile("/r/cwd/kelp.log"));
  ASSERT_EQ(expected,
            "Deadmail: subtype 45 x2, subtype 7 x1\r\n"
            "E-mail to unknown user 99 from 99 kept for user 99 x2\r\n"
            "E-mail to unknown user 0 from 99 kept for user 0\r\n");
  int kills = 0;
  for (int64_t k = 1;; ++k) {
    MemoryDos dos;
    setUp(dos);
    if (!KillAt(dos, "U C:\\TARN", k, false)) break;
    ++kills;
    ASSERT_EQ(test::RunIn(dos, "U C:\\TARN").status, 0) << "killed at " << k;
    EXPECT_EQ(OddityLines(*dos.GetFile("/r/cwd/kelp.log")), expected) << "killed at " << k;
  }
  EXPECT_GT(kills, 20);
}

// The per-area lines of KELP.LOG ("Subtype N count"), in the order logged.
std::string AreaLines(const std::string& log) {
  const std::regex line(R"(Subtype -?\d+ -?\d+\r\n)");
  std::string out;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it) out += it->str();
  return out;
}

// Posts for 256 areas, some of them twice, in batches of four packets.
void ManyAreasFixture(MemoryDos& dos) {
  test::TarnSetup setup;
  setup.bases = {{"EMAIL", 0, 0}};
  for (int i = 1; i <= 256; ++i) setup.bases.push_back({"A" + std::to_string(i), 1000 + i, 0});
  test::InstallTarn(dos, setup);
  dos.SetNow({2026, 12, 23, 9, 0, 0, 0, 0});
  dos.SetFile("/r/c/NET/BBSDATA.IND", std::string("\x05\x00\x03\x00", 4));
  dos.SetFile("/r/c/TARN/DATA/USERFILE.DAT", std::string(370 * 6, 'u'));
  std::string local;
  for (int i = 0; i < 320; ++i) {
    const auto subtype = static_cast<uint16_t>(1000 + i % 256 + 1);
    local += Packet(Hdr(kPost, subtype, 0, 0, 99), {}, MessageText("P" + std::to_string(i), "ANN #7 @99", kDate, "p"));
    if (i % 29 == 28) local += Packet(Hdr(kPost, 99, 0, 0, 99), {}, MessageText("D", "ANN #7 @99", kDate, "no area"));
  }
  dos.SetFile("/r/c/NET/LOCAL.NET", local + Packet(Hdr(kEmail, 0, 1234, 5, 99), {}, MessageText("Hi", "JOE #7 @99", kDate, "m")));
  dos.SetEnv("KELP_BATCH", "4");
  ConsumingNetworkPrograms(dos);
}

// Runs U over `dos` killed at its k-th write of LOCAL.CHK (half of it
// landed when `half`); true when the kill came.
bool KilledAtCheckpointWrite(MemoryDos& dos, int64_t k, bool half) {
  FaultyDos faulty(dos);
  FaultPlan plan;
  plan.ops = kFaultChanges;
  plan.pathContains = "local.chk";
  plan.failAt = k;
  plan.kill = true;
  plan.partialWrite = half;
  faulty.SetPlan(plan);
  try {
    test::RunIn(dos, faulty, "U C:\\TARN");
  } catch (const FaultKill&) {
  }
  return faulty.Fired();
}

std::vector<std::string> SortedLines(const std::string& lines) {
  std::vector<std::string> v;
  for (size_t at = 0; at < lines.size(); at = lines.find('\n', at) + 1)
    v.push_back(lines.substr(at, lines.find('\n', at) - at));
  std::sort(v.begin(), v.end());
  return v;
}

// Killed at any write of LOCAL.CHK (whole or half of it), U resumes to the
// counts of one unbroken run: each area's line in KELP.LOG, once, and every
// file as that run left it.
TEST(KillSweep, ManyAreasResumeToTheCountsOfAnUnbrokenRun) {
  MemoryDos reference;
  ManyAreasFixture(reference);
  ASSERT_EQ(test::RunIn(reference, "U C:\\TARN").status, 0);
  const std::string expected = AreaLines(*reference.GetFile("/r/cwd/kelp.log"));
  ASSERT_EQ(std::count(expected.begin(), expected.end(), '\n'), 256 + 1) << "every area and e-mail counted";
  const auto expectedFiles = KillEndState(reference);
  int kills = 0;
  for (bool half : {false, true}) {
    for (int64_t k = 1;; k += Step()) {
      MemoryDos dos;
      ManyAreasFixture(dos);
      if (!KilledAtCheckpointWrite(dos, k, half)) break;
      ++kills;
      const std::string why = "killed at write " + std::to_string(k) + " of LOCAL.CHK" + (half ? ", half of it" : "");
      ASSERT_EQ(test::RunIn(dos, "U C:\\TARN").status, 0) << why;
      ASSERT_EQ(AreaLines(*dos.GetFile("/r/cwd/kelp.log")), expected) << why;
      auto files = KillEndState(dos);
      ASSERT_TRUE(files == expectedFiles) << why << "\n" << DescribeDiff(expectedFiles, files);
    }
  }
  EXPECT_GT(kills, 2 * 80 / Step()) << "the sweep reached the walk's batches";
}

// Killed, resumed under the table in reverse and killed again: each count
// stays with its subtype through both resumes.
TEST(KillSweep, ManyAreasResumedUnderAnEditedTableKeepTheirCounts) {
  MemoryDos reference;
  ManyAreasFixture(reference);
  ASSERT_EQ(test::RunIn(reference, "U C:\\TARN").status, 0);
  const std::vector<std::string> expected = SortedLines(AreaLines(*reference.GetFile("/r/cwd/kelp.log")));
  std::vector<DatabaseRecord> reversed = {{"EMAIL", 0, 0}};
  for (int i = 256; i >= 1; --i) reversed.push_back({"A" + std::to_string(i), 1000 + i, 0});
  int kills = 0;
  for (int64_t k = 1;; k += 9) {
    MemoryDos probe;
    ManyAreasFixture(probe);
    if (!KilledAtCheckpointWrite(probe, k, false)) break;
    for (int64_t j = 1;; j += 9) {
      MemoryDos dos;
      ManyAreasFixture(dos);
      KilledAtCheckpointWrite(dos, k, false);
      dos.SetFile("/r/c/TARN/DATABASE.CFG", test::DatabaseBytes(reversed));
      const bool again = KilledAtCheckpointWrite(dos, j, false);
      const std::string why = "killed at write " + std::to_string(k) + " of LOCAL.CHK, then under the table reversed" +
                              (again ? " at write " + std::to_string(j) : " not");
      ASSERT_EQ(test::RunIn(dos, "U C:\\TARN").status, 0) << why;
      ASSERT_EQ(SortedLines(AreaLines(*dos.GetFile("/r/cwd/kelp.log"))), expected) << why;
      ++kills;
      if (!again) break;
    }
  }
  EXPECT_GT(kills, 100) << "the sweep reached the walk's batches";
}

// The titles of the packets the network was given or will be, counted.
std::map<std::string, int> OutboundTitles(MemoryDos& dos) {
  std::map<std::string, int> seen;
  for (const auto& p : test::ParsePackets(EndState(dos)["<outbound>"])) ++seen[p.text.substr(0, p.text.find('\0'))];
  return seen;
}

// P0.CHK as the previous release leaves it while a batch lands: records
// first.. of `basePath`, P0.NET from p0Before to p0After, each record's
// (sent, forwarded) before and after.
std::string PreviousReleaseBundleMark(const std::string& basePath, uint32_t first, int64_t p0Before, int64_t p0After,
                                      const std::vector<std::array<uint16_t, 4>>& flags) {
  std::string out(32 + basePath.size() + 8 * flags.size(), '\0');
  auto* p = reinterpret_cast<uint8_t*>(out.data());
  PutU32(p, 0x4B304843);
  PutU32(p + 4, first);
  PutU32(p + 8, static_cast<uint32_t>(flags.size()));
  PutU32(p + 12, static_cast<uint32_t>(basePath.size()));
  PutU32(p + 16, static_cast<uint32_t>(p0Before));
  PutU32(p + 20, static_cast<uint32_t>(p0Before >> 32));
  PutU32(p + 24, static_cast<uint32_t>(p0After));
  PutU32(p + 28, static_cast<uint32_t>(p0After >> 32));
  std::memcpy(p + 32, basePath.data(), basePath.size());
  for (size_t i = 0; i < flags.size(); ++i)
    for (size_t k = 0; k < 4; ++k) PutU16(p + 32 + basePath.size() + 8 * i + 2 * k, flags[i][k]);
  uint32_t sum = 2166136261u;
  for (size_t i = 4; i < out.size(); ++i) sum = (sum ^ static_cast<uint8_t>(out[i])) * 16777619u;
  out.resize(out.size() + 4);
  PutU32(reinterpret_cast<uint8_t*>(out.data()) + out.size() - 4, sum);
  return out;
}

// A batch that the previous release left in flight is finished (its packets
// landed) or undone (they did not), not sent again.
TEST(FaultSweep, BundleSettlesTheBatchOfThePreviousRelease) {
  MemoryDos reference;
  Fixture(reference);
  ASSERT_EQ(test::RunIn(reference, "B C:\\TARN").status, 0);
  // The e-mail area's packet comes first in P0.NET.
  const std::string p0 = *reference.GetFile("/sent/p0.all");
  const auto* h = reinterpret_cast<const uint8_t*>(p0.data());
  const size_t firstPacket = 24 + 2 * size_t{GetU16(h + 12)} + GetU32(h + 18);
  const std::string marked = *reference.GetFile("/r/c/TARN/MSGS/EMAIL.DAT");
  for (bool landed : {true, false}) {
    for (bool renamed : {false, true}) {
      SCOPED_TRACE(landed ? "the packet landed" : "the packet did not land");
      SCOPED_TRACE(renamed ? "EMAIL renamed since" : "the same table");
      MemoryDos dos;
      Fixture(dos);
      const std::string unmarked = *dos.GetFile("/r/c/TARN/MSGS/EMAIL.DAT");
      std::vector<std::array<uint16_t, 4>> flags;
      for (size_t r = 0; r < 3; ++r) {
        auto at = [&](const std::string& dat, size_t off) {
          return GetU16(reinterpret_cast<const uint8_t*>(dat.data()) + r * kMessageRecordSize + off);
        };
        flags.push_back({at(unmarked, kSentFlagsOffset), at(unmarked, kForwardedMarkOffset),
                         at(marked, kSentFlagsOffset), at(marked, kForwardedMarkOffset)});
      }
      dos.SetFile("/r/c/NET/p0.net", p0.substr(0, landed ? firstPacket : firstPacket / 2));
      dos.SetFile("/r/c/NET/P0.CHK",
                  PreviousReleaseBundleMark("C:\\TARN\\MSGS\\EMAIL", 1, 0, static_cast<int64_t>(firstPacket), flags));
      if (renamed) {
        // That release's record does not say whether the marks were being
        // written: refused until the table is back.
        RenameFixtureBase(dos, "EMAIL", "EMAILXX");
        ASSERT_EQ(test::RunIn(dos, "B C:\\TARN").status, 1);
        RenameFixtureBase(dos, "EMAILXX", "EMAIL");
      }
      ASSERT_EQ(test::RunIn(dos, "B C:\\TARN").status, 0);
      EXPECT_EQ(OutboundTitles(dos), OutboundTitles(reference));
      bool clean = false;
      test::ParsePackets(EndState(dos)["<outbound>"], &clean);
      EXPECT_TRUE(clean);
    }
  }
}

// B of the release before this layout, killed once its first batch's
// packets were in P0.NET, is settled by this one: P0.CHK of that release
// has no header, its slot 1 (odd sequence numbers, the first written) at
// 16 + 2 * (longest path + 320) + 16384, the longest path being a base's
// plus 4 or the network directory's plus 16: here C:\TARN\MSGS\GENERAL,
// so byte 17088, and slot 0 never written.
TEST(FaultSweep, BundleSettlesTheBatchOfTheReleaseBefore) {
  MemoryDos reference;
  Fixture(reference);
  ASSERT_EQ(test::RunIn(reference, "B C:\\TARN").status, 0);
  MemoryDos dos;
  Fixture(dos);
  {
    FaultyDos faulty(dos);
    FaultPlan plan;
    plan.ops = kFaultWrite;
    plan.pathContains = "P0.CHK";
    plan.failAt = 2;
    plan.kill = true;
    faulty.SetPlan(plan);
    try {
      test::RunIn(dos, faulty, "B C:\\TARN");
    } catch (const FaultKill&) {
    }
    ASSERT_TRUE(faulty.Fired());
  }
  std::optional<CheckpointRecord> inFlight = CheckpointFile(dos, "C:\\NET\\P0.CHK", 1).Load();
  ASSERT_TRUE(inFlight);
  ASSERT_EQ(inFlight->marks.size(), 2u) << "P0.NET and EMAIL.DAT";
  std::string chk(17088, '\0');
  chk += test::EarlierSlot(*inFlight, 1);
  dos.SetFile("/r/c/NET/p0.chk", chk);
  ASSERT_EQ(test::RunIn(dos, "B C:\\TARN").status, 0);
  EXPECT_EQ(OutboundTitles(dos), OutboundTitles(reference));
}

// The sysop renames a base in DATABASE.CFG (files and all) between a
// killed B and its rerun: the checkpoint's slots are found where they are
// whatever the table says now, so a batch whose packets had reached P0.NET
// is finished, not sent again. When the renamed base is the one whose batch
// was in flight, the rerun cannot tell which base the checkpoint's marks
// are for: it refuses, and once the table is put back sends each message
// once.
TEST(FaultSweep, BundleKilledThenABaseRenamedSendsEachMessageOnce) {
  MemoryDos reference;
  Fixture(reference);
  ASSERT_EQ(test::RunIn(reference, "B C:\\TARN").status, 0);
  const std::map<std::string, int> once = OutboundTitles(reference);
  ASSERT_FALSE(once.empty());
  for (const std::string from : {"GENERAL", "HOSTED", "EMAIL"}) {
    const std::string to = (from + "XX").substr(0, 8);
    int refused = 0;
    for (int k = 1;; ++k) {
      SCOPED_TRACE(from + " renamed, killed at P0.CHK write " + std::to_string(k));
      MemoryDos dos;
      Fixture(dos);
      FaultyDos faulty(dos);
      FaultPlan plan;
      plan.ops = kFaultWrite;
      plan.pathContains = "P0.CHK";
      plan.failAt = k;  // 2: the first batch's packets are in P0.NET, its marks not yet
      plan.kill = true;
      faulty.SetPlan(plan);
      try {
        test::RunIn(dos, faulty, "B C:\\TARN");
      } catch (const FaultKill&) {
      }
      if (!faulty.Fired()) break;
      RenameFixtureBase(dos, from, to);
      const test::RunResult rerun = test::RunIn(dos, "B C:\\TARN");
      if (rerun.status != 0) {
        ASSERT_EQ(rerun.status, 1);
        ++refused;
        EXPECT_NE(dos.GetFile("/r/cwd/kelp.log")
                      .value_or("")
                      .find("P0.CHK holds a batch in flight for C:\\TARN\\MSGS\\" + from +
                            ".dat, a base this area table does not list: put that table back and run again\r\n"),
                  std::string::npos);
        RenameFixtureBase(dos, to, from);
        ASSERT_EQ(test::RunIn(dos, "B C:\\TARN").status, 0);
      }
      EXPECT_EQ(OutboundTitles(dos), once);
    }
    // Once its marks may be written, the batch of a base that sends is
    // refused; HOSTED sends nothing.
    EXPECT_EQ(refused != 0, from != "HOSTED") << from;
  }
}

// The fixture whose LOCAL.NET holds only a pre-post of the hosted area: U
// imports nothing into the areas that send, and its network1 runs (P1.NET).
void PrePostFixture(MemoryDos& dos) {
  Fixture(dos);
  dos.SetFile("/r/c/NET/LOCAL.NET",
              Packet(Hdr(kPrePost, 23, 1234, 0, 99), {}, MessageText("Q", "BOB #7 @99", kDate, "pre")));
}

// B stopped (failed, or killed) after a batch's packets reached P0.NET and
// before its checkpoint said so; then U, whose network1 takes P0.NET, then
// B. The batch is settled before that network1 runs, so the last B neither
// undoes it nor sends it again: the network is given every message once.
TEST(FaultSweep, BundleStoppedBeforeAnotherCommandSendsEachMessageOnce) {
  MemoryDos reference;
  PrePostFixture(reference);
  for (const char* tail : {"B C:\\TARN", "U C:\\TARN", "B C:\\TARN"}) ASSERT_EQ(test::RunIn(reference, tail).status, 0);
  const std::map<std::string, int> once = OutboundTitles(reference);
  ASSERT_EQ(once.size(), 3u);  // "to net", "new1", "new2"
  for (const auto& [title, count] : once) EXPECT_EQ(count, 1) << title;

  for (bool kill : {false, true}) {
    SCOPED_TRACE(kill ? "killed" : "failed");
    MemoryDos dos;
    PrePostFixture(dos);
    FaultyDos faulty(dos);
    FaultPlan plan;
    plan.ops = kFaultWrite;
    plan.pathContains = "P0.CHK";
    plan.failAt = 2;  // the first batch's "appends landed"
    plan.kill = kill;
    faulty.SetPlan(plan);
    try {
      EXPECT_EQ(test::RunIn(dos, faulty, "B C:\\TARN").status, 1);
    } catch (const FaultKill&) {
    }
    ASSERT_TRUE(faulty.Fired());
    ASSERT_FALSE(dos.GetFile("/r/c/NET/p0.net").value_or("").empty()) << "the batch is in P0.NET";
    ASSERT_EQ(test::RunIn(dos, "U C:\\TARN").status, 0);
    ASSERT_TRUE(dos.HasFile("/sent/p0.all")) << "U's network1 took P0.NET";
    ASSERT_EQ(test::RunIn(dos, "B C:\\TARN").status, 0);
    EXPECT_EQ(OutboundTitles(dos), once);
  }
}

}  // namespace
}  // namespace kelp

namespace kelp {
namespace {

// A local post written after one B and before a U that imports into the
// same base (its records carry the sent bit) is still sent by the next B,
// which goes on from its own position there; nothing is sent twice.
TEST(BundleAfterUnbundle, LocalPostWrittenBeforeAnImportIsSent) {
  MemoryDos dos;
  Fixture(dos);
  ASSERT_EQ(test::RunIn(dos, "B C:\\TARN").status, 0);
  std::string dat = *dos.GetFile("/r/c/TARN/MSGS/GENERAL.DAT"), bin = *dos.GetFile("/r/c/TARN/MSGS/GENERAL.BIN");
  test::AppendMessage(dat, bin, Local("later", 0, 0), "written before the import");
  dos.SetFile("/r/c/TARN/MSGS/GENERAL.DAT", dat);
  dos.SetFile("/r/c/TARN/MSGS/GENERAL.BIN", bin);
  ASSERT_EQ(test::RunIn(dos, "U C:\\TARN").status, 0);
  ASSERT_EQ(test::RunIn(dos, "B C:\\TARN").status, 0);
  const std::map<std::string, int> sent = OutboundTitles(dos);
  EXPECT_EQ(sent.count("later") ? sent.at("later") : 0, 1);
  for (const auto& [title, count] : sent) EXPECT_EQ(count, 1) << title;
}

}  // namespace
}  // namespace kelp

namespace kelp {
namespace {

// The titles of every base's messages with the start of their bodies, each
// base's sorted, and whether every body lies in its .bin.
std::map<std::string, std::vector<std::string>> BaseTitles(MemoryDos& dos) {
  std::map<std::string, std::vector<std::string>> out;
  for (const std::string& path : dos.Files()) {
    if (path.rfind("/r/c/TARN/MSGS/", 0) != 0 || LowerAscii(path.substr(path.size() - 4)) != ".dat") continue;
    const std::string stem = path.substr(0, path.size() - 4);
    std::string bin;
    for (const std::string& other : dos.Files())
      if (EqualsIgnoreAsciiCase(other, stem + ".bin")) bin = *dos.GetFile(other);
    std::vector<std::string>& titles = out[LowerAscii(stem)];
    for (const auto& r : test::ParseBase(*dos.GetFile(path), bin)) {
      EXPECT_TRUE(r.bodyInside) << path;
      titles.push_back(r.rec.title.substr(0, r.rec.title.find('\0')) + ": " + r.body.substr(0, 32));
    }
    std::sort(titles.begin(), titles.end());
  }
  return out;
}

// As the BBS writes a post to GENERAL (sent flags `flags`): its record at
// the next record number (over a part of a record, if one was left), its
// body at the end of the .bin.
void BbsPostsToGeneral(MemoryDos& dos, uint16_t flags) {
  std::string dat = dos.GetFile("/r/c/TARN/MSGS/GENERAL.DAT").value_or("");
  std::string bin = dos.GetFile("/r/c/TARN/MSGS/GENERAL.BIN").value_or("");
  dat.resize(dat.size() / kMessageRecordSize * kMessageRecordSize);
  test::AppendMessage(dat, bin, Local("bbs", 0, flags), "posted between the runs");
  dos.SetFile("/r/c/TARN/MSGS/GENERAL.DAT", dat);
  dos.SetFile("/r/c/TARN/MSGS/GENERAL.BIN", bin);
}

// A U killed at any change, then a local post written by the BBS to GENERAL,
// then U again: every message of the walk is in its base once, beside the
// local post, the local post is kept, and the walk's totals are logged once.
TEST(KillSweep, UnbundleResumedAfterTheBbsWroteToABase) {
  auto post = [](MemoryDos& dos) { BbsPostsToGeneral(dos, 6); };
  // Half writes too: a body cut short then followed by the BBS's is never
  // cut back over the BBS's body, nor records of a batch cut short over
  // the BBS's record.
  const std::pair<const char*, bool> cases[] = {{"1", false}, {"1", true}, {"3", false}, {"3", true}, {"4096", false}, {"4096", true}};
  for (const auto& [batch, half] : cases) {
    MemoryDos reference;
    Fixture(reference);
    reference.SetEnv("KELP_BATCH", batch);
    ASSERT_EQ(test::RunIn(reference, "U C:\\TARN").status, 0);
    post(reference);
    const auto expected = BaseTitles(reference);
    const std::string totals = LogTotals(*reference.GetFile("/r/cwd/kelp.log"));
    int kills = 0;
    for (int64_t k = 1;; ++k) {
      MemoryDos dos;
      Fixture(dos);
      dos.SetEnv("KELP_BATCH", batch);
      if (!KillAt(dos, "U C:\\TARN", k, half)) break;
      ++kills;
      post(dos);
      const std::string where =
          std::string("batches of ") + batch + ", killed at " + std::to_string(k) + (half ? ", half written" : "");
      // The rerun, killed in turn at each change (its records among the
      // BBS's are found again), then run through.
      for (int64_t j = 1; half; ++j) {
        MemoryDos again;
        Fixture(again);
        again.SetEnv("KELP_BATCH", batch);
        KillAt(again, "U C:\\TARN", k, half);
        post(again);
        if (!KillAt(again, "U C:\\TARN", j, true)) break;
        ASSERT_EQ(test::RunIn(again, "U C:\\TARN").status, 0) << where << ", then at " << j;
        ASSERT_EQ(BaseTitles(again), expected) << where << ", then at " << j;
      }
      ASSERT_EQ(test::RunIn(dos, "U C:\\TARN").status, 0) << where;
      ASSERT_EQ(BaseTitles(dos), expected) << where;
      ASSERT_EQ(LogTotals(*dos.GetFile("/r/cwd/kelp.log")), totals) << where;
    }
    EXPECT_GT(kills, 10);
  }
}

}  // namespace
}  // namespace kelp

namespace kelp {
namespace {

// Between the kill and the rerun the BBS posts and B for the other network
// marks the landed records as sent: they are still known as the batch's.
TEST(KillSweep, UnbundleResumedAfterBMarkedItsRecordsIsImportedOnce) {
  auto post = [](MemoryDos& dos) { BbsPostsToGeneral(dos, 0); };
  MemoryDos reference;
  Fixture(reference);
  ASSERT_EQ(test::RunIn(reference, "U C:\\TARN").status, 0);
  post(reference);
  ASSERT_EQ(test::RunIn(reference, "B C:\\TARN /LINK").status, 0);
  const auto expected = BaseTitles(reference);
  for (int64_t k = 1;; ++k) {
    MemoryDos dos;
    Fixture(dos);
    if (!KillAt(dos, "U C:\\TARN", k, true)) break;
    post(dos);
    ASSERT_EQ(test::RunIn(dos, "B C:\\TARN /LINK").status, 0) << "killed at " << k;
    ASSERT_EQ(test::RunIn(dos, "U C:\\TARN").status, 0) << "killed at " << k;
    ASSERT_EQ(BaseTitles(dos), expected) << "killed at " << k;
  }
}

}  // namespace
}  // namespace kelp

namespace kelp {
namespace {

// The checkpoint of a run stopped in one mode is read by a rerun in the
// other: the mode changes what the packets mean, not where the walk stands.
TEST(KillSweep, RerunInTheOtherModeResumesTheWalk) {
  auto emails = [](MemoryDos& dos, const char* wwiv5) {
    Fixture(dos);
    std::string local;
    for (int i = 0; i < 12; ++i)
      local += Packet(Hdr(kEmail, 0, 1234, 5, 99), {}, MessageText("M" + std::to_string(i), "JOE #7 @99", kDate, "mail"));
    dos.SetFile("/r/c/NET/LOCAL.NET", local);
    dos.SetEnv("KELP_BATCH", "1");
    dos.SetEnv("KELP_WWIV5", wwiv5);
  };
  MemoryDos reference;
  emails(reference, "");
  ASSERT_EQ(test::RunIn(reference, "U C:\\TARN").status, 0);
  const auto expected = BaseTitles(reference);
  for (const auto& [first, then] : {std::pair<const char*, const char*>{"1", ""}, {"", "1"}}) {
    int kills = 0;
    for (int64_t k = 1;; ++k) {
      MemoryDos dos;
      emails(dos, first);
      if (!KillAt(dos, "U C:\\TARN", k, false)) break;
      ++kills;
      dos.SetEnv("KELP_WWIV5", then);
      ASSERT_EQ(test::RunIn(dos, "U C:\\TARN").status, 0) << "killed at " << k;
      ASSERT_EQ(BaseTitles(dos), expected) << "killed at " << k << " with KELP_WWIV5=" << first;
    }
    EXPECT_GT(kills, 10);
  }
}

}  // namespace
}  // namespace kelp

namespace kelp {
namespace {

// Every message of the bases, with its body's size and hash, sorted: a
// message imported twice, lost or given another's body shows.
std::vector<std::string> AllMessages(MemoryDos& dos) {
  std::vector<std::string> out;
  for (const std::string& path : dos.Files()) {
    if (path.rfind("/r/c/TARN/MSGS/", 0) != 0 || LowerAscii(path.substr(path.size() - 4)) != ".dat") continue;
    std::string bin;
    for (const std::string& other : dos.Files())
      if (EqualsIgnoreAsciiCase(other, path.substr(0, path.size() - 4) + ".bin")) bin = *dos.GetFile(other);
    for (const auto& r : test::ParseBase(*dos.GetFile(path), bin))
      out.push_back(LowerAscii(path) + " " + r.rec.title.substr(0, r.rec.title.find('\0')) + ": " +
                    std::to_string(r.body.size()) + " bytes, hash " + std::to_string(HashBytes(r.body.data(), r.body.size())));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A hand-off in which network1 delivers mail for this node (an e-mail of
// 1.5 MB, past the copy's 1 MB pieces, and a small one) while network2
// cannot start: the delivered mail is set aside and given back to the
// local.net that network2 left. B's network1 delivers one more e-mail.
// `network2Takes`: network2 runs and takes local.net, so the set-aside is
// given back by rename.
void GiveBackFixture(MemoryDos& dos, bool network2Takes = false) {
  Fixture(dos);
  dos.SetFile("/r/c/NET/LOCAL.NET",
              Packet(Hdr(kPrePost, 23, 1234, 0, 99), {}, MessageText("Q", "BOB #7 @99", kDate, "pre")) +
                  Packet(Hdr(kEmail, 0, 1234, 5, 99), {}, MessageText("First", "JOE #7 @99", kDate, "first")) +
                  Packet(Hdr(7, 0, 0, 0, 1), {3, 4}, "passed on"));
  dos.OnProgram([network2Takes](MemoryDos& d, const std::vector<std::string>& argv, const auto&) {
    if (argv[0] == "network2" && network2Takes) {
      for (const std::string& path : d.Files())
        if (EqualsIgnoreAsciiCase(path, "/r/c/NET/local.net")) d.RemoveFile(path);
      return true;
    }
    if (argv[0] == "network2") return false;
    if (argv[0] != "network1") return true;
    auto deliver = [&d](const char* once, const std::string& mail) {
      if (d.HasFile(once)) return;
      d.SetFile(once, "");
      std::string local = "/r/c/NET/local.net";
      for (const std::string& path : d.Files())
        if (EqualsIgnoreAsciiCase(path, local)) local = path;
      d.SetFile(local, d.GetFile(local).value_or("") + mail);
    };
    for (const char* name : {"p0.net", "p1.net"}) {
      for (const std::string& path : d.Files()) {
        if (!EqualsIgnoreAsciiCase(path, std::string("/r/c/NET/") + name)) continue;
        d.SetFile(std::string("/sent/") + name, d.GetFile(std::string("/sent/") + name).value_or("") + *d.GetFile(path));
        d.RemoveFile(path);
        if (name[1] == '1') {
          std::string big(size_t{3} << 19, 'B');
          for (size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>('a' + i / 4096 % 26);
          deliver("/sent/p1.delivered",
                  Packet(Hdr(kEmail, 0, 1234, 5, 99), {}, MessageText("Big", "JOE #7 @99", kDate, big)) +
                      Packet(Hdr(kEmail, 0, 1234, 5, 99), {}, MessageText("Small", "JOE #7 @99", kDate, "small")));
        } else {
          deliver("/sent/p0.delivered",
                  Packet(Hdr(kEmail, 0, 1234, 5, 99), {}, MessageText("Later", "JOE #7 @99", kDate, "later")));
        }
      }
    }
    return true;
  });
}

// U killed (or failed) at each change of the run, half writes too, then
// `between` (the commands another run does meanwhile), `meanwhile` (what
// another program does to the files) and U until nothing is left to
// import: every e-mail is in the base once, with its own body, and nothing
// went to LOCAL.BAD.
void GiveBackSweep(const std::vector<std::string>& between,
                   const std::function<void(MemoryDos&)>& meanwhile = [](MemoryDos&) {}, bool network2Takes = false) {
  const std::vector<std::string> after = {"U C:\\TARN", "U C:\\TARN", "U C:\\TARN"};
  MemoryDos reference;
  GiveBackFixture(reference, network2Takes);
  ASSERT_EQ(test::RunIn(reference, "U C:\\TARN").status, network2Takes ? 0 : 3) << "network2 started or not";
  ASSERT_TRUE(reference.HasFile("/r/c/NET/local.net"));
  ASSERT_FALSE(reference.HasFile("/r/c/NET/kelpu.sav")) << "given back";
  for (const std::string& tail : between) test::RunIn(reference, tail);
  meanwhile(reference);
  for (const std::string& tail : after) test::RunIn(reference, tail);
  const std::vector<std::string> expected = AllMessages(reference);
  int titled = 0;
  for (const std::string& m : expected) titled += m.find(" Big: ") != std::string::npos || m.find(" Small: ") != std::string::npos;
  ASSERT_EQ(titled, 2) << "the set-aside mail is imported";

  for (bool kill : {true, false}) {
    for (bool half : {false, true}) {
      int inFlight = 0;  // runs stopped with a give-back in flight
      for (int64_t k = 1;; ++k) {
        MemoryDos dos;
        GiveBackFixture(dos, network2Takes);
        FaultyDos faulty(dos);
        FaultPlan plan;
        plan.ops = kFaultChanges;
        plan.failAt = k;
        plan.kill = kill;
        plan.partialWrite = half;
        faulty.SetPlan(plan);
        try {
          test::RunIn(dos, faulty, "U C:\\TARN");
        } catch (const FaultKill&) {
        }
        if (!faulty.Fired()) break;
        inFlight += dos.HasFile("/r/c/NET/kelpu.chk");
        const std::string why = std::string(kill ? "killed" : "failed") + " at change " + std::to_string(k) +
                                (half ? ", half the write landed" : "");
        for (const std::string& tail : between) test::RunIn(dos, tail);
        meanwhile(dos);
        for (const std::string& tail : after) {
          const int status = test::RunIn(dos, tail).status;
          ASSERT_TRUE(status == 0 || status == 3) << why << ": " << tail << " ended with " << status;
        }
        ASSERT_EQ(AllMessages(dos), expected) << why;
        EXPECT_FALSE(dos.HasFile("/r/c/NET/local.bad")) << why;
        EXPECT_FALSE(dos.HasFile("/r/c/NET/kelpu.sav")) << why;
      }
      // Its checkpoint's two writes, the two pieces between them, the delete.
      EXPECT_GE(inFlight, 5) << "the sweep stopped runs inside the give-back";
    }
  }
}

TEST(KillSweep, SetAsideIsGivenBackOnce) { GiveBackSweep({}); }

// B's network1 adds to local.net between the stopped U and its rerun: its
// mail is kept, and the set-aside mail is still given back once.
TEST(KillSweep, SetAsideIsGivenBackOnceWhenNetwork1DeliversMeanwhile) { GiveBackSweep({"B C:\\TARN"}); }

// network2 takes the local.net it was given: the set-aside is given back
// by rename, once, at every stop.
TEST(KillSweep, SetAsideIsGivenBackOnceByRename) {
  GiveBackSweep({}, [](MemoryDos&) {}, true);
}

// The same with mail that network1, run by another program between the
// stopped U and its rerun, puts in a LOCAL.NET of its own: it is kept, and
// the set-aside joins it.
TEST(KillSweep, SetAsideIsGivenBackOnceByRenameWhenNetwork1MakesLocalNetMeanwhile) {
  GiveBackSweep({}, [](MemoryDos& dos) {
    std::string local = "/r/c/NET/local.net";
    for (const std::string& path : dos.Files())
      if (EqualsIgnoreAsciiCase(path, local)) local = path;
    dos.SetFile(local, dos.GetFile(local).value_or("") +
                           Packet(Hdr(kEmail, 0, 1234, 5, 99), {}, MessageText("Behind", "JOE #7 @99", kDate, "behind")));
  }, true);
}

// network1, run by another program between the stopped U and its rerun,
// appends mail to local.net (behind whatever part of the give-back had
// landed): that mail is kept whole, and the set-aside mail is still given
// back once, with its own bodies.
TEST(KillSweep, SetAsideIsGivenBackOnceWhenNetwork1AppendsBehindIt) {
  GiveBackSweep({}, [](MemoryDos& dos) {
    std::string local = "/r/c/NET/local.net";
    for (const std::string& path : dos.Files())
      if (EqualsIgnoreAsciiCase(path, local)) local = path;
    dos.SetFile(local, dos.GetFile(local).value_or("") +
                           Packet(Hdr(kEmail, 0, 1234, 5, 99), {}, MessageText("Behind", "JOE #7 @99", kDate, "behind")));
  });
}

}  // namespace
}  // namespace kelp

namespace kelp {
namespace {

// U killed at any change, then a base it writes to renamed, files and all:
// the rerun imports each post once, or refuses until the table is back.
TEST(KillSweep, UnbundleKilledThenABaseRenamedImportsEachPostOnce) {
  for (const char* batch : {"1", "4096"}) {
    MemoryDos reference;
    Fixture(reference);
    reference.SetEnv("KELP_BATCH", batch);
    ASSERT_EQ(test::RunIn(reference, "U C:\\TARN").status, 0);
    RenameFixtureBase(reference, "GENERAL", "GENERALX");
    const auto expected = BaseTitles(reference);
    int refused = 0;
    for (int64_t k = 1;; ++k) {
      MemoryDos dos;
      Fixture(dos);
      dos.SetEnv("KELP_BATCH", batch);
      if (!KillAt(dos, "U C:\\TARN", k, false)) break;
      const std::string where = std::string("batches of ") + batch + ", killed at " + std::to_string(k);
      RenameFixtureBase(dos, "GENERAL", "GENERALX");
      const test::RunResult rerun = test::RunIn(dos, "U C:\\TARN");
      if (rerun.status != 0) {
        ASSERT_EQ(rerun.status, 1) << where;
        ++refused;
        EXPECT_NE(dos.GetFile("/r/cwd/kelp.log")
                      .value_or("")
                      .find("LOCAL.CHK holds a batch in flight for C:\\TARN\\MSGS\\GENERAL."),
                  std::string::npos)
            << where;
        RenameFixtureBase(dos, "GENERALX", "GENERAL");
        ASSERT_EQ(test::RunIn(dos, "U C:\\TARN").status, 0) << where;
        RenameFixtureBase(dos, "GENERAL", "GENERALX");
      }
      ASSERT_EQ(BaseTitles(dos), expected) << where;
    }
    EXPECT_GT(refused, 0) << "kills while a batch for GENERAL was in flight";
  }
}

}  // namespace
}  // namespace kelp
