// The TARN fixture builder.
#include "support/tarn_fixture.h"
#include "support/config_records_encode.h"

#include <filesystem>
#include <fstream>

namespace kelp::test {

// The string is sized to a whole record first, because the encoder writes through a bare pointer
// and cannot grow it.
std::string SysPathsBytes(const std::string& dataDir, const std::string& msgDir) {
  std::string b(kSysPathsRecordSize, '\0');
  EncodeSysPaths({dataDir, msgDir}, reinterpret_cast<uint8_t*>(b.data()));
  return b;
}

// Record i starts at i * kDatabaseRecordSize, so the order of the bases is their order in the
// file. No bases give an empty file.
std::string DatabaseBytes(const std::vector<DatabaseRecord>& bases) {
  std::string b(bases.size() * kDatabaseRecordSize, '\0');
  for (size_t i = 0; i < bases.size(); ++i)
    EncodeDatabase(bases[i], reinterpret_cast<uint8_t*>(b.data()) + i * kDatabaseRecordSize);
  return b;
}

std::string NetHostBytes(const NetHostRecord& host) {
  std::string b(kNetHostRecordSize, '\0');
  EncodeNetHost(host, reinterpret_cast<uint8_t*>(b.data()));
  return b;
}

TarnFiles BuildTarn(const TarnSetup& setup) {
  TarnFiles t;
  // Parents stand before their children, as InstallTarn adds the directories one by one in this
  // order.
  t.dirs = {"c", "c/TARN", "c/TARN/MSGS", "c/TARN/DATA", "c/NET", "c/LINK", "cwd"};
  t.files["c/TARN/SYSPATHS.CFG"] = SysPathsBytes(setup.dataDirField, setup.msgDirField);
  t.files["c/TARN/DATABASE.CFG"] = DatabaseBytes(setup.bases);
  t.files["c/TARN/NETHOST.CFG"] = NetHostBytes(setup.host);
  return t;
}

void InstallTarn(MemoryDos& dos, const TarnSetup& setup) {
  TarnFiles t = BuildTarn(setup);
  std::string root = kMemRoot;
  for (const auto& d : t.dirs) dos.AddDir(root + "/" + d);
  for (const auto& [path, bytes] : t.files) dos.SetFile(root + "/" + path, bytes);
  dos.SetEnv("KELP_DRIVE_C", root + "/c");
  dos.SetCurrentDir(root + "/cwd");
}

void InstallTarnOnDisk(const std::string& root, const TarnSetup& setup) {
  TarnFiles t = BuildTarn(setup);
  // The directories come first, since opening a file for output does not create its parent
  // directory.
  for (const auto& d : t.dirs) std::filesystem::create_directories(root + "/" + d);
  for (const auto& [path, bytes] : t.files) {
    std::ofstream out(root + "/" + path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
}

TarnSetup StandardTarnSetup() {
  TarnSetup setup;
  setup.bases = {{"EMAIL", 0, 0}, {"GENERAL", 10, 0}, {"HOSTED", 23, 0}};
  return setup;
}

// The name is cut or padded to exactly 16 characters, so the replacement keeps the file's size.
// For user 5 it starts at 4 * 370 + 16 = 1496. The user must lie between 1 and users; 0 or a
// higher number gives an offset past the end, and replace throws.
std::string UserFileBytes(size_t users, char fill, size_t user, const std::string& name) {
  constexpr size_t kRecord = 370, kNameAt = 16, kNameLength = 16;
  std::string b(users * kRecord, fill);
  std::string field = name.substr(0, kNameLength);
  field.resize(kNameLength, ' ');
  b.replace((user - 1) * kRecord + kNameAt, kNameLength, field);
  return b;
}

// InstallTarn runs first to make the directories; the later files use host paths under the same
// root. A test that needs another clock, index or userfile must set it after this call, which
// would otherwise overwrite it.
void InstallStandardTarn(MemoryDos& dos, const TarnSetup& setup) {
  InstallTarn(dos, setup);
  const std::string root = kMemRoot;
  dos.SetFile(root + "/c/NET/BBSDATA.IDX", "123456");
  dos.SetFile(root + "/c/LINK/BBSDATA.IDX", "123456");
  dos.SetNow({2026, 12, 23, 3, 0, 0, 0, 0});
  dos.SetFile(root + "/c/TARN/DATA/USERFILE.DAT", UserFileBytes(6, 'u', 5, "Jane Doe"));
}

}  // namespace kelp::test
