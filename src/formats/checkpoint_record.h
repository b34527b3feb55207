// The checkpoint record: what a command keeps beside the files it writes
// (LOCAL.CHK for U, P0.CHK for B) while a batch of its effects lands, so
// that a run that stopped half-way finishes or undoes that batch.
//
// File layout: two slots written in turn, each a 16-byte header (magic,
// sequence number, payload length, checksum of the payload) and the payload
// below; the slot with the higher sequence number whose checksum holds is
// the current one, so a torn write leaves the other slot good.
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
};

struct CheckpointRecord {
  // The command's own state (its own codec) as of the last landed batch.
  std::string state;
  // The batch in flight; empty when none is.
  std::vector<FileMark> marks;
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
// The slot of sequence number `seq` as bytes: header and payload.
void EncodeCheckpointSlot(const CheckpointRecord& r, uint32_t seq, std::string& out);
// The current record of a checkpoint file's bytes (slots `slotSize` apart)
// and its sequence number; nullopt when neither slot holds one.
std::optional<std::pair<CheckpointRecord, uint32_t>> DecodeCheckpointFile(std::string_view bytes, size_t slotSize);

}  // namespace kelp
