// Reading the BBS's configuration into HostSettings and the area table.
#include "control/host_config.h"

#include <cstring>
#include <vector>

#include "formats/bytes.h"

namespace kelp {

// Converts three fixed-layout configuration records between bytes and structs, and loads the
// settings into the Run. LoadHostConfiguration reads each file through ReadConfigFile, decodes it
// and builds paths with ApplyPathRule and BasePathOf. run.homeDir must be set and run.IsLink()
// must give its final answer by then, since it picks which network's subtypes, node and directory
// are taken. Encoders and decoders use the same offsets, so an offset has to change in both.
SysPathsRecord DecodeSysPaths(const uint8_t* b) {
  return {TakeText(b + 80, 40), TakeText(b + 280, 40)};
}

// Unused bytes are zeroed, so decoding a record and encoding it again does not keep them.
void EncodeSysPaths(const SysPathsRecord& r, uint8_t* b) {
  std::memset(b, 0, kSysPathsRecordSize);
  PutText(b + 80, 40, r.dataDir);
  PutText(b + 280, 40, r.msgDir);
}

DatabaseRecord DecodeDatabase(const uint8_t* b) {
  return {TakeText(b, 8), GetI32(b + 85), GetI32(b + 121)};
}

void EncodeDatabase(const DatabaseRecord& r, uint8_t* b) {
  std::memset(b, 0, kDatabaseRecordSize);
  PutText(b, 8, r.fileName);
  PutI32(b + 85, r.netSubtype);
  PutI32(b + 121, r.linkSubtype);
}

NetHostRecord DecodeNetHost(const uint8_t* b) {
  NetHostRecord r;
  r.maxAttempts = GetI16(b + 10);
  r.localSystem = GetI16(b + 12);
  r.netNode = GetI16(b + 60);
  r.netDir = TakeText(b + 76, 32);
  r.linkNode = GetI16(b + 160);
  r.linkDir = TakeText(b + 162, 32);
  return r;
}

void EncodeNetHost(const NetHostRecord& r, uint8_t* b) {
  std::memset(b, 0, kNetHostRecordSize);
  PutI16(b + 10, r.maxAttempts);
  PutI16(b + 12, r.localSystem);
  PutI16(b + 60, r.netNode);
  PutText(b + 76, 32, r.netDir);
  PutI16(b + 160, r.linkNode);
  PutText(b + 162, 32, r.linkDir);
}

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
  // A file shorter than one record fails here, which lets the caller decode record 1 without
  // checking the size again.
  if (size < static_cast<int64_t>(recordSize))
    throw DosError(DosCode::kInputPastEndOfFile, "read config", path);
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  if (f.ReadAt(1, bytes.data(), bytes.size()) != bytes.size())
    throw DosError(DosCode::kInputPastEndOfFile, "read config", path);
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
  // The division drops a partial last record: 400 bytes give 2 records of 185.
  size_t count = db.size() / kDatabaseRecordSize;
  // Index 0 stays a blank entry and index 1 is the first message base with subtype 0, so network
  // areas start at index 2. If record 1 has a subtype of its own, its base is listed twice.
  run.areas.assign(1, AreaEntry{});
  run.areas.push_back({0, BasePathOf(home, paths.msgDir, DecodeDatabase(db.data())), 0});
  for (size_t r = 0; r < count; ++r) {
    DatabaseRecord rec = DecodeDatabase(db.data() + r * kDatabaseRecordSize);
    int32_t subtype = run.IsLink() ? rec.linkSubtype : rec.netSubtype;
    if (subtype != 0) run.areas.push_back({subtype, BasePathOf(home, paths.msgDir, rec), 0});
  }

  std::vector<uint8_t> nh = ReadConfigFile(run.dos, home + "\\NETHOST.CFG", kNetHostRecordSize);
  NetHostRecord host = DecodeNetHost(nh.data());
  run.host.localSystem = host.localSystem;
  run.host.maxAttempts = host.maxAttempts;
  run.host.netNode = run.IsLink() ? host.linkNode : host.netNode;
  // Unlike dataDir, this directory does not go through ApplyPathRule; it only gains a closing
  // backslash.
  run.host.netDir = (run.IsLink() ? host.linkDir : host.netDir) + "\\";
}

}  // namespace kelp
