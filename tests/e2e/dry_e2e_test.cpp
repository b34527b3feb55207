// kelptool dry on scratch BBSes on disk, against kelp's own run of the same
// command on the same BBS: the dry run's summary is what the run then
// changes, its console is the run's, and the disk is left as it was. Both
// run in-process on the real host under one frozen clock; on both sides the
// network programs are recorded and end with 0 (a dry run runs none), so
// that the hand-off stops at its first round on both.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "command/kelp_main.h"
#include "formats/net_header.h"
#include "platform/dos_path.h"
#include "platform/faulty_dos.h"
#include "platform/forwarding_dos.h"
#include "platform/posix_dos.h"
#include "support/packets.h"
#include "support/sandbox.h"
#include "support/tarn_fixture.h"
#include "tool/tool.h"

namespace kelp {
namespace {

using test::Hdr;
using test::MessageText;
using test::Packet;
using test::Sandbox;
using Json = nlohmann::json;

// Every seeded message carries this one date, so seeding a case twice lays down the same bytes.
const std::string kDate = "Mon Jan 07 14:05:33 1991";

// The real host under a frozen clock, with the console kept and the
// programs recorded (none runs).
class HostUnderTest : public ForwardingDos {
 public:
  explicit HostUnderTest(Dos& inner) : ForwardingDos(inner) {}
  // Collected in memory instead of shown: the test compares this text byte for byte, and parses it
  // as JSON when the dry run is given --json.
  void Print(std::string_view text) override { console += text; }
  void Flush() override {}
  void ClearScreen() override {}
  void PrintError(std::string_view line) override { errors += std::string(line) + "\n"; }
  // A constant, so output that mentions free memory reads the same in the dry run and in the real
  // one.
  uint64_t FreeMemory() override { return 412 * 1024; }
  // Time moves only through Sleep: it starts at 03:00:00 on 23 December 2026, and 65000 ms slept
  // make it 03:01:05. Minutes wrap at 60 while the hour stays 3, so it serves runs that sleep less
  // than an hour in all.
  LocalTime Now() override {
    LocalTime t{2026, 12, 23, 3, 0, 0, 0, 0};
    t.second = static_cast<int>(slept_ / 1000 % 60);
    t.minute = static_cast<int>(slept_ / 60000 % 60);
    return t;
  }
  // Returns at once; a wait costs no real time, yet Now() shows it as passed.
  void Sleep(int ms) override { slept_ += ms; }
  // Records the call as one line, the environment first: A=1 with the arguments network3 and Y
  // becomes "A=1 network3 Y". The test compares these lines, in order, with the summary's
  // commands.
  ProgramOutcome RunProgram(const std::vector<std::string>& argv,
                            const std::vector<std::pair<std::string, std::string>>& env) override {
    // The empty check must come first, since argv[0] is read next. The lookup goes to the real
    // host, so a case that adds no stubs gets kNotFound, and a program not found leaves no record.
    if (argv.empty() || !inner_.FindProgram(argv[0])) return ProgramOutcome::kNotFound;
    std::string line;
    for (const auto& [k, v] : env) line += k + "=" + v + " ";
    for (size_t i = 0; i < argv.size(); ++i) line += (i ? " " : "") + argv[i];
    commands.push_back(line);
    return ProgramOutcome::kRan;
  }
  int LastProgramStatus() override { return 0; }
  int LastProgramSignal() override { return 0; }

  std::string console, errors;
  std::vector<std::string> commands;

 private:
  // Milliseconds slept so far. It belongs to the object, so each run given a new HostUnderTest
  // starts at 03:00:00 again.
  int64_t slept_ = 0;
};

// The process works in the sandbox as kelp would be started there.
class InSandbox {
 public:
  // Changes state of the whole process, so the old directory and variables are saved before
  // anything is set. Seeds that run kelp make their own object, which is gone again before the
  // test makes its one.
  explicit InSandbox(const Sandbox& box) : cwd_(std::filesystem::current_path()) {
    // A variable that was not set gets no entry in saved_; the destructor takes the lack of one as
    // "unset it again".
    for (const char* name : {"PATH", "KELP_DRIVE_C", "KELP_ROUND"})
      if (const char* v = getenv(name)) saved_[name] = v;
    setenv("PATH", (box.root() + "/bin:/usr/bin:/bin").c_str(), 1);
    setenv("KELP_DRIVE_C", box.Path("c").c_str(), 1);
    unsetenv("KELP_ROUND");
    // Relative names such as kelp.log then land in cwd/ of the box, which is what UnderRoot counts
    // on.
    std::filesystem::current_path(box.Path("cwd"));
  }
  ~InSandbox() {
    std::filesystem::current_path(cwd_);
    for (const char* name : {"PATH", "KELP_DRIVE_C", "KELP_ROUND"}) {
      auto it = saved_.find(name);
      if (it == saved_.end()) {
        unsetenv(name);
      } else {
        setenv(name, it->second.c_str(), 1);
      }
    }
  }

 private:
  std::filesystem::path cwd_;
  std::map<std::string, std::string> saved_;
};

// Every file of the sandbox by its path under the root, with its bytes.
std::map<std::string, std::string> Snapshot(const Sandbox& box) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(box.root())) {
    // Directories are passed over, so one that is merely created or removed does not count as a
    // change.
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    // Keys look like "cwd/kelp.log", the same form UnderRoot gives, so that the disk's map and the
    // summary's can be compared directly.
    out[e.path().lexically_relative(box.root()).generic_string()] = bytes.str();
  }
  return out;
}

// What a file came to, as the summary tells it.
struct Diff {
  // One of "created", "deleted", "changed" or "appended" when DiskDiff fills it in.
  std::string change;
  // Sizes in bytes; no value means that the file did not exist on that side.
  std::optional<int64_t> before, after;
  // Runs of differing bytes as (first byte counted from 1, length), in rising order and only
  // within the length both versions share: "abcd" turned into "aXYd" gives (2, 2).
  std::vector<std::pair<int64_t, int64_t>> differs;
  bool operator==(const Diff&) const = default;
};

// Lets a failed comparison print readable text, such as "changed 4 -> 4 @2+2", with "-" for a side
// where the file does not exist.
std::ostream& operator<<(std::ostream& os, const Diff& d) {
  os << d.change << " " << (d.before ? std::to_string(*d.before) : "-") << " -> "
     << (d.after ? std::to_string(*d.after) : "-");
  for (const auto& [at, n] : d.differs) os << " @" << at << "+" << n;
  return os;
}

// Goes through the union of both sets of paths, so created and deleted files are found as well.
// Files with equal bytes get no entry; an empty result means that nothing changed.
std::map<std::string, Diff> DiskDiff(const std::map<std::string, std::string>& before,
                                     const std::map<std::string, std::string>& after) {
  std::map<std::string, Diff> out;
  std::set<std::string> paths;
  for (const auto& [p, b] : before) paths.insert(p);
  for (const auto& [p, b] : after) paths.insert(p);
  for (const std::string& p : paths) {
    auto b = before.find(p), a = after.find(p);
    Diff d;
    if (b != before.end()) d.before = static_cast<int64_t>(b->second.size());
    if (a != after.end()) d.after = static_cast<int64_t>(a->second.size());
    if (d.before && d.after) {
      if (b->second == a->second) continue;
      const size_t both = std::min(b->second.size(), a->second.size());
      for (size_t i = 0; i < both; ++i) {
        if (b->second[i] == a->second[i]) continue;
        // Decides whether byte i carries on the last run. With (2, 1) as the last run, 2 + 1 - 1
        // is 2, so a difference at i = 2 makes it (2, 2), while one at i = 3 starts a new run (4,
        // 1).
        if (!d.differs.empty() && d.differs.back().first + d.differs.back().second - 1 == static_cast<int64_t>(i)) {
          ++d.differs.back().second;
        } else {
          d.differs.emplace_back(static_cast<int64_t>(i) + 1, 1);
        }
      }
      // Only a file that grew with its old bytes intact is "appended". One cut short has no
      // differing run either, but is "changed".
      d.change = d.differs.empty() && *d.after > *d.before ? "appended" : "changed";
    } else {
      d.change = d.before ? "deleted" : "created";
    }
    out[p] = d;
  }
  return out;
}

// The summary's host path as a path under the sandbox's root (a relative
// one is the current directory's).
std::string UnderRoot(const Sandbox& box, const std::string& host) {
  // With the box at /tmp/box, "/tmp/box/c/NET/p0.net" becomes "c/NET/p0.net" and "kelp.log"
  // becomes "cwd/kelp.log".
  if (host.empty() || host[0] != '/') return "cwd/" + host;
  return std::filesystem::path(host).lexically_relative(box.root()).generic_string();
}

// Brings the JSON into the shape DiskDiff makes, so that one == checks every file at once. JSON
// null stands for a side where the file does not exist, and the ranges are taken over as they are,
// counted from 1.
std::map<std::string, Diff> SummaryDiff(const Sandbox& box, const Json& s) {
  std::map<std::string, Diff> out;
  for (const Json& f : s["files"]) {
    Diff d;
    d.change = f["change"];
    if (!f["before"].is_null()) d.before = f["before"].get<int64_t>();
    if (!f["after"].is_null()) d.after = f["after"].get<int64_t>();
    for (const Json& r : f["differs"]) d.differs.emplace_back(r[0].get<int64_t>(), r[1].get<int64_t>());
    out[UnderRoot(box, f["path"])] = d;
  }
  return out;
}

// The first byte (from 0) that is not as it was.
size_t FirstChange(const Diff& d) {
  // A created file is new from byte 0. Otherwise the first differing run decides, less 1 as runs
  // count from 1; without a run the change starts where the shorter version ends, so 100 bytes
  // grown to 150 give 100. Not for a deleted file, which has no size afterwards to compare.
  if (!d.before) return 0;
  if (!d.differs.empty()) return static_cast<size_t>(d.differs.front().first - 1);
  return static_cast<size_t>(std::min(*d.before, *d.after));
}

using Env = std::vector<std::pair<std::string, std::string>>;

// Variables set for the life of the object, as they were after.
class WithEnv {
 public:
  // Notes each old value before setting the new one. Each name should come once in `env`, since a
  // second entry would note the first one's value as the old one.
  explicit WithEnv(const Env& env) {
    for (const auto& [name, value] : env) {
      const char* v = getenv(name.c_str());
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
      setenv(name.c_str(), value.c_str(), 1);
    }
  }
  ~WithEnv() {
    for (const auto& [name, value] : saved_) {
      // A variable that did not exist is removed, not set to an empty text, which getenv would
      // tell apart.
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// One fixture of the DryRun test. `args` is kelp's own command line, and the test puts "dry"
// before it for the tool. `env` holds only for the compared runs: the seed has already run when it
// is set.
struct DryCase {
  std::string name;
  std::function<void(Sandbox&)> seed;
  std::vector<std::string> args;
  test::TarnSetup setup = test::StandardTarnSetup();
  Env env = {};
};

// Googletest picks this up to print the parameter; without it a failure would show the raw bytes
// of the struct.
void PrintTo(const DryCase& c, std::ostream* os) { *os << c.name; }

// The stubs only have to be found on PATH: HostUnderTest looks them up but does not start them.
void NetworkPrograms(Sandbox& box) {
  for (const char* p : {"network1", "network2", "network3"}) box.AddStub(p);
}

// kelp `args` stopped at its `k`-th change of a file, as a kill would stop
// it: what it leaves (a checkpoint among it) is the next run's to settle.
// With `tornFile`, it stops at its `k`-th write of that file, half of
// which lands.
void StopAt(Sandbox& box, const std::vector<std::string>& args, int64_t k, const std::string& tornFile = "") {
  InSandbox here(box);
  PosixDos posix;
  HostUnderTest host(posix);
  // The faults sit outermost, so they are counted on the calls kelp itself makes, before the
  // recording host and the real one see them.
  FaultyDos faulty(host);
  FaultPlan plan;
  plan.ops = tornFile.empty() ? kFaultChanges : kFaultWrite;
  plan.pathContains = tornFile;
  plan.partialWrite = !tornFile.empty();
  plan.failAt = k;
  plan.kill = true;
  faulty.SetPlan(plan);
  // The planned stop leaves RunKelp as an exception; catching it here keeps the test process
  // alive, with the half-done files still in the box.
  try {
    RunKelp(args, faulty);
  } catch (const FaultKill&) {
  }
  // If the run had fewer than `k` changes it would have finished, and the case would no longer
  // start from an interrupted state.
  ASSERT_TRUE(faulty.Fired()) << "the run ended before change " << k;
}

// Posts in GENERAL, HOSTED and two more areas, e-mail to other nodes and
// to a name, and a log that ends with an end-of-file mark.
void ManyAreas(Sandbox& box) {
  NetworkPrograms(box);
  box.Write("c/NET/n10.net", "5\r\n7\r\n");
  box.Write("c/NET/n23.net", "12\r\n34\r\n");
  box.Write("c/NET/n31.net", "8\r\n");
  box.Write("c/NET/n32.net", "9\r\n");
  for (const char* area : {"general", "hosted", "third", "fourth"}) {
    std::string dat, bin;
    for (int i = 0; i < 4; ++i) {
      MessageRecord r;
      r.authorUser = 1;
      r.originSystem = 1;
      r.title = test::Field(std::string(area) + " " + std::to_string(i), 64);
      test::AppendMessage(dat, bin, r, "body " + std::to_string(i) + "\r\n");
    }
    box.Write(std::string("c/TARN/MSGS/") + area + ".dat", dat);
    box.Write(std::string("c/TARN/MSGS/") + area + ".bin", bin);
  }
  std::string edat, ebin;
  MessageRecord m;
  m.authorUser = 1;
  m.originSystem = 1;
  m.title = test::Field("Mail", 64);
  // The node number is 10000 lower: 10005 is node 5, and 10099 below is node 99.
  m.destSystem = 10005;
  m.addresseeUser = 1;
  test::AppendMessage(edat, ebin, m, "to @5\r\n");
  m.destSystem = 10099;
  test::AppendMessage(edat, ebin, m, "to @99\r\n");
  m.destSystem = 10006;
  // User number 0 together with a name makes this e-mail by name; the two before it go to user 1.
  m.addresseeUser = 0;
  m.addresseeName = test::Field("Jane Doe", 16);
  test::AppendMessage(edat, ebin, m, "by name\r\n");
  box.Write("c/TARN/MSGS/email.dat", edat);
  box.Write("c/TARN/MSGS/email.bin", ebin);
  // Dated the day before HostUnderTest's clock. The 0x1A at the end is the end-of-file mark.
  box.Write("cwd/kelp.log", "*12-22-2026 03:00:00\r\nMail Sent: 0\r\n \r\n\x1a");
}

// The numbers 31 and 32 must match the n31.net and n32.net lists that ManyAreas writes.
test::TarnSetup ManyAreasSetup() {
  test::TarnSetup s = test::StandardTarnSetup();
  s.bases.push_back({"THIRD", 31, 0});
  s.bases.push_back({"FOURTH", 32, 0});
  return s;
}

void UnbundleMail(Sandbox& box) {
  NetworkPrograms(box);
  // The length is given because the text holds a zero byte: built from the literal alone, the
  // string would end after its first byte.
  box.Write("c/NET/bbsdata.ind", std::string("\x05\x00", 2));
  box.Write("c/NET/n23.net", "12\r\n34\r\n");
  box.Write("c/TARN/DATA/USERFILE.DAT", test::UserFileBytes(6, 'u', 5, "Jane Doe"));
  std::string local;
  // Six rounds of four packets, 24 in all, with the kinds interleaved, so that a run stopped
  // partway can leave some of each kind done and some still to do.
  for (int i = 0; i < 6; ++i) {
    local += Packet(Hdr(kEmail, 0, 1234, 5, 99), {}, MessageText("Hi", "JOE #7 @99", kDate, "mail " + std::to_string(i)));
    local += Packet(Hdr(kPost, 10, 0, 0, 99), {}, MessageText("P", "ANN #7 @99", kDate, "post " + std::to_string(i)));
    local += Packet(Hdr(kPrePost, 23, 1234, 0, 99), {}, MessageText("Q", "BOB #7 @99", kDate, "pre " + std::to_string(i)));
    local += Packet(Hdr(kPost, 77, 0, 0, 99), {}, MessageText("D", "ANN #7 @99", kDate, "dead " + std::to_string(i)));
  }
  box.Write("c/NET/LOCAL.NET", local);
}

// Googletest allows only letters, digits and underscores in a parameter's name, so "P0.NET"
// becomes "P0NET". The cast is needed because isalnum is undefined for negative values.
std::string Letters(std::string_view name) {
  std::string out;
  for (char ch : name)
    if (std::isalnum(static_cast<unsigned char>(ch))) out += ch;
  return out;
}

// Names must be unique, as they become test names. The seeds run long after this function has
// returned, so their lambdas capture by value.
std::vector<DryCase> Cases() {
  std::vector<DryCase> cases;
  cases.push_back({"UnbundleWithHandOff",
                   [](Sandbox& box) {
                     NetworkPrograms(box);
                     box.Write("c/NET/bbsdata.ind", std::string("\x05\x00", 2));
                     box.Write("c/NET/n23.net", "12\r\n34\r\n");  // HOSTED's subscribers
                     box.Write("c/TARN/DATA/USERFILE.DAT", test::UserFileBytes(6, 'u', 5, "Jane Doe"));
                     box.Write("c/NET/LOCAL.NET",
                               Packet(Hdr(kEmail, 0, 1234, 5, 99), {}, MessageText("Hi", "JOE #7 @99", kDate, "mail")) +
                                   Packet(Hdr(kPost, 10, 0, 0, 99), {}, MessageText("P", "ANN #7 @99", kDate, "post")) +
                                   Packet(Hdr(kPrePost, 23, 1234, 0, 99), {}, MessageText("Q", "BOB #7 @99", kDate, "pre")) +
                                   Packet(Hdr(kBbsListFile, 3, 0, 0, 1), {}, "BBSLIST") +
                                   Packet(Hdr(42, 0, 0, 0, 1), {3}, "odd") +
                                   Packet(Hdr(kPost, 77, 0, 0, 99), {}, MessageText("D", "ANN #7 @99", kDate, "dead")));
                   },
                   {"U", "C:\\TARN"}});
  // The four bytes "tail" after the one whole packet are too few for a 24-byte header, so the file
  // ends in something that is not a packet.
  cases.push_back({"UnbundleDamagedTailOnLink",
                   [](Sandbox& box) {
                     NetworkPrograms(box);
                     box.Write("c/LINK/LOCAL.NET",
                               Packet(Hdr(kPost, 10, 0, 0, 99), {}, MessageText("P", "ANN #7 @99", kDate, "post")) +
                                   "tail");
                   },
                   {"U", "C:\\TARN", "/LINK"},
                   [] {
                     test::TarnSetup s = test::StandardTarnSetup();
                     // GENERAL has its 10 in the last field here and 0 in the middle one, to go
                     // with /LINK and the files under c/LINK.
                     s.bases = {{"EMAIL", 0, 0}, {"GENERAL", 0, 10}};
                     return s;
                   }()});
  // No stubs are added, so RunProgram answers kNotFound for the network programs in both runs.
  cases.push_back({"UnbundleWithoutNetworkPrograms",
                   [](Sandbox& box) {
                     box.Write("c/NET/LOCAL.NET", Packet(Hdr(42, 0, 0, 0, 1), {3}, "odd"));
                   },
                   {"U", "C:\\TARN"}});
  cases.push_back({"BundleNewPostsAfterARun",
                   [](Sandbox& box) {
                     NetworkPrograms(box);
                     box.Write("c/NET/n10.net", "5\r\n7\r\n");
                     // The lock file exists already, as after an earlier run, so this run does not
                     // have to create it.
                     box.Write("c/TARN/DATA/kelp.lck", "");
                     std::string dat, bin;
                     for (int i = 0; i < 3; ++i) {
                       MessageRecord r;
                       r.authorUser = 1;
                       r.originSystem = 1;
                       r.title = test::Field("local " + std::to_string(i), 64);
                       test::AppendMessage(dat, bin, r, "body " + std::to_string(i) + "\r\n");
                     }
                     box.Write("c/TARN/MSGS/general.dat", dat);
                     box.Write("c/TARN/MSGS/general.bin", bin);
                     box.Write("cwd/kelp.log", "*12-22-2026 03:00:00\r\nMail Sent: 0\r\n \r\n");
                   },
                   {"B", "C:\\TARN"}});
  cases.push_back({"BundleManyAreasAndEmailOverALogMark", ManyAreas, {"B", "C:\\TARN"}, ManyAreasSetup()});
  cases.push_back({"BundleWwiv5Types", ManyAreas, {"B", "C:\\TARN"}, ManyAreasSetup(), {{"KELP_WWIV5", "1"}}});
  cases.push_back({"UnbundleOverALogMark",
                   [](Sandbox& box) {
                     UnbundleMail(box);
                     box.Write("cwd/kelp.log", "*12-22-2026 03:00:00\r\nMail Sent: 0\r\n \r\n\x1a");
                   },
                   {"U", "C:\\TARN"}});
  // `k` is the change of a file at which the seeding run stops; the test then compares dry and
  // real runs that start from what it left.
  for (int64_t k : {3, 9, 20})
    cases.push_back({k == 3 ? "UnbundleAfterAStopEarly" : k == 9 ? "UnbundleAfterAStop" : "UnbundleAfterAStopLate",
                     [k](Sandbox& box) {
                       UnbundleMail(box);
                       StopAt(box, {"U", "C:\\TARN"}, k);
                     },
                     {"U", "C:\\TARN"}});
  for (int64_t k : {2, 6, 14})
    cases.push_back({k == 2 ? "BundleAfterAStopEarly" : k == 6 ? "BundleAfterAStop" : "BundleAfterAStopLate",
                     [k](Sandbox& box) {
                       ManyAreas(box);
                       StopAt(box, {"B", "C:\\TARN"}, k);
                     },
                     {"B", "C:\\TARN"}, ManyAreasSetup()});
  // The network built in: its steps run in the run, on the view.
  const Env builtin = {{"KELP_WWIV5", "1"}, {"KELP_TRANSPORT", "binkp"}, {"KELP_NETWORK", "builtin"}};
  // Joins the network on the real disk during seeding, so the files this writes are in the first
  // snapshot and do not count as changes of the run. It needs its own InSandbox, because the test
  // enters the box only after the seed.
  const auto joined = [](Sandbox& box) {
    InSandbox here(box);
    PosixDos posix;
    HostUnderTest host(posix);
    ASSERT_EQ(tool::RunKelpTool({"join", "C:\\TARN", "--node", "1234", "--hub", "1", "--host", "127.0.0.1:9",
                                 "--password", "sekrit12"},
                                host),
              0)
        << host.console;
  };
  cases.push_back({"BundleOnTheBuiltInNetwork",
                   [joined](Sandbox& box) {
                     ManyAreas(box);
                     joined(box);
                   },
                   {"B", "C:\\TARN"}, ManyAreasSetup(), builtin});
  cases.push_back({"UnbundleOnTheBuiltInNetwork",
                   [joined](Sandbox& box) {
                     UnbundleMail(box);
                     joined(box);
                   },
                   {"U", "C:\\TARN"}, test::StandardTarnSetup(), builtin});
  // Each of these stops at the first write to the named file with half of it on disk, so the
  // compared runs begin with a torn file.
  for (const char* file : {"P0.NET", "KELP.LOG", "GENERAL.DAT", "KELPSCAN"})
    cases.push_back({std::string("BundleAfterATornWriteOf") + Letters(file),
                     [file](Sandbox& box) {
                       ManyAreas(box);
                       StopAt(box, {"B", "C:\\TARN"}, 1, file);
                     },
                     {"B", "C:\\TARN"}, ManyAreasSetup()});
  for (const char* file : {"P1.NET", "KELP.LOG", "GENERAL.DAT", "GENERAL.BIN", "EMAIL.DAT"})
    cases.push_back({std::string("UnbundleAfterATornWriteOf") + Letters(file),
                     [file](Sandbox& box) {
                       UnbundleMail(box);
                       StopAt(box, {"U", "C:\\TARN"}, 1, file);
                     },
                     {"U", "C:\\TARN"}});
  return cases;
}

class DryRun : public ::testing::TestWithParam<DryCase> {};

// The dry runs must come before the real one: all three start from the same seeded box, and only
// the last may change it. The snapshots around it then give the truth that the summary is held
// against.
TEST_P(DryRun, SummaryIsWhatTheRunChangesAndTheDiskIsLeftAlone) {
  const DryCase& c = GetParam();
  Sandbox box(c.setup);
  c.seed(box);
  InSandbox here(box);
  WithEnv with(c.env);
  // Taken after the seed, so that what the seed or its stopped run changed is not blamed on the
  // runs under test.
  const auto before = Snapshot(box);

  std::vector<std::string> dryArgs = {"dry"};
  dryArgs.insert(dryArgs.end(), c.args.begin(), c.args.end());
  PosixDos host;
  HostUnderTest dryText(host);
  const int textStatus = tool::RunKelpTool(dryArgs, dryText);
  dryArgs.push_back("--json");
  // A second recorder, with its own console and a clock back at its start; otherwise the JSON
  // would follow the text of the first run.
  HostUnderTest dryJson(host);
  const int jsonStatus = tool::RunKelpTool(dryArgs, dryJson);
  // Fatal, because the real run below would otherwise start from a different state and every later
  // comparison would mislead.
  ASSERT_EQ(Snapshot(box), before) << "the dry runs changed the disk";
  EXPECT_TRUE(dryText.commands.empty() && dryJson.commands.empty()) << "a dry run runs no program";
  const Json s = Json::parse(dryJson.console);

  PosixDos realHost;
  HostUnderTest real(realHost);
  const int status = RunKelp(c.args, real);
  const auto after = Snapshot(box);

  EXPECT_EQ(s["status"], status);
  EXPECT_EQ(jsonStatus, status);
  EXPECT_EQ(textStatus, status);
  EXPECT_EQ(s["console"].get<std::string>(), real.console);
  // Fatal, since the next check cuts the text at this length, and substr throws when the start
  // lies past the end.
  ASSERT_EQ(dryText.console.substr(0, real.console.size()), real.console) << "the console passes through";
  // 23 is the length of the expected text, its line feed included.
  EXPECT_EQ(dryText.console.substr(real.console.size(), 23), "\nkelptool dry: nothing ");
  EXPECT_EQ(dryText.errors, real.errors);

  const std::map<std::string, Diff> disk = DiskDiff(before, after);
  EXPECT_EQ(SummaryDiff(box, s), disk);
  // Without this, a case whose seed gave the run nothing to do would pass with two empty maps.
  EXPECT_FALSE(disk.empty());

  // KELP.LOG's new lines.
  std::vector<std::string> logLines;
  if (auto d = disk.find("cwd/kelp.log"); d != disk.end()) {
    // From the line that holds the first byte changed.
    const std::string& log = after.at("cwd/kelp.log");
    // The change may begin in the middle of a line, so the search goes back to the line feed
    // before it: in "AB\r\nCD\r\n" a change at byte 5 finds the one at 3, and the part starts at
    // "CD". With a change at byte 0, first - 1 would wrap round and search from the end, hence the
    // test for 0.
    const size_t first = FirstChange(d->second);
    const size_t lf = first == 0 ? std::string::npos : log.rfind('\n', first - 1);
    const std::string part = log.substr(lf == std::string::npos ? 0 : lf + 1);
    // Splits at CR LF and drops it: "A\r\nB\r\n" gives "A" and "B", with i going 0, 3, 6.
    for (size_t i = 0; i < part.size();) {
      size_t end = part.find("\r\n", i);
      logLines.push_back(part.substr(i, end - i));
      i = end + 2;
    }
  }
  // If the log did not change, logLines is empty and the summary must list no lines either.
  EXPECT_EQ(s["log"].get<std::vector<std::string>>(), logLines);

  // Packets per main type, for every packet file the run wrote.
  std::set<std::string> counted;
  for (const Json& p : s["packets"]) {
    const std::string rel = UnderRoot(box, p["path"]);
    counted.insert(rel);
    // Fatal, because disk.at(rel) and after.at(rel) below throw for a path that is not there.
    ASSERT_TRUE(disk.count(rel)) << rel;
    // The packets that reach the first byte changed or past it.
    std::map<std::string, int64_t> types;
    bool clean = false;
    size_t end = 0;
    for (const test::ParsedPacket& pk : test::ParsePackets(after.at(rel), &clean)) {
      // A packet takes 24 bytes of header, 2 for each entry of its list, and its text: 2 entries
      // and 10 bytes of text make 38.
      end += 24 + 2 * pk.list.size() + pk.text.size();
      // With the first change at byte 38, a packet that ends at 38 was there before and is not
      // counted; the next one is.
      if (end > FirstChange(disk.at(rel))) ++types[std::to_string(pk.mainType)];
    }
    EXPECT_TRUE(clean);
    const auto told = p["types"].get<std::map<std::string, int64_t>>();
    EXPECT_EQ(told, types) << rel;
  }
  // The other direction: a packet file the run wrote but the summary left out would escape the
  // loop above. Deleted files are exempt, and case is ignored because names on disk may be in
  // small letters.
  for (const auto& [rel, d] : disk) {
    const std::string name = std::filesystem::path(rel).filename().string();
    for (const char* packetFile : {"P0.NET", "P1.NET", "LO.NET", "KELPDEAD.NET"})
      if (d.after && EqualsIgnoreAsciiCase(name, packetFile)) {
        EXPECT_TRUE(counted.count(rel)) << rel;
      }
  }

  EXPECT_EQ(s["commands"].get<std::vector<std::string>>(), real.commands);
}

// The generator turns each case's name into the test's name, so a single case can be picked with a
// filter.
INSTANTIATE_TEST_SUITE_P(Fixtures, DryRun, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<DryCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace kelp
