// BuildNodeIndex: BBSDATA.IND read, ordered and written as BBSDATA.IDX.
#include "run/node_index.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>

#include "run/file_probe.h"
#include "run/net_files.h"
#include "formats/bytes.h"
#include "formats/node_index_record.h"

namespace kelp {
namespace {

// BBSDATA.IND is read in pieces of this many bytes (one piece for any list
// that the network programs make today).
constexpr size_t kReadChunkBytes = size_t{1} << 20;

std::vector<NodeIndexEntry> LoadNodeList(Dos& dos, const std::string& path, int64_t n) {
  const size_t bytes = static_cast<size_t>(n) * 2;
  // Zero-filled, so a list that shrank since it was measured ends in empty
  // positions instead of stale bytes.
  std::vector<uint8_t> raw(bytes, 0);
  {
    DosFile file(dos, path, OpenMode::kReadWrite);
    for (size_t done = 0; done < bytes;) {
      const size_t want = std::min(kReadChunkBytes, bytes - done);
      const size_t got = file.ReadAt(static_cast<int64_t>(done) + 1, raw.data() + done, want);
      if (got < want) break;
      done += got;
    }
  }
  std::vector<NodeIndexEntry> table;
  for (size_t i = 0; i < static_cast<size_t>(n); ++i) {
    const int16_t node = GetI16(raw.data() + i * 2);
    if (node != 0) table.push_back({node, static_cast<int32_t>(i + 1)});
  }
  return table;
}

void WriteNodeIndex(Dos& dos, const std::string& path, const std::vector<NodeIndexEntry>& table) {
  std::vector<uint8_t> raw(table.size() * kNodeIndexEntrySize);
  for (size_t r = 0; r < table.size(); ++r) {
    EncodeNodeIndexEntry(table[r], raw.data() + r * kNodeIndexEntrySize);
  }
  // Opening creates the file, so an index without records is an empty file.
  DosFile file(dos, path, OpenMode::kReadWrite);
  if (!raw.empty()) file.WriteAt(1, raw.data(), raw.size());
}

}  // namespace

bool NodeIndexIsShort(Run& run) {
  const std::string listPath = NetFileToRead(run, kBbsDataInd);
  const std::optional<int64_t> list = run.dos.FileSize(listPath);
  if (!list || *list / 2 == 0) return false;
  const std::optional<int64_t> index = run.dos.FileSize(NetFile(run, kBbsDataIdx));
  const size_t nodes = LoadNodeList(run.dos, listPath, *list / 2).size();
  return index.value_or(0) < static_cast<int64_t>(nodes * kNodeIndexEntrySize);
}

void BuildNodeIndex(Run& run) {
  Dos& dos = run.dos;
  const std::string listPath = NetFileToRead(run, kBbsDataInd);
  const std::string indexPath = NetFile(run, kBbsDataIdx);

  // An empty list goes, unless an older spelling would then be read.
  const int64_t size =
      ReadAmongSpellings(run, kBbsDataInd) ? dos.FileSize(listPath).value_or(0) : FileProbe(dos, listPath);
  const int64_t n = size / 2;
  if (n == 0) return;
  PrintLine(dos, "Creating BBSDATA.IDX");
  // Positions are stored in 32 bits; stop before the old index is touched.
  if (n > std::numeric_limits<int32_t>::max()) {
    throw DosError(DosCode::kOverflow, "node index", listPath, DosVerb::kRead);
  }

  if (FileProbe(dos, indexPath) != 0) dos.Delete(indexPath);

  PrintLine(dos, "Loading WWIV Index...");
  std::vector<NodeIndexEntry> table = LoadNodeList(dos, listPath, n);

  PrintLine(dos, "Sorting...");
  table = OrderLikeExchangeSort(std::move(table));

  PrintLine(dos, "Writing New Index...");
  WriteNodeIndex(dos, indexPath, table);

  PrintLine(dos, "Done!");
  PrintLine(dos);
}

}  // namespace kelp
