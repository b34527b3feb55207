// The real binary under kills and concurrency: the run lock, and random
// SIGKILLs of kelp U and kelp B followed by a clean rerun.
#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <thread>

#include "support/packets.h"
#include "support/sandbox.h"

namespace kelp {
namespace {

using test::MessageText;
using test::Packet;
using test::Sandbox;

// Stubs that take what they are given by moving it into <root>/sent (a
// rename, so a kill cannot leave it both taken and not taken).
void ConsumingStubs(const Sandbox& box) {
  // $$ is the process number of the stub's shell, which gives each call its own file in sent. With
  // a fixed name, the rerun's network1 would overwrite what the killed run had already sent, and
  // that mail would look lost.
  const std::string net = box.Path("c/NET/");
  std::filesystem::create_directories(box.Path("sent"));
  box.AddStub("network1", "for f in p0 p1; do [ -f " + net + "$f.net ] && mv " + net + "$f.net " +
                              box.Path("sent/$f.$$") + "; done");
  box.AddStub("network2", "[ -f " + net + "local.net ] && mv " + net + "local.net " + box.Path("sent/n2.$$"));
  // It does nothing, but it has to exist: a network program that is missing makes the run end with
  // status 3, and the tests using these stubs expect 0.
  box.AddStub("network3");
}

// Everything the stubs took whose name starts with `prefix`.
std::vector<std::string> Taken(const Sandbox& box, const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& name : box.List("sent"))
    if (name.rfind(prefix, 0) == 0) out.push_back(box.Read("sent/" + name));
  return out;
}

// The title is a fixed-width field filled up with NULs, so it is cut at the first one. If there is
// none, find returns npos and the whole field is the title.
std::string Title(const MessageRecord& r) { return r.title.substr(0, r.title.find('\0')); }

// How long an uninterrupted run of a freshly made box takes, in
// microseconds: the kills are spread over that time, so that they land
// inside the runs however fast the runs are.
unsigned CleanRunMicros(const std::function<void(Sandbox&)>& setUp, const std::vector<std::string>& args) {
  // The box is made and filled before the clock starts, so only the run itself is measured.
  Sandbox box(test::StandardTarnSetup());
  setUp(box);
  const auto t0 = std::chrono::steady_clock::now();
  auto r = box.Run(args);
  const auto t = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(r.status, 0) << r.out;
  // The floor of 1000 keeps the callers' random() % runMicros from dividing by zero. A run of 40
  // ms gives 40000, so the kills fall between 0 and 39999 microseconds after the start.
  return static_cast<unsigned>(std::max<long long>(1000, std::chrono::duration_cast<std::chrono::microseconds>(t).count()));
}

// Inbound mail of `n` packets with unique titles: posts, e-mail, pre-posts
// of the hosted area and network data.
std::string Inbound(int n, std::vector<std::string>* titles) {
  std::string local;
  for (int i = 0; i < n; ++i) {
    NetHeader h;
    h.fromSystem = 99;
    h.fromUser = 7;
    std::string t = "m" + std::to_string(i);
    // The kinds repeat every five packets: one e-mail, two posts, one pre-post and one piece of
    // network data. With n = 1500 that makes 1200 titled messages and 300 packets without a title.
    switch (i % 5) {
      case 0: h.mainType = kEmail; h.toSystem = 1234; h.toUser = 1; break;
      case 1: case 2: h.mainType = kPost; h.minorType = 10; break;
      case 3: h.mainType = kPrePost; h.minorType = 23; break;
      default: h.mainType = kSubsFile; h.minorType = static_cast<uint16_t>(i); t.clear(); break;
    }
    // Network data does not end up in a message base, so it gets no entry in titles; a caller
    // looking for it there would report it as lost.
    if (t.empty()) {
      local += Packet(h, {}, "subs " + std::to_string(i));
    } else {
      titles->push_back(t);
      local += Packet(h, {}, MessageText(t, "A #7 @99", "Mon Jan 07 14:05:33 1991", std::string(300 + i % 700, 'x')));
    }
  }
  return local;
}

TEST(ReliabilityE2E, KilledUnbundleLosesNothingAndDuplicatesAtMostThePacketInFlight) {
  // The seed is fixed, so the random numbers are the same each time. The kill points still shift
  // with the measured run time, so a failing round need not fail again.
  std::mt19937 random(20261223);
  std::vector<std::string> titles;
  const std::string local = Inbound(1500, &titles);
  auto setUp = [&](Sandbox& box) {
    box.Write("c/NET/bbsdata.idx", "123456");
    box.Write("c/NET/n23.net", "12\r\n34\r\n");
    ConsumingStubs(box);
    box.Write("c/NET/LOCAL.NET", local);
  };
  const unsigned runMicros = CleanRunMicros(setUp, {"U", "C:\\TARN"});
  int killedMidRun = 0;
  for (int round = 0; round < 25; ++round) {
    SCOPED_TRACE(round);
    Sandbox box(test::StandardTarnSetup());
    setUp(box);
    auto running = box.Start({"U", "C:\\TARN"});
    std::this_thread::sleep_for(std::chrono::microseconds(random() % runMicros));
    Sandbox::Kill(running);
    auto killed = Sandbox::Wait(running);
    // Wait gives status -1 for a run that a signal ended. A run that finished before the kill
    // reports its own status and is not counted.
    if (killed.status == -1) ++killedMidRun;
    // The rerun works on the same box and has to finish whatever the killed run left. The checks
    // below look at the sum of both runs.
    auto rerun = box.Run({"U", "C:\\TARN"});
    ASSERT_EQ(rerun.status, 0) << rerun.out;

    // Titles are unique within the inbound mail, so a count above 1 means that a packet was
    // imported twice, whichever base it is in.
    std::map<std::string, int> seen;
    for (const char* base : {"email", "general", "hosted"})
      for (const auto& r : test::ParseBase(box.Read(std::string("c/TARN/MSGS/") + base + ".dat"),
                                           box.Read(std::string("c/TARN/MSGS/") + base + ".bin"))) {
        EXPECT_TRUE(r.bodyInside);
        ++seen[Title(r.rec)];
      }
    int duplicates = 0;
    for (const std::string& t : titles) {
      EXPECT_GE(seen[t], 1) << t << " lost";
      // Counts the surplus copies, not the titles concerned: one title seen three times adds 2 and
      // already breaks the limit of 1 for the round.
      duplicates += seen[t] > 1 ? seen[t] - 1 : 0;
    }
    EXPECT_LE(duplicates, 1) << "only the packet in flight may come twice";
    // What network1 and network2 were given must split into whole packets. A kill during a write
    // must not leave a fragment in a file that is later handed over.
    for (const char* prefix : {"p1.", "n2."})
      for (const std::string& taken : Taken(box, prefix)) {
        bool clean = false;
        test::ParsePackets(taken, &clean);
        EXPECT_TRUE(clean) << prefix;
      }
    EXPECT_FALSE(box.Exists("c/NET/local.net"));
  }
  std::printf("[ kill     ] U: %d of 25 runs killed before their end\n", killedMidRun);
  // Kills that land after the end of the run test nothing, and the checks above would then pass
  // for no reason. At least 6 of the 25 have to hit a run at work.
  EXPECT_GT(killedMidRun, 5) << "the kills must land inside the runs";
}

TEST(ReliabilityE2E, KilledBundleLosesNothingAndDuplicatesAtMostThePacketInFlight) {
  std::mt19937 random(1223);
  const int kMessages = 1500;
  std::string dat, bin;
  // The base is built once and written into each round's box, so every round starts from the same
  // 1500 unsent posts, b0 to b1499. Body lengths run from 200 to 699, which varies where a kill
  // can cut a packet.
  for (int i = 0; i < kMessages; ++i) {
    MessageRecord r;
    r.authorUser = 1;
    r.originSystem = 1;
    r.title = test::Field("b" + std::to_string(i), 64);
    r.dateText = "Wed Dec 23  2026";
    r.timeText = "21:07";
    test::AppendMessage(dat, bin, r, std::string(200 + i % 500, 'y'));
  }
  auto setUp = [&](Sandbox& box) {
    box.Write("c/NET/bbsdata.idx", "123456");
    box.Write("c/NET/n10.net", "5\r\n");
    ConsumingStubs(box);
    box.Write("c/TARN/MSGS/general.dat", dat);
    box.Write("c/TARN/MSGS/general.bin", bin);
  };
  const unsigned runMicros = CleanRunMicros(setUp, {"B", "C:\\TARN"});
  int killedMidRun = 0;
  for (int round = 0; round < 25; ++round) {
    SCOPED_TRACE(round);
    Sandbox box(test::StandardTarnSetup());
    setUp(box);
    auto running = box.Start({"B", "C:\\TARN"});
    std::this_thread::sleep_for(std::chrono::microseconds(random() % runMicros));
    Sandbox::Kill(running);
    if (Sandbox::Wait(running).status == -1) ++killedMidRun;
    auto rerun = box.Run({"B", "C:\\TARN"});
    ASSERT_EQ(rerun.status, 0) << rerun.out;

    std::vector<std::string> outbound = Taken(box, "p0.");
    // A message counts as sent whether network1 has taken it or it still waits in P0.NET, so both
    // places are searched.
    if (box.Exists("c/NET/p0.net")) outbound.push_back(box.Read("c/NET/p0.net"));
    std::map<std::string, int> seen;
    for (const std::string& file : outbound) {
      bool clean = false;
      // The packet text begins with the title, ended by a NUL, which is the key that the loop
      // below looks up.
      for (const auto& p : test::ParsePackets(file, &clean)) ++seen[p.text.substr(0, p.text.find('\0'))];
      EXPECT_TRUE(clean) << "a half-written packet must not put P0.NET out of step";
    }
    int duplicates = 0;
    for (int i = 0; i < kMessages; ++i) {
      int n = seen["b" + std::to_string(i)];
      EXPECT_GE(n, 1) << i << " lost";
      // A post whose packet was written before the kill, but which was not yet marked as sent,
      // goes out again in the rerun. That is the one duplicate allowed; a post marked without its
      // packet would be lost.
      duplicates += n > 1 ? n - 1 : 0;
    }
    EXPECT_LE(duplicates, 1);
    // After the rerun every post has to carry the sent mark, including those that the killed run
    // had bundled.
    for (const auto& r : test::ParseBase(box.Read("c/TARN/MSGS/general.dat"), box.Read("c/TARN/MSGS/general.bin")))
      EXPECT_EQ(r.rec.sentFlags, 2);
  }
  std::printf("[ kill     ] B: %d of 25 runs killed before their end\n", killedMidRun);
  EXPECT_GT(killedMidRun, 5);
}

TEST(ReliabilityE2E, TwoConcurrentUnbundlesImportEachMessageOnce) {
  Sandbox box(test::StandardTarnSetup());
  box.Write("c/NET/bbsdata.idx", "123456");
  ConsumingStubs(box);
  std::vector<std::string> titles;
  box.Write("c/NET/LOCAL.NET", Inbound(2000, &titles));
  // Neither run gets a KELP_LOCK_WAIT, so this relies on the default wait being longer than one
  // whole unbundle. The run that comes second must still end with 0, not with the status for a
  // held lock.
  auto a = box.Start({"U", "C:\\TARN"});
  auto b = box.Start({"U", "C:\\TARN"});
  // Both outputs are read at once: the waiting run must not block the other.
  Sandbox::Result resultB;
  std::thread waitB([&] { resultB = Sandbox::Wait(b); });
  EXPECT_EQ(Sandbox::Wait(a).status, 0);
  // The thread writes resultB, so it may be read only after the join.
  waitB.join();
  EXPECT_EQ(resultB.status, 0);
  std::map<std::string, int> seen;
  for (const char* base : {"email", "general", "hosted"})
    for (const auto& r : test::ParseBase(box.Read(std::string("c/TARN/MSGS/") + base + ".dat"),
                                         box.Read(std::string("c/TARN/MSGS/") + base + ".bin")))
      ++seen[Title(r.rec)];
  // Exactly one copy here: no run is killed, so the allowance for a packet in flight does not
  // apply.
  for (const std::string& t : titles) EXPECT_EQ(seen[t], 1) << t;
}

TEST(ReliabilityE2E, HeldLockEndsTheRunAndChangesNothing) {
  Sandbox box(test::StandardTarnSetup());
  box.Write("c/NET/bbsdata.idx", "123456");
  box.Write("c/NET/LOCAL.NET", Packet(NetHeader{}, {}, "x"));
  // The test process itself holds the lock. O_CLOEXEC keeps the descriptor out of the started run,
  // so that the lock stays with the test alone until the close below.
  int fd = open(box.Path("c/TARN/DATA/kelp.lck").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  auto r = box.Run({"U", "C:\\TARN"}, {{"KELP_LOCK_WAIT", "1"}});
  close(fd);
  EXPECT_EQ(r.status, 75);
  EXPECT_NE(r.out.find("KELP is already running on this BBS\n"), std::string::npos);
  EXPECT_EQ(r.err, "kelp: KELP is already running on this BBS; try again later\n");
  EXPECT_TRUE(box.Exists("c/NET/LOCAL.NET"));
  // The missing log shows that the lock is taken before anything is written, so a run turned away
  // leaves no trace on disk.
  EXPECT_FALSE(box.Exists("cwd/kelp.log"));
}

// Nothing ever opens the FIFO's other end: a run that waited for a writer
// would hold the BBS for ever. It is given a few seconds, then killed.
TEST(ReliabilityE2E, CallListThatIsAFifoEndsTheDialRun) {
  Sandbox box(test::StandardTarnSetup());
  box.Write("c/NET/bbsdata.idx", "123456");
  ASSERT_EQ(mkfifo(box.Path("c/NET/CALLOUT.NET").c_str(), 0644), 0);
  // The stub is there so that a missing transfer program cannot be what ends the run.
  box.AddStub("NETWORK");
  auto running = box.Start({"D12", "C:\\TARN"});
  bool ended = false;
  for (int i = 0; i < 500 && !ended; ++i) {
    siginfo_t info{};
    // WNOWAIT leaves the ended process to be collected, so Sandbox::Wait can still fetch its
    // status and output. With WNOHANG, waitid also returns 0 while the run is going on; si_pid
    // then stays 0, which is why it is compared. 500 rounds of 10 ms make the 5 seconds.
    ended = waitid(P_PID, static_cast<id_t>(running.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == running.pid;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!ended) Sandbox::Kill(running);
  // The run is collected before the assertion, since a failing ASSERT leaves the test at once and
  // would leave the process behind.
  auto r = Sandbox::Wait(running);
  ASSERT_TRUE(ended) << "D still waiting on CALLOUT.NET after 5 seconds";
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("\nAccess denied in module KELP     at address "), std::string::npos) << r.out;
  EXPECT_EQ(box.Calls(), "<missing>") << "no call was made";
  // X only prints the usage and ends with 2, but it takes the lock first. With a wait of 0, status
  // 2 therefore proves the lock is free; a held one would give 75.
  auto next = box.Run({"X", "C:\\TARN"}, {{"KELP_LOCK_WAIT", "0"}});
  EXPECT_EQ(next.status, 2) << next.out;
}

// A network program's fresh busy file holds the run as a held lock does; a
// stale one (a program killed a day ago) is ignored.
TEST(ReliabilityE2E, BusyFileOfANetworkProgramEndsTheRunAndChangesNothing) {
  Sandbox box(test::StandardTarnSetup());
  box.Write("c/NET/bbsdata.idx", "123456");
  ConsumingStubs(box);
  std::vector<std::string> titles;
  // Five packets are one full cycle of Inbound, so each kind of mail is present.
  const std::string inbound = Inbound(5, &titles);
  box.Write("c/NET/LOCAL.NET", inbound);
  box.Write("c/NET/Network1.BSY", "");
  auto held = box.Run({"U", "C:\\TARN"}, {{"KELP_LOCK_WAIT", "0"}});
  EXPECT_EQ(held.status, 75);
  EXPECT_NE(held.out.find("\nA network program is running (Network1.BSY)\n"), std::string::npos) << held.out;
  EXPECT_EQ(held.err, "kelp: a network program is running (Network1.BSY); try again later\n");
  EXPECT_EQ(box.Read("c/NET/LOCAL.NET"), inbound);
  EXPECT_FALSE(box.Exists("cwd/kelp.log"));
  EXPECT_EQ(box.Calls(), "<missing>");

  // Sets the access and modification times to one minute more than a day ago, just past the age at
  // which a busy file stops counting. The file itself stays in place for the second run.
  const timespec dayAgo[2] = {{time(nullptr) - 86400 - 60, 0}, {time(nullptr) - 86400 - 60, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, box.Path("c/NET/Network1.BSY").c_str(), dayAgo, 0), 0);
  auto stale = box.Run({"U", "C:\\TARN"}, {{"KELP_LOCK_WAIT", "0"}});
  EXPECT_EQ(stale.status, 0) << stale.out;
  EXPECT_EQ(stale.out.find("A network program is running"), std::string::npos);
  EXPECT_EQ(stale.err, "");
  EXPECT_FALSE(box.Exists("c/NET/LOCAL.NET")) << "unbundled";
}

TEST(ReliabilityE2E, KilledRunOrItsNetworkProgramNeverHoldsTheLock) {
  Sandbox box(test::StandardTarnSetup());
  box.Write("c/NET/bbsdata.idx", "123456");
  // A subscriber for area 23 makes the pre-post below go out again, which gives the run a reason
  // to start network1.
  box.Write("c/NET/n23.net", "12\r\n");
  // network1 outlives the run that started it.
  box.AddStub("network1", "touch " + box.Path("started") + "; sleep 5");
  NetHeader h;
  h.mainType = kPrePost;
  h.minorType = 23;
  h.fromSystem = 99;
  box.Write("c/NET/LOCAL.NET", Packet(h, {}, MessageText("p", "A #1 @99", "Mon Jan 07 14:05:33 1991", "b")));
  auto running = box.Start({"U", "C:\\TARN"});
  // Waits up to 5 seconds for the stub's mark, so that the kill comes while network1 is running
  // and not before it has started.
  for (int i = 0; i < 500 && !box.Exists("started"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(box.Exists("started"));
  kill(running.pid, SIGKILL);  // the run alone; its network1 goes on
  int status;
  waitpid(running.pid, &status, 0);
  auto t0 = std::chrono::steady_clock::now();
  // A flock lasts as long as any process has the same open file. If network1 had inherited the
  // lock's descriptor, its sleep would keep the lock held and this run would end with 75.
  auto next = box.Run({"X", "C:\\TARN"}, {{"KELP_LOCK_WAIT", "0"}});
  EXPECT_EQ(next.status, 2) << next.out;
  EXPECT_EQ(next.out.find("already running"), std::string::npos);
  // network1 sleeps for 5 seconds, so an answer in under 3 shows that the new run did not wait for
  // it.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
  Sandbox::Kill(running);
  close(running.out);
}

// network1 delivers 32 MB of mail while network2 cannot start, so the mail
// is set aside and then appended to the local.net network2 left. A watcher
// that network3 starts kills the run once LOCAL.NET has grown and kelpu.sav
// is still there: part way through the copy, or just before the delete.
// The rerun imports each e-mail once, with its own body, and keeps nothing
// in LOCAL.BAD.
TEST(ReliabilityE2E, GiveBackKilledPartWayImportsTheSetAsideOnce) {
  const std::string date = "Mon Jan 07 14:05:33 1991";
  std::string big(size_t{32} << 20, 'B');
  // Marks the start of each 4096-byte block with a letter that moves on from a to z and round
  // again: offset 0 gets a, 4096 gets b. A body put together from shifted or missing blocks then
  // differs from the original.
  for (size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>('a' + i / 4096 % 26);
  NetHeader email;
  email.mainType = kEmail;
  email.toSystem = 1234;
  email.toUser = 1;
  email.fromSystem = 99;
  // The small e-mail follows the big one, so it is found intact only if the reader is still in
  // step after 32 MB.
  const std::string delivered =
      Packet(email, {}, MessageText("Big", "A #1 @99", date, big)) + Packet(email, {}, MessageText("Small", "A #1 @99", date, "small"));
  NetHeader pre, info;
  pre.mainType = kPrePost;
  pre.minorType = 23;
  pre.fromSystem = 99;
  info.mainType = kNetInfoFromNc;
  info.fromSystem = 1;
  bool killedInside = false;
  // Whether the kill lands in the copy is a matter of timing, so up to five new boxes are tried
  // and the first hit is enough.
  for (int attempt = 0; attempt < 5 && !killedInside; ++attempt) {
    SCOPED_TRACE(attempt);
    Sandbox box(test::StandardTarnSetup());
    const std::string net = box.Path("c/NET/");
    box.Write("c/NET/bbsdata.idx", "123456");
    box.Write("c/NET/n23.net", "12\r\n");
    box.Write("delivered", delivered);
    // The file "done" makes network1 deliver only once. Otherwise the rerun would receive the mail
    // a second time, and the count of one copy each could not hold.
    box.AddStub("network1", "rm -f " + net + "p1.net; [ -f " + box.Path("done") + " ] || { touch " + box.Path("done") +
                                "; cat " + box.Path("delivered") + " >> " + net + "local.net; }");
    // $PPID is the run that started the stub, and s0 is the size of local.net before anything is
    // given back. The watcher goes into the background with its streams on /dev/null, so network3
    // returns at once and the run goes on to the copy. It stops when the run is gone or after
    // 20000 looks, and "watched" keeps the rerun from starting another.
    box.AddStub("network3", "[ -f " + box.Path("watched") + " ] && exit 0; touch " + box.Path("watched") +
                                "; s0=$(stat -c %s " + net + "local.net); k=$PPID; ( i=0; while [ $i -lt 20000 ] && kill -0 $k; do "
                                "s=$(stat -c %s " + net + "local.net 2>/dev/null || echo 0); "
                                "if [ \"$s\" -gt \"$s0\" ] && [ -f " + net + "kelpu.sav ]; then kill -9 $k; exit; fi; "
                                "i=$((i+1)); done ) </dev/null >/dev/null 2>&1 &");
    box.Write("c/NET/LOCAL.NET", Packet(pre, {}, MessageText("Q", "B #7 @99", date, "pre")) + Packet(info, {}, "info"));
    auto killed = Sandbox::Wait(box.Start({"U", "C:\\TARN"}));
    // A status other than -1 means the run reached its own end; a missing kelpu.sav means the
    // set-aside mail had already been deleted. Neither tests the give-back, so the next attempt
    // begins.
    if (killed.status != -1 || !box.Exists("c/NET/kelpu.sav")) continue;  // the watcher came too late
    killedInside = true;
    auto rerun = box.Run({"U", "C:\\TARN"});
    EXPECT_EQ(rerun.status, 3) << rerun.out;  // network2 is still missing
    std::map<std::string, int> seen;
    int othersBodies = 0;
    for (const auto& r : test::ParseBase(box.Read("c/TARN/MSGS/email.dat"), box.Read("c/TARN/MSGS/email.bin"))) {
      ++seen[Title(r.rec)];
      // Each body is compared with the one that belongs to its title, so a cut-off copy, or one
      // that has swallowed the next packet, is counted even if the titles look right.
      othersBodies += r.body != (Title(r.rec) == "Big" ? "\n" + big : "\nsmall");
    }
    // Comparing the whole map also rejects an e-mail with any other title, such as one read from
    // the middle of a partial copy.
    EXPECT_EQ(seen, (std::map<std::string, int>{{"Big", 1}, {"Small", 1}}));
    EXPECT_EQ(othersBodies, 0);
    EXPECT_FALSE(box.Exists("c/NET/local.bad"));
    EXPECT_FALSE(box.Exists("c/NET/kelpu.sav"));
    EXPECT_FALSE(box.Exists("c/NET/kelpu.chk"));
  }
  EXPECT_TRUE(killedInside) << "no kill landed inside the give-back";
}

TEST(ReliabilityE2E, SecondRunKeepsTheLockWhenItsParentIsKilled) {
  Sandbox box(test::StandardTarnSetup());
  box.Write("c/NET/bbsdata.idx", "123456");
  box.AddStub("network2");  // leaves local.net: the second run passes it on again
  // In the second run, network3 takes its time.
  box.AddStub("network3", "if [ \"$KELP_ROUND\" = 1 ]; then touch " + box.Path("round1") + "; sleep 3; fi");
  NetHeader h;
  h.mainType = kSubsFile;
  box.Write("c/NET/LOCAL.NET", Packet(h, {}, "subs"));
  auto parent = box.Start({"U", "C:\\TARN"});
  for (int i = 0; i < 500 && !box.Exists("round1"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(box.Exists("round1"));
  kill(parent.pid, SIGKILL);  // the parent alone; its second run goes on
  int status;
  waitpid(parent.pid, &status, 0);
  auto meanwhile = box.Run({"X", "C:\\TARN"}, {{"KELP_LOCK_WAIT", "0"}});
  // The lock has to pass from the parent to its second run, unlike to a network program: the
  // second run is still changing the BBS, so the parent's death must not free it.
  EXPECT_EQ(meanwhile.status, 75);
  EXPECT_NE(meanwhile.out.find("KELP is already running on this BBS"), std::string::npos);
  // Once the chain has ended, the BBS is free again.
  auto after = box.Run({"X", "C:\\TARN"}, {{"KELP_LOCK_WAIT", "30"}});
  // The wait of 30 is well above the stub's 3 seconds, so status 2 shows that the lock was
  // released when the second run ended.
  EXPECT_EQ(after.status, 2) << after.out;
  close(parent.out);
}

}  // namespace
}  // namespace kelp
