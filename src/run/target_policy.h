// How a batch that a stopped run left in flight is settled in each file it
// names: by the file's format, which the command decides from the path.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "formats/checkpoint_record.h"
#include "platform/dos.h"

namespace kelp {

enum class TargetPolicy : uint8_t {
  // No file of the command's, or not in a shape it writes: a batch that
  // names it is left alone.
  kNotOurs,
  // A file appended to: undone, the batch's part is cut back while the
  // bytes after its start are still the batch's own.
  kAppendLog,
  // A message base's .dat or .bin, which the BBS appends to as well:
  // undone, the batch's part stays where another writer's records, or the
  // bodies they point at, follow it (the .dat's records chain through the
  // .bin), for the batch walked again to find.
  kRecordChain,
  // The same as the earlier release settled it: only a .bin whose .dat
  // holds another writer's record pointing past the batch's start keeps
  // its part.
  kEarlierRecordChain,
  // A file replaced whole, its fields added to, or renamed: settled by what
  // the checkpoint names of it alone.
  kWholeFile,
};

// One thing a stopped batch did, for the command's policy lookup: exactly
// one of the three is set.
struct BatchEffect {
  const FileMark* mark = nullptr;
  const FileReplace* replace = nullptr;
  const FileRename* rename = nullptr;
};
using TargetPolicyOf = std::function<TargetPolicy(const BatchEffect&)>;

// A message base's file of records (.dat), of bodies (.bin), and the .dat
// of either.
bool IsBaseRecords(const std::string& path);
bool IsBaseBodies(const std::string& path);
std::string BaseRecordsOf(const std::string& path);

// True for a .dat of the stopped batch `r` that holds, past the mark's
// start, a record the batch did not write.
bool RecordsOfOthersFollow(Dos& dos, const FileMark& m, const CheckpointRecord& r);
// True for a .bin of `r`, not landed whole, whose .dat holds a record of
// another writer pointing past the mark's start.
bool BodiesOfOthersFollow(Dos& dos, const FileMark& m, const CheckpointRecord& r);

// False for a file of `r` whose part must stay when the batch is undone.
bool MayCutBack(Dos& dos, TargetPolicy policy, const FileMark& m, const CheckpointRecord& r);

}  // namespace kelp
