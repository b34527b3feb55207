// Readers of the checkpoint files that earlier releases wrote, all in one
// place: a run that finds one (an upgrade in the middle of a stopped walk or
// bundle) settles its batch as that release would have, instead of doing
// the batch again. Nothing here writes; CheckpointFile takes a layout found
// here up, so that its next write replaces it.
//
// The layouts, newest first:
//  - "KCK2": two slots of today's shape (formats/checkpoint_record.h) with
//    today's payload and no file header, the first at byte 0, the second
//    where the writing release's formula put it for its area table.
//  - LOCAL.CHK "KCHK": two slots of that shape, of OldestWalkSlotSize each,
//    whose payload is the walk's position, its marks as (path, size before,
//    growth), then its counters.
//  - P0.CHK "CH0K": one record naming the batch of one base in flight.
//  - LOCAL.CHK's walk state in its closing phase "statistics written" with
//    the log's size before its totals lines, which that build wrote after
//    the statistics, outside any batch (this build lands them in the
//    statistics batch).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "formats/checkpoint_record.h"
#include "run/run.h"

namespace kelp {

class CheckpointFile;

inline constexpr uint32_t kEarlierSlotMagic = 0x324B434B;  // "KCK2"

// The current slot of a file of the "KCK2" layout (or one of that shape
// with another magic): the first slot at byte 0, the second at one of
// `secondAt`, the places that the writing releases' formulas give under
// this run's area table; no table puts it before `shortestSecondAt`.
struct EarlierSlot {
  SlotFound slot;
  size_t at = 0;     // where the current slot begins
  size_t other = 0;  // where the other one does
};
enum class EarlierLayout {
  kAbsent,  // no first slot, and no second one at any of `secondAt`
  kFound,
  // A first slot, but the second one not where the table puts it, in a
  // file long enough to hold one elsewhere: written under another table,
  // it may be the newer.
  kTableUnknown,
};
EarlierLayout FindEarlierSlot(std::string_view bytes, uint32_t magic, const std::vector<size_t>& secondAt,
                              size_t shortestSecondAt, EarlierSlot& out);

// An earlier release's layout of a checkpoint file: its slots' magic and
// the places its formula gives the second slot under this run's table.
struct EarlierCheckpointLayout {
  uint32_t magic;
  std::vector<size_t> secondAt;
};
// The current slot of the earlier layout that `file` holds (`bytes`: its
// first bytes, which the slot's payload points into), taken up so that the
// file's next write replaces that layout, with its index in `layouts`;
// nullopt when the file holds none. A file that may hold a newer record
// where this table does not say is refused, logged and thrown as a
// DosError with nothing changed: one whose first slot is there but not its
// second, or one with no slot where this table puts them that is long
// enough (`shortestSecondAt` and more) to hold a second slot of another.
std::optional<std::pair<size_t, SlotFound>> TakeUpEarlierCheckpoint(Run& run, CheckpointFile& file,
                                                                    std::string_view bytes,
                                                                    const std::vector<EarlierCheckpointLayout>& layouts,
                                                                    size_t shortestSecondAt);

// LOCAL.CHK of the oldest release.
inline constexpr uint32_t kOldestWalkSlotMagic = 0x4B48434B;  // "KCHK"
// The room of each of its slots, for a table of `areas` areas.
size_t OldestWalkSlotSize(size_t areas);
// The bytes its payload begins with: the walk's position, laid out as
// today's walk state begins.
inline constexpr size_t kOldestWalkPositionBytes = 36;
// Its payload as the batch in flight it names: the marks (a file whose
// size before is negative was not in the batch; its growth unknown, a
// negative one, reaches to the end of any file), each without a tail hash,
// and as `state` the payload's other bytes, the position then the
// counters, for the walk state's reader of that layout. nullopt when the
// marks are not whole.
std::optional<CheckpointRecord> DecodeOldestWalkPayload(std::string_view payload);

// P0.CHK of the oldest release, as the batch in flight it names: P0.NET
// (`p0Path`) appended to, and records of one base patched in their two mark
// fields. nullopt when it is torn (the batch never began) or names more
// than `maxRecords` records.
//   offset  width  field
//        0      4  magic "CH0K"
//        4      4  the first record's number, from 1
//        8      4  count of records
//       12      4  length L of the base path
//       16      8  P0.NET's size before the batch
//       24      8  P0.NET's size after it
//       32      L  the base path (no extension)
//     32+L    8*N  per record (N: the count): sent flags, forwarded mark
//                  (2 bytes each) before the batch, then the same after it
//   32+L+8*N     4  FNV-1a (32 bits) of the bytes from 4 up to this field
std::optional<CheckpointRecord> DecodeOldestBundleRecord(std::string_view bytes, const std::string& p0Path,
                                                         uint32_t maxRecords);

// For a walk state of that phase: true when the log (`logPath`) holds, past
// `logSizeBefore`, the totals line that build wrote, so that it is not
// written twice.
bool EarlierTotalsLogged(Dos& dos, const std::string& logPath, int64_t logSizeBefore);

}  // namespace kelp
