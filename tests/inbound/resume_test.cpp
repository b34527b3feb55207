// The walk's checkpoint: a stopped unbundle resumes where it stopped, also
// when packets were added to LOCAL.NET meanwhile; a checkpoint of another
// LOCAL.NET is dropped.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "formats/bytes.h"
#include "formats/checkpoint_record.h"
#include "formats/message_record.h"
#include "formats/net_header.h"
#include "inbound/walk_state.h"
#include "platform/dos_path.h"
#include "platform/faulty_dos.h"
#include "platform/forwarding_dos.h"
#include "support/checkpoints.h"
#include "support/in_process.h"
#include "support/packets.h"
#include "support/tarn_fixture.h"

namespace kelp {
namespace {

using test::MessageText;
using test::Packet;

std::string Post(const std::string& title) {
  NetHeader h;
  h.mainType = kPost;
  h.minorType = 10;
  h.fromSystem = 99;
  return Packet(h, {}, MessageText(title, "A #1 @99", "Mon Jan 07 14:05:33 1991", "body " + title));
}

class Resume : public ::testing::Test {
 protected:
  void SetUp() override {
    test::TarnSetup setup;
    setup.bases = {{"EMAIL", 0, 0}, {"GENERAL", 10, 0}};
    test::InstallTarn(dos, setup);
    dos.SetFile("/r/c/NET/BBSDATA.IDX", "123456");
    dos.SetEnv("KELP_BATCH", "1");  // every packet lands on its own
  }
  // Runs `tail` with the n-th operation of kind `ops` on a path that holds
  // `path` failing; the run must stop with the fatal status.
  void FailAt(unsigned ops, const char* path, int n, const std::string& tail = "U C:\\TARN") {
    FaultyDos faulty(dos);
    FaultPlan plan;
    plan.ops = ops;
    plan.pathContains = path;
    plan.failAt = n;
    faulty.SetPlan(plan);
    ASSERT_EQ(test::RunIn(dos, faulty, tail).status, 1);
    ASSERT_TRUE(faulty.Fired());
  }
  // Runs U with the n-th write to general.dat failing (its body is written).
  void FailOnBody(int n) { FailAt(kFaultWrite, "general.dat", n); }
  std::vector<std::string> Titles() {
    std::vector<std::string> out;
    for (const auto& r : test::ParseBase(dos.GetFile("/r/c/TARN/MSGS/general.dat").value_or(""),
                                         dos.GetFile("/r/c/TARN/MSGS/general.bin").value_or("")))
      out.push_back(r.rec.title.substr(0, r.rec.title.find('\0')));
    return out;
  }
  std::string Log() { return dos.GetFile("/r/cwd/kelp.log").value_or(""); }
  MemoryDos dos;
};

TEST_F(Resume, GoesOnAtTheBatchThatFailed) {
  dos.SetFile("/r/c/NET/LOCAL.NET", Post("a") + Post("b") + Post("c"));
  FailOnBody(2);
  EXPECT_EQ(Titles(), (std::vector<std::string>{"a"}));
  EXPECT_EQ(dos.GetFile("/r/c/TARN/MSGS/general.bin"), "\nbody a\nbody b") << "the body landed, its record did not";
  EXPECT_TRUE(dos.HasFile("/r/c/NET/local.chk"));
  auto r = test::RunIn(dos, "U C:\\TARN");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Titles(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(dos.GetFile("/r/c/TARN/MSGS/general.bin"), "\nbody a\nbody b\nbody c") << "cut back, then landed once";
  EXPECT_NE(r.console.find(" 3 mail received by TARN."), std::string::npos) << "counters resumed";
  EXPECT_NE(Log().find("Subtype 10 3\r\nMail Received: Local 3 Sent 0"), std::string::npos);
  EXPECT_EQ(dos.GetFile("/r/c/TARN/DATA/stattarn.dat")->substr(60, 4), std::string("\x03\0\0\0", 4));
  EXPECT_FALSE(dos.HasFile("/r/c/NET/local.chk")) << "removed with LOCAL.NET";
  EXPECT_FALSE(dos.HasFile("/r/c/NET/LOCAL.NET"));
}

// The log shows the resume once, and a network data file of the batch
// walked again is logged once.
TEST_F(Resume, LogShowsTheResumeOnceAndEachDataFileOnce) {
  NetHeader subs;
  subs.mainType = kSubsFile;
  subs.minorType = 4;
  const std::string first = Post("a") + Post("b");
  dos.SetEnv("KELP_BATCH", "2");
  dos.SetFile("/r/c/NET/LOCAL.NET", first + Packet(subs, {}, "subs") + Post("c"));
  FailAt(kFaultWrite, "general.dat", 2);  // the record of the batch with the data file
  auto r = test::RunIn(dos, "U C:\\TARN");
  EXPECT_EQ(r.status, 0);
  const std::string log = Log();
  const std::string resumed = "Resumed LOCAL.NET at byte " + std::to_string(first.size() + 1);
  EXPECT_NE(log.find("\r\n" + resumed + "\r\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("Resumed"), log.rfind("Resumed"));
  EXPECT_NE(log.find("Got SUBS.4"), std::string::npos) << log;
  EXPECT_EQ(log.find("Got SUBS.4"), log.rfind("Got SUBS.4"));
  EXPECT_EQ(Titles(), (std::vector<std::string>{"a", "b", "c"}));
}

// Packets delivered after the walk took LOCAL.NET start a new LOCAL.NET: the
// resumed run finishes the claimed file, the next run the new one.
TEST_F(Resume, TakesInPacketsAddedMeanwhile) {
  dos.SetFile("/r/c/NET/LOCAL.NET", Post("a") + Post("b"));
  FailOnBody(2);
  EXPECT_FALSE(dos.HasFile("/r/c/NET/LOCAL.NET")) << "claimed under the walk's own name";
  EXPECT_TRUE(dos.HasFile("/r/c/NET/kelpu.wrk"));
  dos.SetFile("/r/c/NET/LOCAL.NET", Post("late"));
  auto r = test::RunIn(dos, "U C:\\TARN");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Titles(), (std::vector<std::string>{"a", "b"}));
  EXPECT_NE(Log().find("Mail Received: Local 2"), std::string::npos);
  EXPECT_EQ(dos.GetFile("/r/c/NET/LOCAL.NET"), Post("late")) << "left whole for the next run";
  ASSERT_EQ(test::RunIn(dos, "U C:\\TARN").status, 0);
  EXPECT_EQ(Titles(), (std::vector<std::string>{"a", "b", "late"}));
}

TEST_F(Resume, TakesInPacketsAddedAfterTheWalkEnded) {
  // The walk ended and the statistics were written; the log line failed.
  dos.SetFile("/r/c/NET/LOCAL.NET", Post("a"));
  FailAt(kFaultOpen, "kelp.log", 1);
  dos.SetFile("/r/c/NET/LOCAL.NET", Post("late"));  // delivered after the claim
  ASSERT_EQ(test::RunIn(dos, "U C:\\TARN").status, 0);
  EXPECT_EQ(Titles(), (std::vector<std::string>{"a"}));
  ASSERT_EQ(test::RunIn(dos, "U C:\\TARN").status, 0);
  EXPECT_EQ(Titles(), (std::vector<std::string>{"a", "late"}));
  EXPECT_EQ(dos.GetFile("/r/c/TARN/DATA/stattarn.dat")->substr(60, 8), std::string("\x02\0\0\0\x02\0\0\0", 8))
      << "each post counted once in the statistics";
}

TEST_F(Resume, EveryCheckpointWriteFailingThenPacketsAddedCountsEachPostOnce) {
  for (int k = 1;; ++k) {
    SCOPED_TRACE(k);
    dos = MemoryDos();
    SetUp();
    dos.SetFile("/r/c/NET/LOCAL.NET", Post("a") + Post("b"));
    FaultyDos faulty(dos);
    FaultPlan plan;
    plan.ops = kFaultWrite;
    plan.pathContains = "local.chk";
    plan.failAt = k;
    faulty.SetPlan(plan);
    test::RunIn(dos, faulty, "U C:\\TARN");
    if (!faulty.Fired()) break;
    if (dos.HasFile("/r/c/NET/LOCAL.NET"))
      dos.SetFile("/r/c/NET/LOCAL.NET", *dos.GetFile("/r/c/NET/LOCAL.NET") + Post("late"));
    else
      dos.SetFile("/r/c/NET/LOCAL.NET", Post("late"));
    // A LOCAL.NET delivered after the claim waits for the run after.
    for (int run = 0; run < 2 && (dos.HasFile("/r/c/NET/LOCAL.NET") || dos.HasFile("/r/c/NET/kelpu.wrk")); ++run)
      ASSERT_EQ(test::RunIn(dos, "U C:\\TARN").status, 0);
    EXPECT_FALSE(dos.HasFile("/r/c/NET/LOCAL.NET"));
    EXPECT_EQ(Titles(), (std::vector<std::string>{"a", "b", "late"}));
    EXPECT_EQ(dos.GetFile("/r/c/TARN/DATA/stattarn.dat")->substr(60, 8), std::string("\x03\0\0\0\x03\0\0\0", 8));
  }
}

// A network program that appends to LOCAL.NET while the walk goes on (here:
// when the walk opens its first base) loses nothing: the walk goes on to the
// end of the file as it stands, or leaves a newer LOCAL.NET to the next run.
class AppendingDos : public MemoryDos {
 public:
  std::unique_ptr<File> Open(std::string_view path, OpenMode mode) override {
    if (!appended_ && LowerAscii(path).find("general.dat") != std::string::npos) {
      appended_ = true;
      DosFile local(*this, "C:\\NET\\LOCAL.NET", OpenMode::kReadWrite);
      local.WriteAt(local.Size() + 1, Post("appended"));
    }
    return MemoryDos::Open(path, mode);
  }

 private:
  bool appended_ = false;
};

TEST(ResumeBesideWriters, PacketsAppendedDuringTheWalkAreImportedOnce) {
  for (const char* batch : {"1", "4096"}) {
    SCOPED_TRACE(std::string("batches of ") + batch);
    AppendingDos dos;
    test::TarnSetup setup;
    setup.bases = {{"EMAIL", 0, 0}, {"GENERAL", 10, 0}};
    test::InstallTarn(dos, setup);
    dos.SetFile("/r/c/NET/BBSDATA.IDX", "123456");
    dos.SetEnv("KELP_BATCH", batch);
    dos.SetFile("/r/c/NET/LOCAL.NET", Post("a") + Post("b"));
    for (int run = 0; run < 2; ++run) ASSERT_EQ(test::RunIn(dos, "U C:\\TARN").status, 0);
    std::vector<std::string> titles;
    for (const auto& r : test::ParseBase(dos.GetFile("/r/c/TARN/MSGS/general.dat").value_or(""),
                                         dos.GetFile("/r/c/TARN/MSGS/general.bin").value_or("")))
      titles.push_back(r.rec.title.substr(0, r.rec.title.find('\0')));
    std::sort(titles.begin(), titles.end());
    EXPECT_EQ(titles, (std::vector<std::string>{"a", "appended", "b"}));
  }
}

// network1 appending between the claim's mark and its rename (here: just
// before the rename) adds to the file the walk takes: those packets are
// walked too, not deleted with it unseen.
class AppendingAtClaimDos : public MemoryDos {
 public:
  void Rename(std::string_view from, std::string_view to) override {
    if (!appended_ && LowerAscii(to).find("kelpu.wrk") != std::string::npos) {
      appended_ = true;
      DosFile local(*this, "C:\\NET\\LOCAL.NET", OpenMode::kReadWrite);
      local.WriteAt(local.Size() + 1, Post("appended"));
    }
    MemoryDos::Rename(from, to);
  }

 private:
  bool appended_ = false;
};

TEST(ResumeBesideWriters, PacketsAppendedBeforeTheClaimsRenameAreImported) {
  for (const char* batch : {"1", "4096"}) {
    SCOPED_TRACE(std::string("batches of ") + batch);
    AppendingAtClaimDos dos;
    test::TarnSetup setup;
    setup.bases = {{"EMAIL", 0, 0}, {"GENERAL", 10, 0}};
    test::InstallTarn(dos, setup);
    dos.SetFile("/r/c/NET/BBSDATA.IDX", "123456");
    dos.SetEnv("KELP_BATCH", batch);
    dos.SetFile("/r/c/NET/LOCAL.NET", Post("a") + Post("b"));
    for (int run = 0; run < 2; ++run) ASSERT_EQ(test::RunIn(dos, "U C:\\TARN").status, 0);
    std::vector<std::string> titles;
    for (const auto& r : test::ParseBase(dos.GetFile("/r/c/TARN/MSGS/general.dat").value_or(""),
                                         dos.GetFile("/r/c/TARN/MSGS/general.bin").value_or("")))
      titles.push_back(r.rec.title.substr(0, r.rec.title.find('\0')));
    EXPECT_EQ(titles, (std::vector<std::string>{"a", "b", "appended"}));
    EXPECT_FALSE(dos.HasFile("/r/c/NET/LOCAL.NET"));
  }
}

// LOCAL.NET and local.net both there: each is walked (exact spelling first,
// the other by the next run) and each is deleted only once walked.
TEST(ResumeBesideWriters, BothSpellingsOfLocalNetAreImportedOnce) {
  MemoryDos dos;
  test::TarnSetup setup;
  setup.bases = {{"EMAIL", 0, 0}, {"GENERAL", 10, 0}};
  test::InstallTarn(dos, setup);
  dos.SetFile("/r/c/NET/BBSDATA.IDX", "123456");
  dos.SetFile("/r/c/NET/LOCAL.NET", Post("upper"));
  dos.SetFile("/r/c/NET/local.net", Post("lower"));
  ASSERT_EQ(test::RunIn(dos, "U C:\\TARN").status, 0);
  EXPECT_EQ(dos.GetFile("/r/c/NET/local.net"), Post("lower")) << "the other spelling is left whole";
  ASSERT_EQ(test::RunIn(dos, "U C:\\TARN").status, 0);
  std::vector<std::string> titles;
  for (const auto& r : test::ParseBase(dos.GetFile("/r/c/TARN/MSGS/general.dat").value_or(""),
                                       dos.GetFile("/r/c/TARN/MSGS/general.bin").value_or("")))
    titles.push_back(r.rec.title.substr(0, r.rec.title.find('\0')));
  EXPECT_EQ(titles, (std::vector<std::string>{"upper", "lower"}));
  EXPECT_FALSE(dos.HasFile("/r/c/NET/LOCAL.NET"));
  EXPECT_FALSE(dos.HasFile("/r/c/NET/local.net"));
}

// A LOCAL.NET that the network programs made after a stopped run took the
// old one is another file: the next run finishes the claimed one, and the
// run after walks the new one from its start.
TEST_F(Resume, LocalNetMadeAfterAStopWaitsForTheClaimedOne) {
  dos.SetFile("/r/c/NET/LOCAL.NET", Post("a") + Post("b"));
  FailOnBody(2);
  dos.SetFile("/r/c/NET/LOCAL.NET", Post("x") + Post("y") + Post("z"));
  ASSERT_EQ(test::RunIn(dos, "U C:\\TARN").status, 0);
  EXPECT_EQ(Titles(), (std::vector<std::string>{"a", "b"}));
  ASSERT_EQ(test::RunIn(dos, "U C:\\TARN").status, 0);
  EXPECT_EQ(Titles(), (std::vector<std::string>{"a", "b", "x", "y", "z"}));
  EXPECT_NE(Log().find("Mail Received: Local 3"), std::string::npos);
}

// Even a new LOCAL.NET that begins with the very bytes of the stopped one
// (its first 4 KB and more) is walked from its start: it is not the file
// the checkpoint belongs to, which the walk took under its own name.
TEST_F(Resume, NewLocalNetWithTheSamePrefixIsWalkedWhole) {
  NetHeader h;
  h.mainType = kPost;
  h.minorType = 10;
  h.fromSystem = 99;
  const std::string shared = Packet(h, {}, MessageText("long", "A #1 @99", "Mon Jan 07 14:05:33 1991", std::string(5000, 'l')));
  dos.SetFile("/r/c/NET/LOCAL.NET", shared + Post("b"));
  FailOnBody(2);
  dos.SetFile("/r/c/NET/LOCAL.NET", shared + Post("x") + Post("y"));
  for (int run = 0; run < 2; ++run) ASSERT_EQ(test::RunIn(dos, "U C:\\TARN").status, 0);
  EXPECT_EQ(Titles(), (std::vector<std::string>{"long", "b", "long", "x", "y"}));
}

// The claim of LOCAL.NET is a rename of the walk's first batch. Killed after
// that batch's appends were out and before the claim, U leaves LOCAL.NET
// unclaimed, and network1 goes on adding to it: the rerun finishes the
// claim (nothing of the batch twice) and walks the claimed file whole.
// LOCAL.CHK's settle does that rename and no other.
TEST_F(Resume, FinishesTheClaimOfAStoppedFirstBatchAndNoOtherRename) {
  for (const char* to : {"C:\\NET\\KELPU.WRK", "C:\\NET\\KELPU.SAV"}) {
    SCOPED_TRACE(to);
    dos = MemoryDos();
    SetUp();
    dos.SetFile("/r/c/NET/LOCAL.NET", Post("a") + Post("b"));
    {
      FaultyDos faulty(dos);
      FaultPlan plan;
      plan.ops = kFaultRename;
      plan.pathContains = "kelpu.wrk";
      plan.failAt = 1;
      plan.kill = true;
      faulty.SetPlan(plan);
      EXPECT_THROW(test::RunIn(dos, faulty, "U C:\\TARN"), FaultKill);
    }
    ASSERT_EQ(Titles(), (std::vector<std::string>{"a"})) << "the first batch's appends are out";
    ASSERT_FALSE(dos.HasFile("/r/c/NET/kelpu.wrk"));
    CheckpointFile chk(dos, "C:\\NET\\LOCAL.CHK", size_t{1} << 16);
    std::optional<CheckpointRecord> r = chk.Load();
    ASSERT_TRUE(r && r->renames.size() == 1 && r->renames[0].to == "C:\\NET\\KELPU.WRK");
    r->renames[0].to = to;
    chk.Write(*r);
    chk.Close();
    dos.SetFile("/r/c/NET/LOCAL.NET", *dos.GetFile("/r/c/NET/LOCAL.NET") + Post("late"));
    ASSERT_EQ(test::RunIn(dos, "U C:\\TARN").status, 0);
    EXPECT_FALSE(dos.HasFile("/r/c/NET/LOCAL.NET"));
    EXPECT_FALSE(dos.HasFile("/r/c/NET/kelpu.wrk"));
    EXPECT_FALSE(dos.HasFile("/r/c/NET/kelpu.sav")) << "a rename that is not the claim is never done";
    if (std::string(to).find("WRK") != std::string::npos) {
      EXPECT_EQ(Titles(), (std::vector<std::string>{"a", "b", "late"}));
    }
  }
}

// A walk taken up past its end on a LOCAL.NET never claimed (a release
// that walked it in place): the claim lands on its own, and the closing
// deletes the walked file once.
TEST_F(Resume, WalkEndedOnAnUnclaimedLocalNetIsClaimedThenClosed) {
  dos.SetFile("/r/c/NET/LOCAL.NET", Post("a") + Post("b"));
  FailAt(kFaultWrite, "stattarn.dat", 1);
  ASSERT_EQ(Titles(), (std::vector<std::string>{"a", "b"}));
  dos.SetFile("/r/c/NET/LOCAL.NET", *dos.GetFile("/r/c/NET/kelpu.wrk"));
  dos.RemoveFile("/r/c/NET/kelpu.wrk");
  ASSERT_EQ(test::RunIn(dos, "U C:\\TARN").status, 0);
  EXPECT_EQ(Titles(), (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(dos.HasFile("/r/c/NET/LOCAL.NET"));
  EXPECT_FALSE(dos.HasFile("/r/c/NET/kelpu.wrk"));
  EXPECT_NE(Log().find("Subtype 10 2\r\nMail Received: Local 2"), std::string::npos) << Log();
}

// A checkpoint that the walked file does not match is dropped.
TEST_F(Resume, CheckpointOfAnotherLocalNetIsDropped) {
  dos.SetFile("/r/c/NET/LOCAL.NET", Post("a") + Post("b"));
  FailOnBody(2);
  // The sysop replaced the claimed file with other mail.
  dos.RemoveFile("/r/c/NET/kelpu.wrk");
  dos.SetFile("/r/c/NET/kelpu.wrk", Post("x") + Post("y") + Post("z"));
  auto r = test::RunIn(dos, "U C:\\TARN");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Titles(), (std::vector<std::string>{"a", "x", "y", "z"}));
  EXPECT_NE(Log().find("Mail Received: Local 3"), std::string::npos);
}

// LOCAL.CHK as the previous release writes it, with no batch in flight:
// the walk stands at `walkPos`, after the packet at `lastPacketPos`.
std::string PreviousReleaseCheckpoint(const std::string& local, int64_t walkPos, int64_t lastPacketPos,
                                      int32_t imported, const std::vector<int32_t>& received) {
  std::string p;
  auto u32 = [&p](uint32_t v) {
    p.resize(p.size() + 4);
    PutU32(reinterpret_cast<uint8_t*>(p.data()) + p.size() - 4, v);
  };
  auto i64 = [&](int64_t v) {
    u32(static_cast<uint32_t>(static_cast<uint64_t>(v)));
    u32(static_cast<uint32_t>(static_cast<uint64_t>(v) >> 32));
  };
  const size_t head = static_cast<size_t>(std::min<int64_t>(walkPos - 1, 4096));
  i64(walkPos);
  u32(0);  // walking
  i64(static_cast<int64_t>(HashBytes(local.data(), head) ^ head));
  i64(lastPacketPos);
  i64(static_cast<int64_t>(HashBytes(local.data() + lastPacketPos - 1, 24)));
  u32(0);  // no files in flight
  for (int32_t v : {imported, 0, 0, 0, 0, imported, 0, 0}) u32(static_cast<uint32_t>(v));
  p.append(76, '\0');
  i64(-1);
  u32(static_cast<uint32_t>(received.size()));
  for (int32_t v : received) u32(static_cast<uint32_t>(v));
  std::string slot(16, '\0');
  auto* h = reinterpret_cast<uint8_t*>(slot.data());
  PutU32(h, 0x4B48434B);
  PutU32(h + 4, 2);
  PutU32(h + 8, static_cast<uint32_t>(p.size()));
  PutU32(h + 12, static_cast<uint32_t>(HashBytes(p.data(), p.size())));
  return slot + p;
}

TEST_F(Resume, GoesOnFromACheckpointOfThePreviousRelease) {
  // The previous release imported a and b, then was stopped before c.
  const std::string a = Post("a"), b = Post("b"), c = Post("c");
  dos.SetFile("/r/c/NET/LOCAL.NET", a + b);
  ASSERT_EQ(test::RunIn(dos, "U C:\\TARN").status, 0);
  ASSERT_EQ(Titles(), (std::vector<std::string>{"a", "b"}));
  const std::string local = a + b + c;
  dos.SetFile("/r/c/NET/LOCAL.NET", local);
  dos.SetFile("/r/c/NET/LOCAL.CHK",
              PreviousReleaseCheckpoint(local, static_cast<int64_t>(a.size() + b.size()) + 1,
                                        static_cast<int64_t>(a.size()) + 1, 2, {0, 0, 2}));
  ASSERT_EQ(test::RunIn(dos, "U C:\\TARN").status, 0);
  EXPECT_EQ(Titles(), (std::vector<std::string>{"a", "b", "c"}));
}

// U killed at its k-th checkpoint write (0: not killed); true when it was.
bool KillAtCheckpointWrite(MemoryDos& dos, int k) {
  FaultyDos faulty(dos);
  FaultPlan plan;
  plan.ops = kFaultWrite;
  plan.pathContains = "local.chk";
  plan.failAt = k;
  plan.kill = true;
  faulty.SetPlan(plan);
  try {
    test::RunIn(dos, faulty, "U C:\\TARN");
  } catch (const FaultKill&) {
  }
  return faulty.Fired();
}

// The sysop lengthens a base's name (files and all) between a killed run
// and its rerun: where the checkpoint's slots lie does not move with the
// area table, so the batch in flight is finished or undone and each post
// lands once.
TEST_F(Resume, KilledThenABaseNameLengthenedImportsEachPostOnce) {
  for (int k = 1;; ++k) {
    SCOPED_TRACE("killed at checkpoint write " + std::to_string(k));
    dos = MemoryDos();
    SetUp();
    dos.SetFile("/r/c/NET/LOCAL.NET", Post("a") + Post("b") + Post("c"));
    if (!KillAtCheckpointWrite(dos, k)) break;
    dos.SetFile("/r/c/TARN/DATABASE.CFG", test::DatabaseBytes({{"EMAILLNG", 0, 0}, {"GENERAL", 10, 0}}));
    for (const char* ext : {".dat", ".bin"}) {
      const std::string from = std::string("/r/c/TARN/MSGS/email") + ext;
      if (!dos.HasFile(from)) continue;
      dos.SetFile(std::string("/r/c/TARN/MSGS/emaillng") + ext, *dos.GetFile(from));
      dos.RemoveFile(from);
    }
    ASSERT_EQ(test::RunIn(dos, "U C:\\TARN").status, 0);
    EXPECT_EQ(Titles(), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(dos.GetFile("/r/c/TARN/MSGS/general.bin"), "\nbody a\nbody b\nbody c");
  }
}

// What the walk keeps of itself at `walkPos`, after the packet at
// `lastPacketPos` of `local`, with `posts` posts imported into GENERAL.
std::string WalkStateAt(DosFile& local, int64_t walkPos, int64_t lastPacketPos, int32_t posts) {
  WalkState s;
  s.walkPos = walkPos;
  s.headHash = LocalHeadHash(local, walkPos);
  s.lastPacketPos = lastPacketPos;
  uint8_t header[kNetHeaderSize];
  local.ReadAt(lastPacketPos, header, sizeof header);
  s.lastHeaderHash = HashBytes(header, sizeof header);
  s.totals.imported = s.totals.postsReceived = posts;
  s.received = {0, 0, posts};
  s.subtypes = {0, 0, 10};
  std::string out;
  EncodeWalkState(s, out);
  return out;
}

// A mark of an append to `path` that landed: the file grew from `before`.
FileMark LandedAppend(const std::string& dosPath, const std::string& bytes, int64_t before) {
  FileMark m;
  m.path = dosPath;
  m.sizeBefore = before;
  m.sizeAfter = static_cast<int64_t>(bytes.size());
  const size_t tail = std::min<size_t>(kTailCheckBytes, bytes.size() - static_cast<size_t>(before));
  m.tailHash = HashBytes(bytes.data() + bytes.size() - tail, tail);
  m.head = bytes.substr(static_cast<size_t>(before), tail);
  return m;
}

// U of the release before this layout, killed once b's batch had landed and
// before its checkpoint said so: LOCAL.CHK of that release has no header,
// its slot 0 (even sequence numbers) at byte 0 and slot 1 at 16 + 64 + 2 *
// (512 + 4 * (areas + 1)) + 1024 * (longest path + 112), the longest path
// being a base's plus 4 or the network directory's plus 16: here 2 areas and
// C:\TARN\MSGS\GENERAL, so byte 140392. These are the bytes that release
// wrote there, and the files it left.
class ResumeFromTheReleaseBefore : public Resume {
 protected:
  void SetUp() override {
    Resume::SetUp();
    const std::string a = Post("a"), b = Post("b");
    dos.SetFile("/r/c/NET/LOCAL.NET", a + b + Post("c"));
    ASSERT_TRUE(KillAtCheckpointWrite(dos, 5));  // the first batch writes three: the claim in it
    ASSERT_EQ(Titles(), (std::vector<std::string>{"a", "b"}));
    DosFile local(dos, "C:\\NET\\KELPU.WRK", OpenMode::kReadWrite);
    afterB = static_cast<int64_t>(a.size() + b.size()) + 1;
    CheckpointRecord before;  // slot 0, sequence 2: the walk after a
    before.state = WalkStateAt(local, static_cast<int64_t>(a.size()) + 1, 1, 1);
    CheckpointRecord inFlight = before;  // slot 1, sequence 3: b's batch
    inFlight.stateIfLanded = WalkStateAt(local, afterB, static_cast<int64_t>(a.size()) + 1, 2);
    inFlight.marks = {LandedAppend("C:\\TARN\\MSGS\\GENERAL.bin", *dos.GetFile("/r/c/TARN/MSGS/general.bin"), 7),
                      LandedAppend("C:\\TARN\\MSGS\\GENERAL.dat", *dos.GetFile("/r/c/TARN/MSGS/general.dat"),
                                   kMessageRecordSize)};
    local.Close();
    std::string chk = test::EarlierSlot(before, 2);
    chk.resize(140392, '\0');
    chk += test::EarlierSlot(inFlight, 3);
    dos.SetFile("/r/c/NET/local.chk", chk);
  }
  int64_t afterB = 0;
};

TEST_F(ResumeFromTheReleaseBefore, GoesOnWithItsBatch) {
  ASSERT_EQ(test::RunIn(dos, "U C:\\TARN").status, 0);
  EXPECT_EQ(Titles(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_NE(Log().find("Resumed LOCAL.NET at byte " + std::to_string(afterB)), std::string::npos) << Log();
  EXPECT_NE(Log().find("Subtype 10 3\r\n"), std::string::npos) << "the counters of that release go on";
}

// Under a table that puts its second slot elsewhere, the newer record may be
// there: U changes nothing and says what to do; with the table put back it
// goes on.
TEST_F(ResumeFromTheReleaseBefore, UnderAnotherTableIsRefusedUntilTheTableIsBack) {
  const std::string table = *dos.GetFile("/r/c/TARN/DATABASE.CFG");
  dos.SetFile("/r/c/TARN/DATABASE.CFG", test::DatabaseBytes({{"EMAILLNG", 0, 0}, {"GENERAL", 10, 0}}));
  const std::map<std::string, std::string> files = [&] {
    std::map<std::string, std::string> out;
    for (const std::string& f : dos.Files())
      if (f != "/r/cwd/kelp.log") out[f] = *dos.GetFile(f);
    return out;
  }();
  const test::RunResult refused = test::RunIn(dos, "U C:\\TARN");
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(Log().find("LOCAL.CHK holds no record where this area table puts one; an earlier release may have "
                       "written it under another table: put that table back and run again\r\n"),
            std::string::npos)
      << Log();
  for (const auto& [path, bytes] : files) EXPECT_EQ(dos.GetFile(path), bytes) << path;
  dos.SetFile("/r/c/TARN/DATABASE.CFG", table);
  ASSERT_EQ(test::RunIn(dos, "U C:\\TARN").status, 0);
  EXPECT_EQ(Titles(), (std::vector<std::string>{"a", "b", "c"}));
}

// A BBS under a path longer than any fixed field: the checkpoint names its
// files whole, so the batch in flight is cut back, not left to land twice.
TEST_F(Resume, BasesUnderALongPathImportEachMessageOnce) {
  dos.AddDir("/r/c/X");
  std::string home = "C:\\";
  while (home.size() < 700) home += "X\\..\\";
  home += "TARN";
  dos.SetFile("/r/c/NET/LOCAL.NET", Post("a") + Post("b") + Post("c"));
  FailAt(kFaultWrite, "general.dat", 2, "U " + home);
  ASSERT_EQ(test::RunIn(dos, "U " + home).status, 0);
  EXPECT_EQ(Titles(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(dos.GetFile("/r/c/TARN/MSGS/general.bin"), "\nbody a\nbody b\nbody c");
}

// A local post that the BBS added between a stopped run and its rerun is
// never cut away as part of the stopped batch, and the batch lands once.
TEST_F(Resume, KeepsAMessageTheBbsAddedAfterTheStoppedRun) {
  dos.SetFile("/r/c/NET/LOCAL.NET", Post("a") + Post("b"));
  FailOnBody(2);  // b's body landed, its record did not
  std::string dat = *dos.GetFile("/r/c/TARN/MSGS/general.dat");
  std::string bin = *dos.GetFile("/r/c/TARN/MSGS/general.bin");
  MessageRecord local;
  local.title = test::Field("local", 64);
  local.sentFlags = 0;
  test::AppendMessage(dat, bin, local, "posted here");
  dos.SetFile("/r/c/TARN/MSGS/general.dat", dat);
  dos.SetFile("/r/c/TARN/MSGS/general.bin", bin);
  ASSERT_EQ(test::RunIn(dos, "U C:\\TARN").status, 0);
  EXPECT_EQ(Titles(), (std::vector<std::string>{"a", test::Field("local", 64), "b"}));
  for (const auto& r : test::ParseBase(*dos.GetFile("/r/c/TARN/MSGS/general.dat"), *dos.GetFile("/r/c/TARN/MSGS/general.bin")))
    EXPECT_TRUE(r.bodyInside);
}

// What the BBS writes to STATTARN.DAT between a run stopped at its
// statistics and the rerun stays; the walk's counts are added once.
TEST_F(Resume, StatisticsAddToTheRecordAsTheRerunFindsIt) {
  const std::string counters("\x05\0\0\0\x05\0\0\0\x01\0\0\0\x01\0\0\0", 16);
  dos.SetFile("/r/c/TARN/DATA/STATTARN.DAT", std::string(60, 'a') + counters);
  dos.SetFile("/r/c/NET/LOCAL.NET", Post("a") + Post("b"));
  FailAt(kFaultWrite, "stattarn.dat", 1);
  const std::string bbs(60, 'B');
  dos.SetFile("/r/c/TARN/DATA/STATTARN.DAT", bbs + counters);
  ASSERT_EQ(test::RunIn(dos, "U C:\\TARN").status, 0);
  EXPECT_EQ(dos.GetFile("/r/c/TARN/DATA/STATTARN.DAT"), bbs + std::string("\x07\0\0\0\x07\0\0\0\x01\0\0\0\x01\0\0\0", 16));
}

// A run stopped while it added its counts to STATTARN.DAT, the BBS writing
// its part of the record before the rerun: this build stopped at the write,
// or an earlier one (this layout, or the release before it with its slot
// at byte 0) whose state kept the record as it was, written or not yet.
TEST_F(Resume, StatisticsOfARunStoppedAtThemAreAddedOnce) {
  const std::string counters("\x05\0\0\0\x05\0\0\0\x01\0\0\0\x01\0\0\0", 16);
  const std::string added("\x07\0\0\0\x07\0\0\0\x01\0\0\0\x01\0\0\0", 16);
  enum class Left { kThisBuild, kEarlierWritten, kEarlierNotWritten, kReleaseBeforeWritten, kReleaseBeforeNotWritten };
  for (const Left left : {Left::kThisBuild, Left::kEarlierWritten, Left::kEarlierNotWritten, Left::kReleaseBeforeWritten,
                          Left::kReleaseBeforeNotWritten}) {
    SCOPED_TRACE(static_cast<int>(left));
    dos = MemoryDos();
    SetUp();
    const std::string record = std::string(60, 'a') + counters;
    dos.SetFile("/r/c/TARN/DATA/STATTARN.DAT", record);
    dos.SetFile("/r/c/NET/LOCAL.NET", Post("a") + Post("b"));
    FaultyDos faulty(dos);
    FaultPlan plan;
    plan.ops = kFaultWrite;
    plan.pathContains = "stattarn.dat";
    plan.failAt = 1;
    plan.kill = true;
    faulty.SetPlan(plan);
    EXPECT_THROW(test::RunIn(dos, faulty, "U C:\\TARN"), FaultKill);
    if (left != Left::kThisBuild) {
      // The state of the walk ended, as the earlier build kept it at its write.
      CheckpointFile chk(dos, "C:\\NET\\LOCAL.CHK", 1 << 16);
      const std::optional<CheckpointRecord> inFlight = chk.Load();
      ASSERT_TRUE(inFlight && inFlight->marks.size() == 2) << "the statistics and the log";
      std::optional<WalkState> s = DecodeWalkState(inFlight->state);
      ASSERT_TRUE(s && s->phase == WalkPhase::kWalked);
      s->phase = WalkPhase::kStatsIntent;
      std::copy(record.begin(), record.end(), s->statsBefore.begin());
      CheckpointRecord earlier;
      EncodeWalkState(*s, earlier.state);
      chk.Remove();
      if (left == Left::kEarlierWritten || left == Left::kEarlierNotWritten)
        chk.Write(earlier);
      else
        dos.SetFile("/r/c/NET/LOCAL.CHK", test::EarlierSlot(earlier, 2));
      if (left == Left::kEarlierWritten || left == Left::kReleaseBeforeWritten)
        dos.SetFile("/r/c/TARN/DATA/STATTARN.DAT", std::string(60, 'a') + added);
    }
    const std::string bbs(60, 'B');
    dos.SetFile("/r/c/TARN/DATA/STATTARN.DAT", bbs + dos.GetFile("/r/c/TARN/DATA/STATTARN.DAT")->substr(60));
    ASSERT_EQ(test::RunIn(dos, "U C:\\TARN").status, 0);
    EXPECT_EQ(dos.GetFile("/r/c/TARN/DATA/STATTARN.DAT"), bbs + added);
    EXPECT_EQ(Titles(), (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(dos.HasFile("/r/c/NET/local.chk"));
  }
}

// An earlier build wrote the totals lines after the statistics, outside any
// batch, with the log's size before them in a state of "statistics
// written": stopped there, the lines written or not, the rerun logs them
// once and adds the counts no second time.
TEST_F(Resume, TotalsOfAnEarlierBuildStoppedAfterTheStatisticsAreLoggedOnce) {
  for (bool written : {true, false}) {
    SCOPED_TRACE(written ? "the lines written" : "the lines not written");
    dos = MemoryDos();
    SetUp();
    const std::string older = "*12-22-2026 09:00:00\r\nMail Received: Local 9 Sent 0 Halcyon Email Routed 0\r\n \r\n";
    dos.SetFile("/r/cwd/kelp.log", older);
    dos.SetFile("/r/c/NET/LOCAL.NET", Post("a") + Post("b"));
    {
      FaultyDos faulty(dos);
      FaultPlan plan;
      plan.ops = kFaultDelete;
      plan.pathContains = "kelpu.wrk";
      plan.failAt = 1;
      plan.kill = true;
      faulty.SetPlan(plan);
      EXPECT_THROW(test::RunIn(dos, faulty, "U C:\\TARN"), FaultKill);
    }
    CheckpointFile chk(dos, "C:\\NET\\LOCAL.CHK", size_t{1} << 16);
    std::optional<CheckpointRecord> r = chk.Load();
    ASSERT_TRUE(r && r->marks.empty());
    std::optional<WalkState> s = DecodeWalkState(r->state);
    ASSERT_TRUE(s && s->phase == WalkPhase::kLogged);
    s->phase = WalkPhase::kStatsDone;
    s->logSizeBefore = static_cast<int64_t>(older.size());
    CheckpointRecord earlier;
    EncodeWalkState(*s, earlier.state);
    chk.Write(earlier);
    chk.Close();
    if (!written) dos.SetFile("/r/cwd/kelp.log", older);
    ASSERT_EQ(test::RunIn(dos, "U C:\\TARN").status, 0);
    const std::string log = Log();
    const size_t totals = log.find("Mail Received: Local 2 Sent 0");
    EXPECT_NE(totals, std::string::npos) << log;
    EXPECT_EQ(totals, log.rfind("Mail Received: Local 2 Sent 0")) << log;
    EXPECT_EQ(dos.GetFile("/r/c/TARN/DATA/stattarn.dat")->substr(60, 4), std::string("\x02\0\0\0", 4));
    EXPECT_FALSE(dos.HasFile("/r/c/NET/local.chk"));
  }
}

// The sysop edits the area table between a stopped run and its rerun: the
// checkpoint still holds, the stopped batch is finished or undone on the
// files it names, and each message lands once.
TEST_F(Resume, GoesOnWhenTheSysopEditedTheAreaTableMeanwhile) {
  dos.SetFile("/r/c/NET/LOCAL.NET", Post("a") + Post("b") + Post("c"));
  FailOnBody(3);  // a and b landed
  dos.SetFile("/r/c/TARN/DATABASE.CFG",
              test::DatabaseBytes({{"EMAIL", 0, 0}, {"NEWAREA", 11, 0}, {"GENERAL", 10, 0}}));
  ASSERT_EQ(test::RunIn(dos, "U C:\\TARN").status, 0);
  EXPECT_EQ(Titles(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_NE(Log().find("Subtype 10 3\r\n"), std::string::npos) << "the counts follow their subtype";
}

// The stopped batch had landed whole in one base before the BBS added a post
// there, but not in another base: walked again, the batch is checked, not
// added a second time, in the first base and lands in the other.
TEST(ResumeBesideWriters, BatchThatLandedBeforeALocalPostIsNotImportedTwice) {
  MemoryDos dos;
  test::InstallStandardTarn(dos);
  NetHeader toHosted;
  toHosted.mainType = kPost;
  toHosted.minorType = 23;
  toHosted.fromSystem = 99;
  dos.SetFile("/r/c/NET/LOCAL.NET", Post("a") + Post("b") +
                                        Packet(toHosted, {}, MessageText("h", "A #1 @99", "Mon Jan 07 14:05:33 1991", "hosted")));
  {
    FaultyDos faulty(dos);
    FaultPlan plan;
    plan.ops = kFaultWrite;
    plan.pathContains = "hosted.dat";
    plan.failAt = 1;
    faulty.SetPlan(plan);
    ASSERT_EQ(test::RunIn(dos, faulty, "U C:\\TARN").status, 1);
    ASSERT_TRUE(faulty.Fired());
  }
  auto titles = [&](const char* base) {
    std::vector<std::string> out;
    const std::string dir = "/r/c/TARN/MSGS/";
    for (const auto& r : test::ParseBase(dos.GetFile(dir + base + ".dat").value_or(""),
                                         dos.GetFile(dir + base + ".bin").value_or(""))) {
      EXPECT_TRUE(r.bodyInside) << base;
      out.push_back(r.rec.title.substr(0, r.rec.title.find_first_of(std::string("\0 ", 2))));
    }
    return out;
  };
  ASSERT_EQ(titles("general"), (std::vector<std::string>{"a", "b"}));
  std::string dat = *dos.GetFile("/r/c/TARN/MSGS/general.dat"), bin = *dos.GetFile("/r/c/TARN/MSGS/general.bin");
  MessageRecord local;
  local.title = test::Field("local", 64);
  test::AppendMessage(dat, bin, local, "posted here");
  dos.SetFile("/r/c/TARN/MSGS/general.dat", dat);
  dos.SetFile("/r/c/TARN/MSGS/general.bin", bin);
  ASSERT_EQ(test::RunIn(dos, "U C:\\TARN").status, 0);
  EXPECT_EQ(titles("general"), (std::vector<std::string>{"a", "b", "local"}));
  EXPECT_EQ(titles("hosted"), (std::vector<std::string>{"h"}));
}

TEST_F(Resume, TornCheckpointSlotFallsBackToTheOther) {
  dos.SetFile("/r/c/NET/LOCAL.NET", Post("a") + Post("b") + Post("c"));
  FailOnBody(3);
  // Damage the newest slot: the older one still says where to go on.
  std::string chk = *dos.GetFile("/r/c/NET/local.chk");
  const std::optional<CheckpointLayout> layout = DecodeCheckpointHeaders(chk);
  ASSERT_TRUE(layout);
  size_t newest = 0;
  uint32_t newestSeq = 0;
  for (int64_t at : {layout->slotsAt, layout->slotsAt + layout->slotSize}) {
    const auto slot = SlotAt(chk, static_cast<size_t>(at), static_cast<size_t>(layout->slotSize), kSlotMagic);
    if (slot && slot->seq >= newestSeq) newest = static_cast<size_t>(at), newestSeq = slot->seq;
  }
  ASSERT_NE(newest, 0u);
  for (size_t i = kCheckpointSlotHeader; i < kCheckpointSlotHeader + 24; ++i) chk[newest + i] ^= 0x5A;
  dos.SetFile("/r/c/NET/local.chk", chk);
  ASSERT_EQ(test::RunIn(dos, "U C:\\TARN").status, 0);
  auto titles = Titles();
  EXPECT_EQ(titles.front(), "a");
  EXPECT_EQ(titles.back(), "c");
  EXPECT_LE(titles.size(), 4u) << "at most the packet in flight again";
}

}  // namespace
}  // namespace kelp

namespace kelp {
namespace {

// U killed at its first write of general.dat, half of it landed.
void KillAtFirstRecordWrite(MemoryDos& dos) {
  FaultyDos faulty(dos);
  FaultPlan plan;
  plan.ops = kFaultWrite;
  plan.pathContains = "general.dat";
  plan.failAt = 1;
  plan.kill = true;
  plan.partialWrite = true;
  faulty.SetPlan(plan);
  try {
    test::RunIn(dos, faulty, "U C:\\TARN");
  } catch (const FaultKill&) {
  }
  ASSERT_TRUE(faulty.Fired());
}

// As the BBS posts: its record at the next record number, its body at the end.
void BbsPost(MemoryDos& dos, const std::string& body) {
  std::string dat = dos.GetFile("/r/c/TARN/MSGS/general.dat").value_or("");
  std::string bin = dos.GetFile("/r/c/TARN/MSGS/general.bin").value_or("");
  dat.resize(dat.size() / kMessageRecordSize * kMessageRecordSize);
  MessageRecord local;
  local.title = test::Field("local", 64);
  test::AppendMessage(dat, bin, local, body);
  dos.SetFile("/r/c/TARN/MSGS/general.dat", dat);
  dos.SetFile("/r/c/TARN/MSGS/general.bin", bin);
}

// A post whose text ends at its date line: its body is empty.
std::string EmptyPost(const std::string& title) {
  NetHeader h;
  h.mainType = kPost;
  h.minorType = 10;
  h.fromSystem = 99;
  return Packet(h, {}, title + std::string(1, '\0') + "A #1 @99\r\nMon Jan 07 14:05:33 1991\r");
}

// Empty bodies, in the stopped batch or in the BBS's post, leave no doubt
// about which records are whose: each message is there once.
TEST_F(Resume, EmptyBodiesBesideABbsPostAreImportedOnce) {
  struct Case {
    std::string local;
    const char* batch;
    const char* bbsBody;
    const char* why;
  };
  const Case cases[] = {
      {EmptyPost("e1") + EmptyPost("e2"), "2", "posted here", "a batch of empty bodies"},
      {Post("a") + EmptyPost("e1") + EmptyPost("e2"), "3", "", "empty bodies after the landed record, an empty post"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    SetUp();
    for (const char* f : {"general.dat", "general.bin", "local.chk"}) dos.RemoveFile(std::string("/r/c/TARN/MSGS/") + f);
    dos.SetEnv("KELP_BATCH", c.batch);
    dos.SetFile("/r/c/NET/LOCAL.NET", c.local);
    KillAtFirstRecordWrite(dos);
    ASSERT_EQ(dos.GetFile("/r/c/TARN/MSGS/general.dat")->size() / kMessageRecordSize, 1u);
    BbsPost(dos, c.bbsBody);
    ASSERT_EQ(test::RunIn(dos, "U C:\\TARN").status, 0);
    std::vector<std::string> titles = Titles();
    std::sort(titles.begin(), titles.end());
    std::vector<std::string> want = {test::Field("local", 64)};
    for (const char* t : {"a", "e1", "e2"})
      if (c.local.find(std::string(t) + '\0') != std::string::npos) want.push_back(t);
    std::sort(want.begin(), want.end());
    EXPECT_EQ(titles, want);
  }
}

// A Dos that counts the bytes written to the files whose DOS path holds
// any of `parts` (any case).
class WriteCounting : public ForwardingDos {
 public:
  WriteCounting(Dos& inner, std::vector<std::string> parts) : ForwardingDos(inner), parts_(std::move(parts)) {}
  std::unique_ptr<File> Open(std::string_view path, OpenMode mode) override {
    std::unique_ptr<File> f = ForwardingDos::Open(path, mode);
    const std::string lower = LowerAscii(path);
    for (const std::string& p : parts_)
      if (lower.find(p) != std::string::npos) return std::make_unique<Counted>(std::move(f), bytes);
    return f;
  }
  int64_t bytes = 0;

 private:
  class Counted : public File {
   public:
    Counted(std::unique_ptr<File> f, int64_t& bytes) : f_(std::move(f)), bytes_(bytes) {}
    size_t ReadAt(int64_t pos, void* buf, size_t n) override { return f_->ReadAt(pos, buf, n); }
    void WriteAt(int64_t pos, const void* buf, size_t n) override {
      f_->WriteAt(pos, buf, n);
      bytes_ += static_cast<int64_t>(n);
    }
    size_t ReadScatter(int64_t pos, const std::vector<std::pair<char*, size_t>>& pieces) override {
      return f_->ReadScatter(pos, pieces);
    }
    void WriteGather(int64_t pos, const std::vector<std::string_view>& pieces) override {
      f_->WriteGather(pos, pieces);
      for (std::string_view p : pieces) bytes_ += static_cast<int64_t>(p.size());
    }
    int64_t Size() override { return f_->Size(); }
    void Truncate(int64_t size) override { f_->Truncate(size); }

   private:
    std::unique_ptr<File> f_;
    int64_t& bytes_;
  };
  std::vector<std::string> parts_;
};

// The checkpoint of a batch holds what the batch changed: the same posts,
// a batch each, write to LOCAL.CHK and its counts under a table of 2,000
// areas what they write under one of 20, but for the table's subtypes,
// written once.
TEST(WalkCheckpointSize, GrowsWithTheBatchesNotTheAreaTable) {
  const auto bytesFor = [](int areas) {
    MemoryDos dos;
    test::TarnSetup setup;
    setup.bases = {{"EMAIL", 0, 0}};
    for (int i = 1; i <= areas; ++i) setup.bases.push_back({"A" + std::to_string(i), i, 0});
    test::InstallTarn(dos, setup);
    dos.SetFile("/r/c/NET/BBSDATA.IDX", "123456");
    dos.SetEnv("KELP_BATCH", "1");
    std::string local;
    for (int i = 0; i < 40; ++i) {
      NetHeader h;
      h.mainType = kPost;
      h.minorType = static_cast<uint16_t>(1 + i % 4);
      h.fromSystem = 99;
      local += Packet(h, {}, MessageText("P" + std::to_string(i), "A #1 @99", "Mon Jan 07 14:05:33 1991", "body"));
    }
    dos.SetFile("/r/c/NET/LOCAL.NET", local);
    WriteCounting counting(dos, {"local.chk", "kelpu.cnt"});
    EXPECT_EQ(test::RunIn(dos, counting, "U C:\\TARN").status, 0);
    return counting.bytes;
  };
  const int64_t few = bytesFor(20), many = bytesFor(2000);
  EXPECT_GT(few, 0);
  EXPECT_LE(many - few, 4 * (2000 - 20)) << few << " bytes under 20 areas, " << many << " under 2,000";
}

}  // namespace
}  // namespace kelp
