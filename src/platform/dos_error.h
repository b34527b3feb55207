// The one error type of KELP: a failed operation, carrying the DOS message
// that the fatal report shows. Only RunKelp catches it.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kelp {

enum class DosCode {
  kFileNotFound,
  kPathNotFound,
  kPathFileAccessError,
  kPermissionDenied,
  kDiskFull,
  kBadRecordNumber,
  kInputPastEndOfFile,
  kOverflow,
  kIllegalFunctionCall,
  kOutOfMemory,
  kAccessDenied,
};

// The DOS message text, e.g. "File not found".
std::string_view DosMessage(DosCode code);

// Maps a host errno value to the DOS code. `onDirectoryPart` tells a missing
// directory ("Path not found") from a missing file ("File not found").
DosCode DosCodeFromErrno(int err, bool onDirectoryPart = false);

class DosError : public std::runtime_error {
 public:
  // `site` names where the run stopped (an operation, e.g. "open"); with the
  // path's file name it gives the stable "at address" value of the report.
  // `path` is for tests and diagnostics only, never printed.
  DosError(DosCode code, std::string site, std::string path = {});

  DosCode code() const { return code_; }
  const std::string& site() const { return site_; }
  const std::string& path() const { return path_; }

  // "XXXX:XXXX", a hash of the site and the upper-cased file name: the same
  // failure gives the same address in every build.
  std::string Address() const;

 private:
  DosCode code_;
  std::string site_;
  std::string path_;
};

}  // namespace kelp
