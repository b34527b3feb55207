// The walk's checkpoint, LOCAL.CHK beside LOCAL.NET: where an unbundle that
// stopped (a failure, a kill) resumes without importing or passing on any
// packet twice.
//
// Order of writes of the walk, which goes in batches of packets whose
// effects are gathered in memory:
//  1. before the effects of a batch that starts at `walkPos` are written,
//     the checkpoint records that position, the run's counters as they were
//     before the batch, and the size of every file the batch appends to;
//  2. then the batch's effects land (bodies before records), and a second
//     checkpoint records the position and counters after the batch;
//  3. a run that finds a checkpoint with file sizes cuts those files back
//     (whatever the stopped run left of the batch goes) and does the batch
//     again, so each packet lands exactly once;
//  4. the closing steps advance it through their phases the same way; it is
//     removed right after LOCAL.NET.
// Two slots are written in turn, each with a checksum, so a torn write
// leaves the other slot good. There is no fsync: it survives a killed
// process, not a power cut.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "run/run.h"
#include "platform/dos.h"

namespace kelp {

enum class WalkPhase : uint32_t {
  kWalking = 0,      // the packet at walkPos is next (and may be half done)
  kWalked = 1,       // the walk has ended at walkPos
  kStatsIntent = 2,  // the statistics record is being written
  kStatsDone = 3,
  kLogged = 4,       // the closing log lines are written
};

// The size of a file before the unit in flight; -1 when not involved.
// `growth` bounds what the unit itself can add: a larger file was written
// by someone else too and is left alone.
struct FileMark {
  int64_t size = -1;
  int64_t growth = -1;  // -1: any growth is ours
};

// Files one batch may append to at most (the walk ends a batch sooner).
inline constexpr size_t kMaxCheckpointMarks = 1024;

struct Checkpoint {
  int64_t walkPos = 1;
  WalkPhase phase = WalkPhase::kWalking;
  // Identity of the LOCAL.NET that was walked: a hash of its first bytes
  // and the header of the last packet before walkPos.
  uint64_t headHash = 0;
  int64_t lastPacketPos = 0;  // 0: none yet
  uint64_t lastHeaderHash = 0;

  // The files the batch in flight appends to (DOS paths), with their sizes.
  std::vector<std::pair<std::string, FileMark>> marks;

  RunTotals totals;
  std::vector<int32_t> received;  // entries 0..AreaCount
  int32_t statsPosts = 0;         // what STATTARN.DAT already holds of this walk
  int32_t statsEmails = 0;
  std::array<uint8_t, 76> statsBefore{};
  int64_t logSizeBefore = -1;

  uint32_t seq = 0;  // of the slot it was read from; not stored
};

// Reads NetDir + "LOCAL.CHK" and checks that it belongs to `local` (the open
// LOCAL.NET); nullopt when missing, damaged or not this file's.
std::optional<Checkpoint> LoadCheckpoint(Run& run, DosFile& local);

class CheckpointWriter {
 public:
  explicit CheckpointWriter(Run& run) : run_(run) {}
  // Goes on from a loaded checkpoint, so the next write lands in its other slot.
  void ContinueAfter(uint32_t seq) { seq_ = seq; }
  void Write(const Checkpoint& cp);
  // Opens LOCAL.CHK now (Write opens it when needed), so that writes may
  // come from another thread, which must not open files.
  void Open();
  // Removes LOCAL.CHK (if there is one).
  void Remove();

 private:
  Run& run_;
  DosFile file_;
  uint32_t seq_ = 0;
  std::string buf_;
};

uint64_t HashBytes(const void* data, size_t n, uint64_t h = 1469598103934665603ull);
// Hash of the first bytes of LOCAL.NET before `walkPos` (at most 4096).
uint64_t LocalHeadHash(DosFile& local, int64_t walkPos);

// Cuts a file back to its mark when it grew by no more than the mark allows.
void CutBackToMark(Dos& dos, const std::string& path, const FileMark& mark);

}  // namespace kelp
