// The checkpoint record: what a command keeps beside the files it writes
// (LOCAL.CHK for U, P0.CHK for B) while a batch of its effects lands, so
// that a run that stopped half-way finishes or undoes that batch.
//
// File layout: two copies of a header that says where the slots are, then
// two slots written in turn. Where the slots lie is chosen when the file is
// made (room for the largest record under that run's area table) and read
// back from the header, so a file written under any table, by any run, is
// found whatever the table is now.
//   offset     width  field
//        0        32  header copy 0
//       32        32  header copy 1
//   slotsAt        S  slot 0: records of even sequence numbers
//   slotsAt+S      S  slot 1: records of odd sequence numbers
// A header copy (the one whose checksum holds with the higher sequence
// number is current; a layout is changed by writing the other one):
//        0         4  magic "KCK3"
//        4         4  header sequence number
//        8         8  slotsAt, from 0
//       16         8  S, the slot size
//       24         4  0
//       28         4  checksum: low 32 bits of HashBytes of bytes 0..27
// A slot (the one whose checksum holds with the higher sequence number is
// the current record, so a torn write leaves the other slot good):
//        0         4  magic "KCS3"
//        4         4  sequence number
//        8         4  payload length n (at most S - 16)
//       12         4  checksum: low 32 bits of HashBytes of the payload
//       16         n  payload (EncodeCheckpointRecord)
//
// The earlier releases wrote slots of the same shape with no header (their
// readers: run/previous_checkpoints.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelp {

// The one hash of the checkpoints: slot checksums, the identity of a file's
// head, the bytes a landed append ends with.
uint64_t HashBytes(const void* data, size_t n, uint64_t h = 1469598103934665603ull);

// How many bytes of a file's head identify it.
inline constexpr size_t kHeadHashBytes = 4096;
// How many of an append's last bytes tell that it landed whole.
inline constexpr size_t kTailCheckBytes = 64;

// In-place changes to fixed-size records of a file: `count` records from
// byte `firstPos` (from 1), `recordSize` bytes apart, of which the `fields`
// (offset, width) change from `before` to `after` (the fields' bytes, record
// after record).
struct RecordPatch {
  int64_t firstPos = 1;
  uint32_t recordSize = 0;
  uint32_t count = 0;
  std::vector<std::pair<uint32_t, uint32_t>> fields;
  std::string before, after;

  size_t FieldBytes() const {
    size_t n = 0;
    for (const auto& f : fields) n += f.second;
    return n;
  }
};

// An addition to a 32-bit little-endian field of a file (a counter that
// another program may change too): `delta` added, modulo 2^32, to what the
// field held when the batch was marked.
struct FieldAdd {
  int64_t pos = 1;  // of the field's first byte, from 1
  uint32_t before = 0;
  uint32_t delta = 0;

  uint32_t After() const { return before + delta; }
};

// One file of the batch in flight (a DOS path, as the command named it,
// whole: a path cut short would name another file).
struct FileMark {
  std::string path;
  // Its size before the batch and once the batch's appends have landed;
  // equal when the batch only patches it.
  int64_t sizeBefore = 0;
  int64_t sizeAfter = 0;
  // HashBytes of the last min(kTailCheckBytes, growth) bytes it will end with.
  uint64_t tailHash = 0;
  // The first min(kTailCheckBytes, growth) bytes the batch puts after
  // sizeBefore: only bytes that begin so are cut back as the batch's own.
  std::string head;
  std::vector<RecordPatch> patches;
  // Not stored: false for a mark read from a checkpoint of the previous
  // release, which kept no tail hash (its size alone tells).
  bool tailKnown = true;
  std::vector<FieldAdd> adds{};
};

// A file of the batch in flight replaced whole: its new bytes are written
// beside it, to `side` in the same directory, and take its name once the
// batch's appends have landed.
struct FileReplace {
  std::string path;  // the file replaced (DOS path, whole)
  std::string side;  // where its new bytes wait
  int64_t size = 0;  // of the new bytes
  uint64_t hash = 0; // HashBytes of them
};

// A file of the batch in flight given another name once the batch's
// appends have landed. What the source held is told by its size and the
// hash of its head, so that a file of the same name that another program
// made since is never taken for it; the target did not exist, and a file
// there now is another program's, never replaced.
struct FileRename {
  std::string from;  // DOS paths, whole
  std::string to;
  int64_t size = 0;       // of the source when marked (another writer may append after)
  uint64_t headHash = 0;  // HashBytes of its first min(size, kHeadHashBytes) bytes
};

struct CheckpointRecord {
  // The command's own state (its own codec) as of the last landed batch.
  std::string state;
  // The batch in flight; empty when none is.
  std::vector<FileMark> marks;
  std::vector<FileReplace> replaces;
  std::vector<FileRename> renames;
  // True once every append of the batch in flight has landed whole (only
  // its patches may be missing).
  bool appendsLanded = false;
  // The command's state once the batch in flight has landed.
  std::string stateIfLanded;
};

// Appends the payload of `r` to `out`.
void EncodeCheckpointRecord(const CheckpointRecord& r, std::string& out);
// nullopt when the bytes are no whole record.
std::optional<CheckpointRecord> DecodeCheckpointRecord(std::string_view bytes);

inline constexpr size_t kCheckpointSlotHeader = 16;
inline constexpr size_t kCheckpointFileHeader = 64;  // both header copies

// Where a file's slots lie, as a header copy says.
struct CheckpointLayout {
  uint32_t seq = 0;      // of the header copy
  int64_t slotsAt = 0;   // from 0
  int64_t slotSize = 0;
};
// The 32 bytes of a header copy.
std::string EncodeCheckpointHeader(const CheckpointLayout& l);
// The current layout of a file's first kCheckpointFileHeader bytes (fewer
// when the file is shorter); nullopt when no copy holds one.
std::optional<CheckpointLayout> DecodeCheckpointHeaders(std::string_view bytes);

// The slot of sequence number `seq` as bytes: header (with `magic`) and
// payload.
inline constexpr uint32_t kSlotMagic = 0x3353434B;         // "KCS3"
void EncodeCheckpointSlot(const CheckpointRecord& r, uint32_t seq, std::string& out, uint32_t magic = kSlotMagic);

// A slot whose checksum holds: its sequence number and payload.
struct SlotFound {
  uint32_t seq = 0;
  std::string_view payload;
};
// The slot with `magic` at byte `at` of `bytes`, whose payload ends within
// `room` bytes of `at`; nullopt when there is none whole.
std::optional<SlotFound> SlotAt(std::string_view bytes, size_t at, size_t room, uint32_t magic);

}  // namespace kelp
