// Fails every file operation of a whole U and B run in turn (disk full and
// I/O error), reruns without faults, and checks that nothing was lost,
// duplicated or corrupted: the end state must equal one uninterrupted run.
#include <gtest/gtest.h>

#include <map>
#include <regex>

#include "inbound/unbundle.h"
#include "outbound/bundle.h"
#include "platform/dos_path.h"
#include "platform/faulty_dos.h"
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
  test::TarnSpec spec;
  spec.bases = {{"EMAIL", 0, 0}, {"GENERAL", 10, 40}, {"HOSTED", 23, 0}, {"LINKONLY", 0, 41}};
  test::InstallTarn(dos, spec);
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
  return "local " + std::to_string(local) + " sent " + std::to_string(sent) + " routed " + std::to_string(routed);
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
SweepFigures Sweep(const std::string& tail, DosCode code, int step, const char* batch = nullptr) {
  MemoryDos reference;
  Fixture(reference);
  if (batch) reference.SetEnv("KELP_BATCH", batch);
  EXPECT_EQ(test::RunIn(reference, tail).status, 0);
  const auto expected = EndState(reference);

  SweepFigures figures;
  for (int64_t k = 1;; k += step) {
    MemoryDos dos;
    Fixture(dos);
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

}  // namespace
}  // namespace kelp
