// KELPU.CNT: the walk's count of packets for each area, kept as a journal
// beside LOCAL.CHK. Each batch appends the counts it changed, with its
// other appends (run/batch.h), and the walk's state names how many bytes of
// the journal are its own; so the checkpoint written for a batch holds what
// the batch changed, not a count for every area of the table.
//
// The journal is a run of records:
//   offset  width  field
//        0      4  magic: "KCT1" a table, "KCD1" counts added
//        4      4  n, the entries that follow
//        8   4n/8n  a table: the subtype of each area of the table (entry 0
//                  first, unused); counts added: n pairs of the area's
//                  number in the last table before them (4 bytes) and what
//                  is added to its count (4 bytes, modulo 2^32)
// The first record is a table. A later table (a walk resumed under an
// edited area table) takes the counts so far to its areas by subtype, as
// CountsBySubtype does.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "inbound/walk_state.h"
#include "run/batch.h"
#include "run/run.h"

namespace kelp {

inline constexpr uint32_t kCountsTableMagic = 0x3154434B;  // "KCT1"
inline constexpr uint32_t kCountsAddedMagic = 0x3144434B;  // "KCD1"
inline constexpr size_t kCountsRecordHeader = 8;
// The most pairs one record of counts holds: a resumed walk reads the
// journal a record at a time.
inline constexpr size_t kMostCountsAdded = 8192;

// Appends a table record of the run's area table to `out`.
void EncodeCountsTable(const AreaTable& areas, std::string& out);
// Appends records of counts added (at most kMostCountsAdded pairs each).
void EncodeCountsAdded(const std::vector<std::pair<uint32_t, uint32_t>>& added, std::string& out);

// The journal's end after `bytes` (whole records, as encoded above), from
// `end`: its size, and the hash of its records one after another.
CountsEnd CountsEndAfter(const CountsEnd& end, std::string_view bytes);

// Where the counts of a journal's first `end.size` bytes come to: the
// counts and subtypes of its last table. nullopt when those bytes are no
// whole records of a journal or hash to another end.
std::optional<std::pair<std::vector<int32_t>, std::vector<int32_t>>> ReadCountsJournal(DosFile& file,
                                                                                      const CountsEnd& end);

// The journal of one walk, as its batches add to it.
class CountsJournal {
 public:
  // For a walk that begins at `state`: a fresh walk starts an empty journal
  // (the state is given its end); one resumed from a journal goes on after
  // the end the state names, its table written again when the run's area
  // table is another; one resumed from an earlier release's state, which
  // holds every count itself, keeps none.
  void Start(Run& run, WalkState& state, bool fresh);
  // Counts a packet for `area`.
  void Count(size_t area);
  // Puts what the counts changed since the last batch into `batch`, as an
  // append to the journal, and returns where the journal ends once it lands.
  CountsEnd Gather(Batch& batch);
  // After the batch of the last Gather has landed.
  void Landed() { end_ = pending_; }
  void Close() { file_.Close(); }

 private:
  Run* run_ = nullptr;
  bool on_ = false;
  bool tableWritten_ = false;
  CountsEnd end_, pending_;
  BatchTarget file_;
  std::vector<bool> changedInBatch_;
  std::vector<std::pair<uint32_t, int32_t>> changed_;  // area, its count before the batch
  std::vector<std::pair<uint32_t, uint32_t>> added_;
  std::string bytes_;
};

}  // namespace kelp
