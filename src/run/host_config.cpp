// Reading the BBS's configuration into HostSettings and the area table.
#include "run/host_config.h"

#include <algorithm>
#include <vector>

#include "formats/bytes.h"

namespace kelp {

std::string ApplyPathRule(const std::string& homeDir, const std::string& path) {
  if (path.size() >= 2 && path[1] == ':') return path;
  return homeDir + "\\" + path;
}

std::string BasePathOf(const std::string& homeDir, const std::string& msgDir,
                       const DatabaseRecord& r) {
  return ApplyPathRule(homeDir, msgDir + "\\" + r.fileName);
}

namespace {

// The whole configuration file, at least `recordSize` bytes of it. The file
// is opened for reading only: a missing one is never created.
std::vector<uint8_t> ReadConfigFile(Dos& dos, const std::string& path, size_t recordSize) {
  DosFile f(dos, path, OpenMode::kReadExisting);
  int64_t size = f.Size();
  if (size < static_cast<int64_t>(recordSize))
    throw DosError(DosCode::kInputPastEndOfFile, "read config", path, DosVerb::kRead);
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  if (f.ReadAt(1, bytes.data(), bytes.size()) != bytes.size())
    throw DosError(DosCode::kInputPastEndOfFile, "read config", path, DosVerb::kRead);
  return bytes;
}

// The areas of DATABASE.CFG, read a stretch of records at a time: a table
// of tens of thousands of areas is megabytes, of which a run keeps a few
// bytes an area.
void LoadAreaTable(Run& run, const std::string& msgDir) {
  const std::string path = run.homeDir + "\\DATABASE.CFG";
  DosFile f(run.dos, path, OpenMode::kReadExisting);
  const int64_t size = f.Size();
  if (size < static_cast<int64_t>(kDatabaseRecordSize))
    throw DosError(DosCode::kInputPastEndOfFile, "read config", path, DosVerb::kRead);
  const auto count = static_cast<size_t>(size) / kDatabaseRecordSize;
  constexpr size_t kStretch = 256;
  std::vector<uint8_t> bytes(std::min(count, kStretch) * kDatabaseRecordSize);
  run.areas.Clear(count + 1);
  for (size_t r = 0; r < count; r += kStretch) {
    const size_t n = std::min(count - r, kStretch) * kDatabaseRecordSize;
    // The file is read to its end, as one read of it whole did.
    const size_t want = r + kStretch >= count ? static_cast<size_t>(size) - r * kDatabaseRecordSize : n;
    if (want > bytes.size()) bytes.resize(want);
    if (f.ReadAt(1 + static_cast<int64_t>(r * kDatabaseRecordSize), bytes.data(), want) != want)
      throw DosError(DosCode::kInputPastEndOfFile, "read config", path, DosVerb::kRead);
    if (r == 0) run.areas.Add(0, BasePathOf(run.homeDir, msgDir, DecodeDatabase(bytes.data())));
    for (size_t k = 0; k < n; k += kDatabaseRecordSize) {
      DatabaseRecord rec = DecodeDatabase(bytes.data() + k);
      int32_t subtype = run.IsLink() ? rec.linkSubtype : rec.netSubtype;
      if (subtype != 0) run.areas.Add(subtype, BasePathOf(run.homeDir, msgDir, rec));
    }
  }
}

}  // namespace

void LoadHostConfiguration(Run& run) {
  const std::string& home = run.homeDir;

  std::vector<uint8_t> sys = ReadConfigFile(run.dos, home + "\\SYSPATHS.CFG", kSysPathsRecordSize);
  SysPathsRecord paths = DecodeSysPaths(sys.data());
  run.host.dataDir = ApplyPathRule(home, paths.dataDir + "\\");
  run.host.msgDir = paths.msgDir;

  LoadAreaTable(run, paths.msgDir);

  std::vector<uint8_t> nh = ReadConfigFile(run.dos, home + "\\NETHOST.CFG", kNetHostRecordSize);
  NetHostRecord host = DecodeNetHost(nh.data());
  run.host.localSystem = host.localSystem;
  run.host.maxAttempts = host.maxAttempts;
  run.host.netNode = run.IsLink() ? host.linkNode : host.netNode;
  const std::string& netDir = run.IsLink() ? host.linkDir : host.netDir;
  // A blank directory would make every network file "\NAME", in the host's
  // root: refused before the run touches anything.
  if (netDir.empty()) throw DosError(DosCode::kPathNotFound, "network directory", home + "\\NETHOST.CFG", DosVerb::kRead);
  run.host.netDir = netDir + "\\";
}

}  // namespace kelp
