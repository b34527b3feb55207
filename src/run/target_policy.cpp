// The settle's policies per file, and the chain analysis of a message base.
#include "run/target_policy.h"

#include "formats/message_base.h"
#include "formats/message_record.h"
#include "run/batch.h"

namespace kelp {
namespace {

bool HasExtension(const std::string& path, const char* ext) {
  const std::string key = BaseKey(path);
  return key.size() >= 4 && key.compare(key.size() - 4, 4, ext) == 0;
}

std::string WithExtension(const std::string& path, const char* ext) { return path.substr(0, path.size() - 4) + ext; }

const FileMark* MarkOf(const CheckpointRecord& r, const std::string& path) {
  for (const FileMark& m : r.marks)
    if (BaseKey(m.path) == BaseKey(path)) return &m;
  return nullptr;
}

}  // namespace

bool IsBaseRecords(const std::string& path) { return HasExtension(path, ".dat"); }
bool IsBaseBodies(const std::string& path) { return HasExtension(path, ".bin"); }
std::string BaseRecordsOf(const std::string& path) { return WithExtension(path, ".dat"); }

bool BodiesOfOthersFollow(Dos& dos, const FileMark& m, const CheckpointRecord& r) {
  // Bodies land before the records that point at them, so while a batch's
  // part of a .bin is not whole, none of its records is in the .dat: a
  // record there past where the batch's records would begin that points
  // past where its bodies began is another writer's, whose body follows.
  if (!IsBaseBodies(m.path) || AppendLandedWhole(dos, m)) return false;
  const std::string dat = BaseRecordsOf(m.path);
  int64_t recordsFrom = 0;
  for (const FileMark& other : r.marks)
    if (BaseKey(other.path) == BaseKey(dat)) recordsFrom = other.sizeBefore;
  const std::optional<int64_t> size = dos.FileSize(dat);
  if (!size) return false;
  DosFile f(dos, dat, OpenMode::kReadWrite);
  constexpr auto kRecord = static_cast<int64_t>(kMessageRecordSize);
  for (int64_t at = recordsFrom / kRecord * kRecord; at + kRecord <= *size; at += kRecord) {
    uint8_t rec[kMessageRecordSize];
    if (f.ReadAt(at + 1, rec, sizeof rec) != sizeof rec) break;
    if (DecodeMessageRecord(rec).textPos > m.sizeBefore) return true;
  }
  return false;
}

bool RecordsOfOthersFollow(Dos& dos, const FileMark& m, const CheckpointRecord& r) {
  if (!IsBaseRecords(m.path)) return false;
  // The batch's records for a base point at its bodies in turn, from where
  // its part of the .bin began: a record past the mark's start that breaks
  // that chain is another writer's.
  const FileMark* bin = MarkOf(r, WithExtension(m.path, ".bin"));
  const std::optional<int64_t> size = dos.FileSize(m.path);
  if (!bin || !size) return false;
  DosFile f(dos, m.path, OpenMode::kReadWrite);
  constexpr auto kRecord = static_cast<int64_t>(kMessageRecordSize);
  int64_t next = bin->sizeBefore + 1;
  for (int64_t at = m.sizeBefore / kRecord * kRecord; at + kRecord <= *size; at += kRecord) {
    uint8_t rec[kMessageRecordSize];
    if (f.ReadAt(at + 1, rec, sizeof rec) != sizeof rec) break;
    const MessageRecord d = DecodeMessageRecord(rec);
    if (d.textPos != next || d.textLen < 0 || next + d.textLen - 1 > bin->sizeAfter) return true;
    // An empty body at the end of the batch's bodies is where another
    // writer's empty one would begin too: the bytes decide, at the rerun.
    if (d.textLen == 0 && next == bin->sizeAfter + 1) return true;
    next += d.textLen;
  }
  return false;
}

bool MayCutBack(Dos& dos, TargetPolicy policy, const FileMark& m, const CheckpointRecord& r) {
  // A mark that added nothing has nothing to cut.
  if (m.sizeAfter <= m.sizeBefore) return true;
  switch (policy) {
    case TargetPolicy::kRecordChain: {
      if (IsBaseRecords(m.path)) return !RecordsOfOthersFollow(dos, m, r);
      if (!IsBaseBodies(m.path)) return true;
      if (BodiesOfOthersFollow(dos, m, r)) return false;
      const FileMark* dat = MarkOf(r, BaseRecordsOf(m.path));
      return !dat || !RecordsOfOthersFollow(dos, *dat, r);
    }
    case TargetPolicy::kEarlierRecordChain:
      return !BodiesOfOthersFollow(dos, m, r);
    default:
      return true;
  }
}

}  // namespace kelp
