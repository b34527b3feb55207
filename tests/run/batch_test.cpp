// The batch pipeline's edges: whatever LOCAL.CHK or P0.CHK hold, a run
// neither crashes nor changes a file the checkpoint has no business with;
// a batch counts only its own files; memory stays bounded over many batches.
#include "run/batch.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <filesystem>
#include <functional>
#include <memory>

#include "inbound/walk_state.h"
#include "platform/faulty_dos.h"
#include "platform/posix_dos.h"
#include "support/in_process.h"
#include "support/packets.h"
#include "support/tarn_fixture.h"

namespace kelp {
namespace {

const std::string kDat = "/r/c/TARN/MSGS/GENERAL.DAT";

// A command that writes every file a mark names, and replaces or renames
// files when told.
TargetPolicyOf Writes(bool replaces = false, bool renames = false) {
  return [=](const BatchEffect& e) {
    if (e.mark) return TargetPolicy::kAppendLog;
    return (e.replace && replaces) || (e.rename && renames) ? TargetPolicy::kWholeFile : TargetPolicy::kNotOurs;
  };
}

TEST(HostileCheckpoint, NeitherCrashesNorCutsAMessageBase) {
  struct Case {
    const char* what;
    FileMark mark;
    bool forUOnly = false;  // B's own kind of mark, which B settles
  } cases[] = {
      {"a patch of 2^32-1 records of 2^32-1 bytes, with no fields",
       FileMark{"C:\\TARN\\MSGS\\GENERAL.DAT", 0, 0, 0, {}, {RecordPatch{1, 0xFFFFFFFFu, 0xFFFFFFFFu, {}, "", ""}}}},
      {"an append to the base from byte 0 that never landed, for B",
       FileMark{"C:\\TARN\\MSGS\\GENERAL.DAT", 0, int64_t{1} << 40, 0, {}, {}}},
      {"a file no command writes", FileMark{"C:\\TARN\\MSGS\\GENERAL.BIN", 0, 0, 0, {}, {RecordPatch{1, 4, 1, {{0, 4}}, "abcd", "wxyz"}}}},
      {"the two mark fields of the base's record patched, which U never does",
       FileMark{"C:\\TARN\\MSGS\\GENERAL.DAT", kMessageRecordSize, kMessageRecordSize, 0, {},
                {RecordPatch{1, kMessageRecordSize, 1, kMarkFields, std::string(4, '\0'), std::string(4, '\x7f')}}},
       true},
  };
  // For U, a walk state of the (empty) LOCAL.NET: a record without one
  // is dropped before its marks are looked at.
  WalkState walk;
  walk.headHash = HashBytes("", 0);
  walk.received = {0};
  walk.subtypes = {0};
  std::string walkState;
  EncodeWalkState(walk, walkState);
  for (const char* command : {"U C:\\TARN", "B C:\\TARN"}) {
    for (const Case& c : cases) {
      if (command[0] == 'U' && c.mark.patches.empty()) continue;  // U appends to its bases
      if (command[0] == 'B' && c.forUOnly) continue;
      SCOPED_TRACE(std::string(command) + ": " + c.what);
      MemoryDos dos;
      test::InstallStandardTarn(dos);
      std::string dat, bin;
      MessageRecord rec;
      rec.title = test::Field("kept", 64);
      rec.sentFlags = 6;
      test::AppendMessage(dat, bin, rec, "body");
      dos.SetFile(kDat, dat);
      dos.SetFile("/r/c/TARN/MSGS/GENERAL.BIN", bin);
      dos.SetFile("/r/c/NET/LOCAL.NET", "");
      CheckpointRecord r;
      r.marks.push_back(c.mark);
      if (command[0] == 'U') r.state = r.stateIfLanded = walkState;
      CheckpointFile(dos, command[0] == 'U' ? "C:\\NET\\LOCAL.CHK" : "C:\\NET\\P0.CHK", size_t{1} << 16).Write(r);
      EXPECT_EQ(test::RunIn(dos, command).status, 0);
      EXPECT_EQ(dos.GetFile(kDat), dat);
      EXPECT_EQ(dos.GetFile("/r/c/TARN/MSGS/GENERAL.BIN"), bin);
    }
  }
}

TEST(BatchCounts, AreOfTheBatchGatheringOnly) {
  MemoryDos dos;
  test::InstallStandardTarn(dos);
  CheckpointFile checkpoint(dos, "C:\\NET\\BATCH.CHK", size_t{1} << 16);
  BatchWriter writer(checkpoint);
  BatchTarget a, b, c;
  a.Open(dos, "C:\\NET\\A");
  b.Open(dos, "C:\\NET\\B");
  c.Open(dos, "C:\\NET\\C");
  Batch batch;
  for (BatchTarget* t : {&a, &b, &c}) batch.Append(*t, "x");
  EXPECT_EQ(batch.Files(), 3u);
  writer.Land(batch, "", "");
  EXPECT_TRUE(batch.Empty()) << "a landed batch is empty";
  batch.Append(a, "y");
  EXPECT_EQ(batch.Files(), 1u) << "one file in this batch";
  EXPECT_EQ(batch.End(a), 2);
}

// A file replaced whole lands with the batch's appends or not at all: a
// stop at any change of the landing (half of a write landed, too) leaves,
// once settled, both files before or both after the batch, and nothing
// beside them. Settled twice (a stop after settling), the answer holds.
TEST(BatchReplace, LandsWithTheAppendsOrNotAtAll) {
  const std::string log = "/r/c/NET/a.log", list = "/r/c/NET/n1.net", side = "/r/c/NET/n1.new";
  for (int k = 1;; ++k) {
    SCOPED_TRACE("change " + std::to_string(k) + " stopped");
    MemoryDos dos;
    test::InstallStandardTarn(dos);
    dos.SetFile(log, "old log;");
    dos.SetFile(list, "1\r\n2\r\n");
    FaultyDos faulty(dos);
    FaultPlan plan;
    plan.ops = kFaultChanges;
    plan.failAt = k;
    plan.partialWrite = true;
    plan.kill = true;
    faulty.SetPlan(plan);
    try {
      CheckpointFile checkpoint(faulty, "C:\\NET\\T.CHK", size_t{1} << 16);
      BatchWriter writer(checkpoint);
      BatchTarget target;
      target.Open(faulty, "C:\\NET\\A.LOG");
      Batch batch;
      batch.Append(target, "answer");
      batch.Replace("C:\\NET\\N1.NET", "C:\\NET\\N1.NEW", "1\r\n2\r\n3\r\n");
      writer.Land(batch, "before", "after");
    } catch (const FaultKill&) {
    }
    std::string settled[2];
    for (std::string& state : settled) {
      CheckpointFile checkpoint(dos, "C:\\NET\\T.CHK", size_t{1} << 16);
      const std::optional<CheckpointRecord> r = checkpoint.Load();
      state = "none";
      if (!r) continue;
      const std::string* s = SettleCheckpoint(dos, *r, Writes(true));
      ASSERT_NE(s, nullptr);
      state = *s;
    }
    EXPECT_EQ(settled[0], settled[1]);
    EXPECT_FALSE(dos.GetFile(side)) << "nothing left beside the list";
    if (settled[0] == "after") {
      EXPECT_EQ(dos.GetFile(log), "old log;answer");
      EXPECT_EQ(dos.GetFile(list), "1\r\n2\r\n3\r\n");
    } else {
      EXPECT_TRUE(settled[0] == "before" || settled[0] == "none") << settled[0];
      EXPECT_EQ(dos.GetFile(log), "old log;");
      EXPECT_EQ(dos.GetFile(list), "1\r\n2\r\n");
    }
    if (!faulty.Fired()) {
      EXPECT_EQ(settled[0], "after");
      EXPECT_GE(k, 7) << "the sweep went through every step of the landing";
      break;
    }
  }
}

// Adds to fields land with the batch's appends or not at all, at every
// stop; a field another program changed since is not taken for landed.
TEST(BatchAdd, LandsWithTheAppendsOrNotAtAll) {
  const std::string log = "/r/c/NET/a.log", stats = "/r/c/NET/s.dat";
  const std::string counters("\x05\0\0\0\xff\xff\xff\xff", 8);
  for (const bool changedMeanwhile : {false, true}) {
    for (int k = 1;; ++k) {
      SCOPED_TRACE("change " + std::to_string(k) + " stopped" + (changedMeanwhile ? ", field changed" : ""));
      MemoryDos dos;
      test::InstallStandardTarn(dos);
      dos.SetFile(log, "old log;");
      dos.SetFile(stats, "head" + counters);
      FaultyDos faulty(dos);
      FaultPlan plan;
      plan.ops = kFaultChanges;
      plan.failAt = k;
      plan.kill = true;
      faulty.SetPlan(plan);
      try {
        CheckpointFile checkpoint(faulty, "C:\\NET\\T.CHK", size_t{1} << 16);
        BatchWriter writer(checkpoint);
        BatchTarget target, counted;
        target.Open(faulty, "C:\\NET\\A.LOG");
        counted.Open(faulty, "C:\\NET\\S.DAT");
        Batch batch;
        batch.Append(target, "answer");
        batch.AddTo(counted, 5, 2);
        batch.AddTo(counted, 9, 3);
        writer.Land(batch, "before", "after");
      } catch (const FaultKill&) {
      }
      if (changedMeanwhile && faulty.Fired()) dos.SetFile(stats, "HEAD" + std::string("\x09\0\0\0\x01\0\0\0", 8));
      const std::string found = *dos.GetFile(stats);
      std::string settled[2];
      for (std::string& state : settled) {
        CheckpointFile checkpoint(dos, "C:\\NET\\T.CHK", size_t{1} << 16);
        const std::optional<CheckpointRecord> r = checkpoint.Load();
        state = "none";
        if (!r) continue;
        const std::string* s = SettleCheckpoint(dos, *r, Writes());
        ASSERT_NE(s, nullptr);
        state = *s;
      }
      EXPECT_EQ(settled[0], settled[1]);
      if (changedMeanwhile && faulty.Fired()) {
        EXPECT_NE(settled[0], "after") << "a changed field taken for landed";
      }
      if (settled[0] == "after") {
        EXPECT_EQ(dos.GetFile(log), "old log;answer");
        EXPECT_EQ(dos.GetFile(stats), "head" + std::string("\x07\0\0\0\x02\0\0\0", 8));
      } else {
        EXPECT_TRUE(settled[0] == "before" || settled[0] == "none") << settled[0];
        EXPECT_EQ(dos.GetFile(log), "old log;");
        EXPECT_EQ(dos.GetFile(stats), found) << "what another program wrote stays, for the command to add to";
      }
      if (!faulty.Fired()) {
        EXPECT_EQ(settled[0], "after");
        EXPECT_GE(k, 4) << "the sweep went through every step of the landing";
        break;
      }
    }
  }
}

// A record naming a replace of a file the command does not replace is left
// alone, as one naming a file it does not write.
TEST(BatchReplace, OfAFileNotTheCommandsIsLeftAlone) {
  MemoryDos dos;
  test::InstallStandardTarn(dos);
  dos.SetFile("/r/c/NET/n1.new", "new");
  dos.SetFile("/r/c/NET/n1.net", "old");
  CheckpointRecord r;
  r.replaces.push_back(FileReplace{"C:\\NET\\N1.NET", "C:\\NET\\N1.NEW", 3, HashBytes("new", 3)});
  EXPECT_EQ(SettleCheckpoint(dos, r, Writes()), nullptr);
  EXPECT_EQ(SettleCheckpoint(dos, r, Writes(false, true)), nullptr);
  EXPECT_EQ(dos.GetFile("/r/c/NET/n1.net"), "old");
  EXPECT_EQ(dos.GetFile("/r/c/NET/n1.new"), "new");
}

// A rename lands with the batch's appends or not at all, at every stop,
// settled twice too; it never replaces a file that took the target's name
// meanwhile, nor moves a file made anew under the source's name.
TEST(BatchRename, LandsWithTheAppendsAndNeverReplacesAFile) {
  const std::string log = "/r/c/NET/a.log", from = "/r/c/NET/kelpu.sav", to = "/r/c/NET/local.net";
  enum Meanwhile { kNothing, kTargetMade, kSourceMadeAnew };
  for (const Meanwhile meanwhile : {kNothing, kTargetMade, kSourceMadeAnew}) {
    for (int k = 1;; ++k) {
      SCOPED_TRACE("change " + std::to_string(k) + " stopped, meanwhile " + std::to_string(meanwhile));
      MemoryDos dos;
      test::InstallStandardTarn(dos);
      dos.SetFile(log, "old log;");
      dos.SetFile(from, "set aside");
      FaultyDos faulty(dos);
      FaultPlan plan;
      plan.ops = kFaultChanges;
      plan.failAt = k;
      plan.partialWrite = true;
      plan.kill = true;
      faulty.SetPlan(plan);
      try {
        CheckpointFile checkpoint(faulty, "C:\\NET\\T.CHK", size_t{1} << 16);
        BatchWriter writer(checkpoint);
        BatchTarget target;
        target.Open(faulty, "C:\\NET\\A.LOG");
        Batch batch;
        batch.Append(target, "answer");
        batch.Rename("C:\\NET\\KELPU.SAV", "C:\\NET\\LOCAL.NET");
        writer.Land(batch, "before", "after");
      } catch (const FaultKill&) {
      }
      const bool stopped = faulty.Fired();
      const bool renamed = !dos.GetFile(from);
      if (stopped && !renamed && meanwhile == kTargetMade) dos.SetFile(to, "network1's");
      if (stopped && !renamed && meanwhile == kSourceMadeAnew) dos.SetFile(from, "another set aside");
      const std::optional<std::string> sourceBefore = dos.GetFile(from);
      std::string settled[2];
      for (std::string& state : settled) {
        CheckpointFile checkpoint(dos, "C:\\NET\\T.CHK", size_t{1} << 16);
        const std::optional<CheckpointRecord> r = checkpoint.Load();
        state = "none";
        if (!r) continue;
        const std::string* s = SettleCheckpoint(dos, *r, Writes(false, true));
        ASSERT_NE(s, nullptr);
        state = *s;
      }
      EXPECT_EQ(settled[0], settled[1]);
      if (settled[0] == "after") {
        EXPECT_EQ(dos.GetFile(log), "old log;answer");
        if (stopped && !renamed && meanwhile == kTargetMade) {
          EXPECT_EQ(dos.GetFile(to), "network1's") << "a file that took the name is kept";
          EXPECT_EQ(dos.GetFile(from), "set aside");
        } else if (stopped && !renamed && meanwhile == kSourceMadeAnew) {
          EXPECT_EQ(dos.GetFile(from), "another set aside") << "a file made anew is not the one marked";
          EXPECT_FALSE(dos.GetFile(to));
        } else {
          EXPECT_EQ(dos.GetFile(to), "set aside");
          EXPECT_FALSE(dos.GetFile(from));
        }
      } else {
        EXPECT_TRUE(settled[0] == "before" || settled[0] == "none") << settled[0];
        EXPECT_EQ(dos.GetFile(log), "old log;");
        EXPECT_EQ(dos.GetFile(from), sourceBefore) << "an undone batch renames nothing";
      }
      if (!stopped) {
        EXPECT_EQ(settled[0], "after");
        EXPECT_GE(k, 5) << "the sweep went through every step of the landing";
        break;
      }
    }
  }
}

// A rename whose target has a file when the batch lands is left undone:
// the source stays for the command to take its other way.
TEST(BatchRename, OntoAFileThereWhenItLandsIsLeftUndone) {
  MemoryDos dos;
  test::InstallStandardTarn(dos);
  dos.SetFile("/r/c/NET/kelpu.sav", "set aside");
  dos.SetFile("/r/c/NET/local.net", "network1's");
  CheckpointFile checkpoint(dos, "C:\\NET\\T.CHK", size_t{1} << 16);
  Batch batch;
  batch.Rename("C:\\NET\\KELPU.SAV", "C:\\NET\\LOCAL.NET");
  BatchWriter(checkpoint).Land(batch, "before", "after");
  EXPECT_EQ(dos.GetFile("/r/c/NET/local.net"), "network1's");
  EXPECT_EQ(dos.GetFile("/r/c/NET/kelpu.sav"), "set aside");
  CheckpointRecord r;
  r.renames.push_back(FileRename{"C:\\NET\\KELPU.SAV", "C:\\NET\\LOCAL.NET", 9, HashBytes("set aside", 9)});
  EXPECT_EQ(SettleCheckpoint(dos, r, Writes()), nullptr)
      << "a command that renames nothing leaves the record alone";
}

// A record whose state is `state`, with no batch in flight.
CheckpointRecord WithState(const std::string& state) {
  CheckpointRecord r;
  r.state = state;
  return r;
}

// Writes that move a checkpoint to a new layout (its slots outgrown, or of
// an earlier release) may stop at any of their writes, torn: the file then
// holds the record it held before or the one being written, never an older
// one.
TEST(CheckpointFile, EveryStopWhileTheLayoutMovesLeavesTheCurrentRecord) {
  const std::string path = "C:\\NET\\T.CHK";
  const std::string big(3000, 'b');
  struct Case {
    const char* why;
    std::function<void(MemoryDos&)> make;  // leaves a file whose current state is "current"
    std::function<void(CheckpointFile&)> takeUp;
  } cases[] = {
      {"slots too small for the next record",
       [&](MemoryDos& dos) {
         CheckpointFile f(dos, path, 256);
         f.Write(WithState("older"));
         f.Write(WithState("current"));
       },
       [](CheckpointFile& f) { ASSERT_EQ(f.Load()->state, "current"); }},
      {"an earlier release's file whose current slot is the first",
       [&](MemoryDos& dos) {
         std::string first, second;
         EncodeCheckpointSlot(WithState("current"), 2, first, kEarlierSlotMagic);
         EncodeCheckpointSlot(WithState("older"), 1, second, kEarlierSlotMagic);
         first.resize(5000, '\0');
         dos.SetFile("/r/c/NET/t.chk", first + second);
       },
       [](CheckpointFile& f) {
         const std::string bytes = f.ReadRaw(1 << 20);
         EarlierSlot found;
         ASSERT_EQ(FindEarlierSlot(bytes, kEarlierSlotMagic, {5000}, 4000, found), EarlierLayout::kFound);
         f.TakeUpEarlier(found);
       }},
  };
  // What a run that finds the file takes up: today's layout, else the
  // earlier one.
  auto current = [&](MemoryDos& dos) -> std::string {
    CheckpointFile f(dos, path, 256);
    if (std::optional<CheckpointRecord> r = f.Load()) return r->state;
    if (f.OfThisRelease()) return "none";
    EarlierSlot found;
    const std::string bytes = f.ReadRaw(1 << 20);
    if (FindEarlierSlot(bytes, kEarlierSlotMagic, {5000}, 4000, found) != EarlierLayout::kFound) return "none";
    return DecodeCheckpointRecord(found.slot.payload)->state;
  };
  for (const Case& c : cases) {
    for (int k = 1;; ++k) {
      SCOPED_TRACE(std::string(c.why) + ", write " + std::to_string(k) + " stopped");
      MemoryDos dos;
      test::InstallStandardTarn(dos);
      c.make(dos);
      FaultyDos faulty(dos);
      FaultPlan plan;
      plan.ops = kFaultWrite;
      plan.pathContains = "t.chk";
      plan.failAt = k;
      plan.partialWrite = true;
      faulty.SetPlan(plan);
      std::string landed = "current";
      try {
        CheckpointFile f(faulty, path, 256);
        c.takeUp(f);
        f.Write(WithState(big));
        landed = big;
        f.Write(WithState("after"));
        landed = "after";
      } catch (const DosError&) {
      }
      const std::string got = current(dos);
      EXPECT_TRUE(got == landed || (landed == "current" && got == big) || (landed == big && got == "after"))
          << got.substr(0, 20) << " after " << landed.substr(0, 20);
      if (!faulty.Fired()) {
        EXPECT_EQ(got, "after");
        break;
      }
    }
  }
}

size_t HeapInUse() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

TEST(BatchMemory, StaysBoundedOverManyBatches) {
  // Batch j appends a byte to each of j files, then 200 KB of its own to
  // one more: no batch holds more than about 0.2 MB of copies. The files
  // are on disk, so that the heap holds only what the batches keep.
  constexpr int kBatches = 400;
  const std::string root = std::filesystem::temp_directory_path() / ("kelp-batch-" + std::to_string(::getpid()));
  std::filesystem::create_directories(root);
  ::setenv("KELP_DRIVE_C", root.c_str(), 1);
  {
    PosixDos dos;
    CheckpointFile checkpoint(dos, "C:\\BATCH.CHK", size_t{1} << 20);
    BatchWriter writer(checkpoint);
    std::vector<std::unique_ptr<BatchTarget>> targets;
    for (int i = 0; i < kBatches; ++i) {
      targets.push_back(std::make_unique<BatchTarget>());
      targets.back()->Open(dos, "C:\\F" + std::to_string(i));
    }
    const std::string own(200 << 10, 'x');
    Batch batch;
    const size_t before = HeapInUse();
    for (int j = 0; j < kBatches; ++j) {
      for (int i = 0; i < j; ++i) batch.Append(*targets[static_cast<size_t>(i)], "y");
      batch.Append(*targets[static_cast<size_t>(j)], own);
      writer.Land(batch, "", "");
    }
    const size_t grown = HeapInUse() - before;
    EXPECT_LT(grown, size_t{16} << 20) << "heap grew by " << (grown >> 20) << " MB";
  }
  ::unsetenv("KELP_DRIVE_C");
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace kelp
