// Reading the BBS's configuration into HostSettings and the area table.
#include "run/host_config.h"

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

}  // namespace

void LoadHostConfiguration(Run& run) {
  const std::string& home = run.homeDir;

  std::vector<uint8_t> sys = ReadConfigFile(run.dos, home + "\\SYSPATHS.CFG", kSysPathsRecordSize);
  SysPathsRecord paths = DecodeSysPaths(sys.data());
  run.host.dataDir = ApplyPathRule(home, paths.dataDir + "\\");
  run.host.msgDir = paths.msgDir;

  std::vector<uint8_t> db = ReadConfigFile(run.dos, home + "\\DATABASE.CFG", kDatabaseRecordSize);
  size_t count = db.size() / kDatabaseRecordSize;
  run.areas.assign(1, AreaEntry{});
  run.areas.push_back({0, BasePathOf(home, paths.msgDir, DecodeDatabase(db.data())), 0, {}});
  for (size_t r = 0; r < count; ++r) {
    DatabaseRecord rec = DecodeDatabase(db.data() + r * kDatabaseRecordSize);
    int32_t subtype = run.IsLink() ? rec.linkSubtype : rec.netSubtype;
    if (subtype != 0) run.areas.push_back({subtype, BasePathOf(home, paths.msgDir, rec), 0, {}});
  }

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
