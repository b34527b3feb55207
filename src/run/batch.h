// The batch pipeline of U and B: effects gathered in memory, per file, and
// landed behind a checkpoint record (formats/checkpoint_record.h), so that
// a run stopped at any point leaves files that the next run finishes or
// undoes exactly: nothing lost, nothing twice.
//
//   gather ──▶ mark ──▶ land ──────────────────────────▶ settle
//   Batch      the      1 appends, order 0 then 1        (the next run, on
//   (memory)   check-   2 replaces: new bytes beside     finding a batch in
//              point    3 adds to fields                 flight: finish or
//              names    4 "appends landed"               undo, then go on
//              every    5 patches; replaces renamed;     from the state that
//              file       renames                        matches)
//                       6 the state after, no files
//
// Notes on the order of writes:
//  1. Nothing of a batch reaches a file before the checkpoint names every
//     file it touches: an append with its size before and after, the bytes
//     it begins with and a hash of those it ends with; a patch with the
//     fields before and after; an add with the field as it was and what is
//     added; a file replaced whole with the size and hash of its new bytes
//     and where they wait beside it; a file renamed with its new name, its
//     size and the hash of its head. The checkpoint holds the command's
//     state both before and after the batch.
//  2. Appends land bodies (land order 0) before the records that point at
//     them (order 1), so a record never points past the end of its .bin.
//  3. A file replaced whole gets its new bytes under another name in its
//     directory; its own name keeps the old bytes until step 5.
//  4. Adds are written once everything before them has landed, so a field
//     that holds its sum tells that the batch landed up to there. (Another
//     program may change the field between a stop and the settle: an add
//     not found is added again by the command, to the field as it is then.)
//  5. When the batch patches records, replaces or renames files, a
//     checkpoint says that the appends and new bytes are out: from there
//     the batch is only ever finished.
//  6. Then the patches are written, the replacing files renamed over the
//     files they replace (a rename leaves the name holding one whole file
//     at every moment) and the renames done. A rename never replaces a
//     file: when its target has one (another program made it since the
//     mark) or its source no longer holds what the mark names, it is left
//     undone, and the command, finding the source still there, takes its
//     other way (the give-back appends instead). A command whose batch
//     renames the file it works on (U's claim of LOCAL.NET) knows the name
//     that file goes by only once a stopped batch is settled.
//  7. Last, the checkpoint holds the state after the batch and no files.
//  8. Settling: a batch is finished when step 5 was reached, or when every
//     append is whole in its file, every replace's new bytes are whole
//     (beside the file, or in it once renamed, so settling twice gives the
//     same answer) and every add's field holds its sum; its patches are
//     written again and the renames of both kinds done (a rename whose
//     source is gone and whose target holds it is done already, so
//     settling twice gives the same answer). Otherwise it is undone: appends
//     cut back where the bytes after the size before are the batch's own,
//     patches put back, fields that hold their sum put back, new bytes
//     beside deleted; no rename was begun. The command goes on from the
//     state that matches.
//  9. Another writer's bytes (the BBS posting to a base, network1 appending
//     to LOCAL.NET) are never cut: each file a batch names has a policy
//     taken from its format (run/target_policy.h: an append-only log, a
//     message base's records chained through its bodies, a whole file),
//     which the command gives SettleCheckpoint from the path. Where another
//     writer's records follow the batch's part of a base, that part stays,
//     and the batch, walked again, finds its bytes that landed instead of
//     adding them twice (ResumeLanded, ResumeRecords). So with a log: lines
//     of a batch undone that another command's lines follow stay, and the
//     command does not write them again.
// 10. A checkpoint slot is one write; the two slots are written in turn, so
//     a torn write leaves the other one current. An earlier release's file
//     is read by run/previous_checkpoints.h and replaced at its next write.
// 11. There is no fsync: a killed process is survived, a power cut is not.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "formats/checkpoint_record.h"
#include "platform/byte_buffer.h"
#include "platform/dos.h"
#include "run/previous_checkpoints.h"
#include "run/run.h"
#include "run/target_policy.h"

namespace kelp {

// A file that batches write to. Its size is read once, at its first batch;
// from then on the run holds it alone.
class BatchTarget {
 public:
  BatchTarget() = default;
  BatchTarget(const BatchTarget&) = delete;
  BatchTarget& operator=(const BatchTarget&) = delete;

  // Opens (creating when missing) the file at DOS path `path`. A file of
  // records (`recordSize` non-zero) takes appends after its last whole
  // record. `landOrder` 0 lands before 1.
  void Open(Dos& dos, std::string path, uint32_t recordSize = 0, int landOrder = 0);
  bool IsOpen() const { return file_.is_open(); }
  void Close();
  DosFile& File() { return file_; }
  const std::string& Path() const { return path_; }
  // The size once every batch so far has landed.
  int64_t LandedSize();
  // For the batch a stopped run left, whose append to this file landed
  // whole before another writer added to it: the batch is gathered again
  // from `sizeBefore`, as it was, and its bytes here are checked, not
  // written again.
  void ResumeLanded(int64_t sizeBefore) {
    resumeBefore_ = sizeBefore;
    matchRecords_ = false;
    sized_ = false;
  }
  // For a file of records whose part of that batch landed in part before
  // another writer added records: the batch is gathered again from
  // `sizeBefore`; its records found there, in order, among the other
  // writer's, are kept, and the rest land after the file's last record.
  // Records are compared but for `mayDiffer` (offset, width): fields that
  // another program may have set in place since.
  void ResumeRecords(int64_t sizeBefore, std::vector<std::pair<uint32_t, uint32_t>> mayDiffer) {
    ResumeLanded(sizeBefore);
    matchRecords_ = recordSize_ != 0;
    mayDiffer_ = std::move(mayDiffer);
  }
  // The file's appends first take all their room in one step (the file is
  // extended to its size after the batch, zeros until written), then fill
  // it: a writer that appends after a stop part way goes behind the
  // batch's room, so the part that landed is never followed by another's
  // bytes, and the room is filled again rather than cut back.
  void ReserveRoom() { reserveRoom_ = true; }

 private:
  friend class Batch;
  friend class BatchWriter;
  DosFile file_;
  std::string path_;
  uint32_t recordSize_ = 0;
  int landOrder_ = 0;
  bool sized_ = false;
  int64_t landedSize_ = 0;
  int64_t appendEnd_ = 0;  // last byte of the appends gathered so far
  int gather_ = -1;        // its entry in the batch gathering, -1: none
  int64_t resumeBefore_ = -1;  // see ResumeLanded
  bool matchRecords_ = false;  // see ResumeRecords
  bool reserveRoom_ = false;   // see ReserveRoom
  std::vector<std::pair<uint32_t, uint32_t>> mayDiffer_;
};

class Batch {
 public:
  // Appends a copy of `bytes`.
  void Append(BatchTarget& t, std::string_view bytes);
  // Appends bytes that the caller keeps unchanged until the batch has landed.
  void AppendView(BatchTarget& t, std::string_view bytes);
  // Appends `n` bytes of `from` at `pos`, copied when the batch lands (in
  // pieces of bounded size, whatever n is).
  void AppendRange(BatchTarget& t, DosFile& from, int64_t pos, int64_t n);
  // Rewrites `count` whole records from byte `firstPos`: `before` is what
  // they hold, `after` what they get (the caller keeps both until the batch
  // has landed); only `fields` may differ.
  void Patch(BatchTarget& t, int64_t firstPos, uint32_t recordSize, uint32_t count,
             const std::vector<std::pair<uint32_t, uint32_t>>& fields, std::string_view before,
             std::string_view after);
  // Adds `delta` (modulo 2^32) to the 32-bit little-endian field at byte
  // `pos` of `t` (zeros where the file is shorter), as it is when the batch
  // lands; the field is written even when `delta` is 0.
  void AddTo(BatchTarget& t, int64_t pos, uint32_t delta);
  // Replaces the file at DOS path `path` whole with a copy of `bytes`: they
  // are written to `side`, in the same directory, while the appends land,
  // and take the file's name once all of them have.
  void Replace(std::string path, std::string side, std::string_view bytes);
  // Gives the file at DOS path `from` the name `to` once the appends have
  // landed, unless a file has that name by then (another program's, never
  // replaced): the caller tells which by whether `from` is still there.
  // The file must be there when the batch lands.
  void Rename(std::string from, std::string to);
  // The position of the last byte `t` will hold once the batch has landed.
  int64_t End(BatchTarget& t);

  bool Empty() const { return used_ == 0 && replaces_.empty() && renames_.empty(); }
  size_t Files() const { return used_; }
  // Bytes the batch holds copies of (views and ranges cost nothing).
  size_t OwnBytes() const { return ownBytes_; }
  // The pieces gathered: what views and ranges cost in memory.
  size_t Pieces() const { return pieces_; }

  // What the batch gathered for one file (BatchWriter lands it).
  struct Piece {
    const char* view;  // null: `n` bytes at `offset` of the batch's copies, or a range
    size_t offset;
    int64_t n;
    DosFile* from;     // a range of this file at `offset`
  };
  struct Gather {
    BatchTarget* target;
    int64_t sizeBefore;
    int64_t writePos;
    int64_t gathered;
    std::vector<Piece> pieces;
    ByteBuffer* own;  // the batch's copies, of all its files
    struct PatchRun {
      RecordPatch mark;
      std::string_view after;  // whole records
    };
    std::vector<PatchRun> patches;
    std::vector<std::pair<int64_t, uint32_t>> adds;  // field position, delta
    bool landedAlready = false;  // checked against the file, not written
    bool matchRecords = false;   // see BatchTarget::ResumeRecords
    bool relocated = false;      // lands after other writers' records
  };

 private:
  friend class BatchWriter;
  Gather& Touch(BatchTarget& t);
  void Clear();

  struct Replacement {
    FileReplace mark;
    std::string bytes;
  };
  std::vector<Gather> gathers_;
  // The copies of all files in one buffer: room kept per file would grow
  // to the most any file ever took.
  ByteBuffer own_;
  size_t used_ = 0;  // gathers_ beyond this are kept only for their room
  std::vector<Replacement> replaces_;
  std::vector<std::pair<std::string, std::string>> renames_;  // from, to
  size_t ownBytes_ = 0;
  size_t pieces_ = 0;
};

// A checkpoint file (layout in formats/checkpoint_record.h): a header that
// says where its two slots are, and the slots, written in turn.
class CheckpointFile {
 public:
  // `slotSize`: the room a record may need under this run's area table, for
  // a layout made here.
  CheckpointFile(Dos& dos, std::string path, size_t slotSize)
      : dos_(dos), path_(std::move(path)), slotSize_(slotSize) {}
  // The current record; nullopt when the file is missing, empty or holds
  // no good slot. Writes go on after the record loaded, in its layout.
  std::optional<CheckpointRecord> Load();
  // True when the last Load found this release's header, record or not:
  // the file is then no earlier release's.
  bool OfThisRelease() const { return ofThisRelease_; }
  // Writes `r` as the current record. A file with no record to keep is
  // made anew; one whose slots are too small for `r`, or of an earlier
  // release, gets a new layout after what it holds, and only then the
  // header that points there: a stop at any point leaves the file's
  // current record or `r`.
  void Write(const CheckpointRecord& r);
  // The file's first `max` bytes (none when it is missing), for readers of
  // the earlier releases' layouts.
  std::string ReadRaw(size_t max);
  // The file holds the earlier release's slot `found`, which the command
  // has taken up: the next Write replaces that layout.
  void TakeUpEarlier(const EarlierSlot& found);
  void Close() { file_.Close(); }
  Dos& FileSystem() { return dos_; }
  // Removes the file, if there is one.
  void Remove();
  const std::string& Path() const { return path_; }

 private:
  // Puts the record in buf_ (of sequence number seq_ + 1) in a new layout.
  void Relayout();
  Dos& dos_;
  std::string path_;
  size_t slotSize_;
  DosFile file_;
  uint32_t seq_ = 0;
  std::string buf_;
  std::optional<CheckpointLayout> layout_;
  bool ofThisRelease_ = false;
  struct Earlier {
    size_t at, other;  // the current slot and the other one
    size_t length;     // the current slot's payload
  };
  std::optional<Earlier> earlier_;
};

// Refuses a checkpoint whose batch in flight wrote to `basePath`, a base
// this run's area table does not list (renamed or dropped since): where its
// files are now is unknown, so the batch can be neither finished nor undone
// there. Logged and thrown as a DosError, nothing changed.
[[noreturn]] void RefuseBatchOfUnlistedBase(Run& run, const std::string& checkpointPath, const std::string& basePath);

class BatchWriter {
 public:
  explicit BatchWriter(CheckpointFile& checkpoint) : checkpoint_(checkpoint) {}
  // Lands `batch` as above, then empties it. `stateBefore` and `stateAfter`
  // are the command's state before and after the batch. A failed write is
  // thrown once the append it broke is cut back; the checkpoint then still
  // names the batch, for the next run to settle.
  void Land(Batch& batch, std::string_view stateBefore, std::string_view stateAfter);

 private:
  bool WriteMarks(Batch& batch, std::string_view stateBefore, std::string_view stateAfter);
  void LandAppends(Batch& batch);
  void LandPatches(Batch& batch);
  void WriteAppends(Batch::Gather& g);
  // Writes each replace's new bytes beside its file.
  void WriteSides(Batch& batch);
  // Writes the adds' sums, as the checkpoint names them.
  void LandAdds(Batch& batch);
  // For a gather of BatchTarget::ResumeRecords: drops the records the file
  // holds already and moves the rest to its end.
  void MatchLandedRecords(Batch::Gather& g);
  // Drops a batch that failed to land; the checkpoint still names it.
  void Abandon(Batch& batch);
  CheckpointFile& checkpoint_;
  CheckpointRecord record_;
  std::string copy_;  // room for copying ranges
};

// True when the file ends, at the mark's sizeAfter or later, with the bytes
// the batch appended.
bool AppendLandedWhole(Dos& dos, const FileMark& m);

// Finishes or undoes the batch in flight of `r` (see above) and returns the
// state the command goes on from. `policyOf` gives the policy of each file
// the batch names (run/target_policy.h); a record naming any file
// kNotOurs is left alone and nullptr returned. `mayFinish` false undoes
// the batch whatever landed.
const std::string* SettleCheckpoint(Dos& dos, const CheckpointRecord& r, const TargetPolicyOf& policyOf,
                                    bool mayFinish = true);

}  // namespace kelp
