// The one error type of KELP: a failed operation, carrying the DOS message
// that the fatal report shows. Only RunKelp catches it.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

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

// The operation that failed, as the reports on standard error and in
// KELP.LOG name it.
enum class DosVerb { kNone, kOpen, kCreate, kRead, kWrite, kRename, kDelete, kRun };

// "open", "create", ...; "" for kNone.
std::string_view VerbText(DosVerb verb);

class DosError : public std::runtime_error {
 public:
  // `site` names where the run stopped (an operation, e.g. "open"); with the
  // path's file name it gives the stable "at address" value of the report.
  // `path` is for tests and diagnostics only, never printed.
  DosError(DosCode code, std::string site, std::string path = {});
  // The same, named at once: `path` is the DOS path that `verb` was on.
  DosError(DosCode code, std::string site, std::string path, DosVerb verb) : DosError(code, std::move(site), path) {
    Name(verb, path);
  }

  DosCode code() const { return code_; }
  const std::string& site() const { return site_; }
  const std::string& path() const { return path_; }

  // Names the failed operation and the DOS path it was given, as the
  // program used it. The first naming holds: the layer nearest the failure
  // knows best (a create inside an open, a read inside a copy).
  DosError& Name(DosVerb verb, std::string_view dosPath) {
    if (verb_ == DosVerb::kNone) {
      verb_ = verb;
      dosPath_.assign(dosPath);
    }
    return *this;
  }
  DosVerb verb() const { return verb_; }
  const std::string& dosPath() const { return dosPath_; }

  // "XXXX:XXXX", a hash of the site and the upper-cased file name: the same
  // failure gives the same address in every build.
  std::string Address() const;

 private:
  DosCode code_;
  std::string site_;
  std::string path_;
  DosVerb verb_ = DosVerb::kNone;
  std::string dosPath_;
};

// Runs `f`; a DosError it throws is named (see DosError::Name) on its way.
template <typename F>
decltype(auto) Naming(DosVerb verb, std::string_view dosPath, F&& f) {
  try {
    return f();
  } catch (DosError& e) {
    e.Name(verb, dosPath);
    throw;
  }
}

}  // namespace kelp
