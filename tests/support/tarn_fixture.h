// A TARN BBS for tests and the demo: the three configuration files and the
// directories they name, as a set of files that can be installed in a
// MemoryDos or on disk. Host layout under a root R (drive C: = R/c):
//   R/c/TARN/{SYSPATHS.CFG, DATABASE.CFG, NETHOST.CFG}
//   R/c/TARN/MSGS/   message bases     R/c/TARN/DATA/  userfile, stats
//   R/c/NET/         WWIVnet dir       R/c/LINK/       WWIVLink dir
//   R/cwd/           current directory (KELP.LOG, deadmail)
#pragma once

#include <map>
#include <string>
#include <vector>

#include "run/host_config.h"
#include "platform/memory_dos.h"

namespace kelp::test {

struct TarnSetup {
  std::string dataDirField = "DATA";
  std::string msgDirField = "MSGS";
  std::vector<DatabaseRecord> bases = {{"EMAIL", 0, 0}};
  NetHostRecord host = {3, 1, 1234, "C:\\NET", 77, "C:\\LINK"};
};

// Relative host paths -> bytes, and the directories to make.
struct TarnFiles {
  std::vector<std::string> dirs;
  std::map<std::string, std::string> files;
};

TarnFiles BuildTarn(const TarnSetup& setup);

// Installs under the MemoryDos root "/r", maps C: there (KELP_DRIVE_C=/r/c)
// and makes /r/cwd the current directory.
void InstallTarn(MemoryDos& dos, const TarnSetup& setup);
inline constexpr const char* kMemRoot = "/r";

// Installs on disk under `root` (which exists).
void InstallTarnOnDisk(const std::string& root, const TarnSetup& setup);

// The BBS most command tests run on: the e-mail area, GENERAL (subtype 10)
// and HOSTED (subtype 23), on WWIVnet only, with the default host record.
TarnSetup StandardTarnSetup();

// USERFILE.DAT of `users` 370-byte records of `fill`, where user `user`
// (counted from 1) has the name `name`, blank-padded to 16.
std::string UserFileBytes(size_t users, char fill, size_t user, const std::string& name);

// InstallTarn, then what the in-process command tests lean on: a node index
// in both network directories (so start-up does not build one), the clock
// at 2026-12-23 03:00 and a userfile of six users where user 5 is
// "Jane Doe".
void InstallStandardTarn(MemoryDos& dos, const TarnSetup& setup = StandardTarnSetup());

// The configuration records as bytes.
std::string SysPathsBytes(const std::string& dataDir, const std::string& msgDir);
std::string DatabaseBytes(const std::vector<DatabaseRecord>& bases);
std::string NetHostBytes(const NetHostRecord& host);

}  // namespace kelp::test
