// The walk's state, as U keeps it in its checkpoint LOCAL.CHK beside
// LOCAL.NET (see run/batch.h for how batches land behind it): where a
// stopped unbundle resumes without importing or passing on any packet
// twice, with the counters it had there, and how far its closing steps got.
// It is removed right after LOCAL.NET. There is no fsync: it survives a
// killed process, not a power cut.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "formats/stats_record.h"
#include "run/batch.h"
#include "run/run.h"

namespace kelp {

enum class WalkPhase : uint32_t {
  kWalking = 0,      // the packet at walkPos is next
  kWalked = 1,       // the walk has ended at walkPos
  kStatsIntent = 2,  // an earlier build's: the statistics record was being written
  kStatsDone = 3,    // an earlier build's: the counts are in the statistics record, the log lines maybe
  kLogged = 4,       // the counts and the closing log lines are written
};

// Oddities of the walk that the closing log lists: the first
// kMaxOddities distinct entries (a ready text each) in the order first
// seen, with their counts, and the messages beyond them. Bounded, so that
// a state always fits its checkpoint slot.
inline constexpr size_t kMaxOddities = 20;
inline constexpr size_t kMaxOddityText = 64;
struct OddityCounts {
  std::vector<std::pair<std::string, int32_t>> entries;
  int32_t others = 0;
  // Counts one message under `what` (cut to kMaxOddityText bytes).
  void Add(std::string_view what);
  bool empty() const { return entries.empty() && others == 0; }
};
// The most bytes both lists add to an encoded state.
inline constexpr size_t kOdditiesBytes = 4 + 2 * (8 + kMaxOddities * (8 + kMaxOddityText));

// Where the walk's counts end in its journal (inbound/area_counts.h): the
// journal's first `size` bytes are the state's, and their records hash, one
// after another, to `hash`.
struct CountsEnd {
  int64_t size = 0;
  uint64_t hash = 0;
};

struct WalkState {
  int64_t walkPos = 1;
  WalkPhase phase = WalkPhase::kWalking;
  // Identity of the LOCAL.NET walked: a hash of its first bytes before
  // walkPos and the header of the last packet before walkPos.
  uint64_t headHash = 0;
  int64_t lastPacketPos = 0;  // 0: none yet
  uint64_t lastHeaderHash = 0;

  RunTotals totals;
  // Set: the per-area counts are in the journal, up to here, and `received`
  // and `subtypes` are not stored (read, they are the journal's). Unset (a
  // state of an earlier release), the state holds them itself.
  std::optional<CountsEnd> counts;
  std::vector<int32_t> received;  // entries 0..AreaCount
  // The area table's subtypes when the counts were taken (entry 0 unused),
  // so that a rerun under an edited table gives each count to its area;
  // empty in a checkpoint of the previous release.
  std::vector<int32_t> subtypes;
  int32_t statsPosts = 0;         // what STATTARN.DAT already holds of this walk
  int32_t statsEmails = 0;
  // The statistics record as it was, in a state of kStatsIntent (an earlier
  // build's); this build adds to it in a batch, and writes zeros here.
  std::array<uint8_t, kStatsRecordSize> statsBefore{};
  // KELP.LOG's size before the totals lines, in a state of kStatsDone (an
  // earlier build's); this build lands them with the statistics, and
  // writes -1 here.
  int64_t logSizeBefore = -1;
  // The subscriber list that a request answered by the last batch changed,
  // as the release before this one kept it: its new text waits in NetDir
  // kelpsub.new, which replaces the list. Empty: none. (This release
  // replaces lists as part of the batch, run/batch.h.)
  std::string listToReplace;
  // Posts filed in deadmail, by "subtype N" or "tag T".
  OddityCounts deadmail;
  // E-mail for a user number that userfile.dat does not hold, or a name no
  // user has: "N from S kept for user N", "NAME from S given to user 1".
  OddityCounts unknownMail;
};

void EncodeWalkState(const WalkState& s, std::string& out);
std::optional<WalkState> DecodeWalkState(std::string_view bytes);

// The base the walk files posts of unknown areas in, beside the table's.
inline constexpr const char* kDeadmailBase = "deadmail";

// The most files one batch of the walk may write (it ends a batch sooner).
inline constexpr size_t kMaxWalkFiles = 1024;

// A file of a stopped batch that another writer added to after the batch's
// part there landed: whole, or (a file of records) some of its records.
struct LandedPart {
  int64_t sizeBefore = 0;  // where the batch began in the file
  bool someRecords = false;
};

// LOCAL.CHK.
class WalkCheckpoint {
 public:
  explicit WalkCheckpoint(Run& run);
  // The state to go on from, when the checkpoint belongs to `local` (the
  // open LOCAL.NET); a batch it left in flight is settled first. nullopt
  // when there is none, or it is damaged, another LOCAL.NET's or names a
  // file the walk does not write.
  std::optional<WalkState> Resume(DosFile& local);
  // After Resume: the files whose part of the stopped batch landed before
  // another writer added to them (by BaseKey), and where that batch ended
  // (0: none such).
  const std::map<std::string, LandedPart>& LandedBeforeOthers() const { return landedBeforeOthers_; }
  int64_t StoppedBatchEnd() const { return stoppedBatchEnd_; }
  // The message bases that batch wrote to: walked again, it holds them all
  // open at once.
  size_t StoppedBatchBases() const { return stoppedBatchBases_; }
  // Writes a state with no batch in flight.
  void Save(const WalkState& s);
  // Removes LOCAL.CHK, then the journal of the walk's counts.
  void Remove();
  CheckpointFile& File() { return file_; }

 private:
  bool BelongsTo(const WalkState& s, DosFile& local) const;
  // Fills the counts of a state whose counts are in their journal; false
  // when the journal does not hold them.
  bool ReadCounts(WalkState& s);
  // The policy of a file the walk appends or adds to; `previous`: in a
  // batch of the previous release.
  TargetPolicy PolicyOf(const FileMark& m, bool previous) const;
  // True for the walk's claim, LOCAL.NET renamed KELPU.WRK.
  bool IsClaim(const FileRename& n) const;
  // True for a subscriber list the walk replaces.
  bool IsWalkReplace(const FileReplace& f) const;
  // True for a message base that is neither deadmail nor in this run's area
  // table.
  bool IsUnlistedBase(const FileMark& m) const;
  // After `r` was undone: the files where its part stays, as
  // LandedBeforeOthers tells; `amongOthers` the .dat files (by BaseKey) that
  // hold some of its records among another writer's.
  void NoteLandedBeforeOthers(const CheckpointRecord& r, const std::set<std::string>& amongOthers);
  Run& run_;
  CheckpointFile file_;
  CheckpointRecord record_;
  mutable std::set<std::string> walkFiles_;  // by BaseKey, made at the first use
  mutable std::set<std::string> tableBases_;  // the table's base paths by BaseKey, the same
  std::map<std::string, LandedPart> landedBeforeOthers_;
  int64_t stoppedBatchEnd_ = 0;
  size_t stoppedBatchBases_ = 0;
};

// The counts of `s` by the areas of the run's table: each to the first area
// of its subtype not given one yet (the table may have been edited since).
std::vector<int32_t> CountsForTable(const WalkState& s, const Run& run);
// The same for counts taken under a table of `subtypes`, given to a table
// of `to` (entry 0 of each unused: its count stays entry 0's).
std::vector<int32_t> CountsBySubtype(const std::vector<int32_t>& counts, const std::vector<int32_t>& subtypes,
                                     const std::vector<int32_t>& to);

// STATTARN.DAT, whose counters the walk adds to.
std::string StatisticsPath(const Run& run);

// Hash of the first bytes of LOCAL.NET before `walkPos` (at most
// kHeadHashBytes of them).
uint64_t LocalHeadHash(DosFile& local, int64_t walkPos);

}  // namespace kelp
