// DOS messages, the errno table and the stable report address.
#include "platform/dos_error.h"

#include <cerrno>
#include <cstdio>

namespace kelp {

// Turns host errno values into DOS error codes and their message texts, and gives an error a short
// address for reports. DosCodeFromErrno picks the code, the DosError constructor takes its what()
// text from DosMessage, and Address hashes the site and path that the error carries. None of them
// keeps state between calls.
std::string_view DosMessage(DosCode code) {
  switch (code) {
    case DosCode::kFileNotFound: return "File not found";
    case DosCode::kPathNotFound: return "Path not found";
    case DosCode::kPathFileAccessError: return "Path/File access error";
    case DosCode::kPermissionDenied: return "Permission denied";
    case DosCode::kDiskFull: return "Disk full";
    case DosCode::kBadRecordNumber: return "Bad record number";
    case DosCode::kInputPastEndOfFile: return "Input past end of file";
    case DosCode::kOverflow: return "Overflow";
    case DosCode::kIllegalFunctionCall: return "Illegal function call";
    case DosCode::kOutOfMemory: return "Out of memory";
    case DosCode::kAccessDenied: return "Access denied";
  }
  // Reached only by a value outside the cases above; the switch has no default, so compilers can
  // warn when a new code lacks its text.
  return "Path/File access error";
}

std::string_view VerbText(DosVerb verb) {
  switch (verb) {
    case DosVerb::kNone: return "";
    case DosVerb::kOpen: return "open";
    case DosVerb::kCreate: return "create";
    case DosVerb::kRead: return "read";
    case DosVerb::kWrite: return "write";
    case DosVerb::kRename: return "rename";
    case DosVerb::kDelete: return "delete";
    case DosVerb::kRun: return "run";
  }
  return "";
}

DosCode DosCodeFromErrno(int err, bool onDirectoryPart) {
  switch (err) {
    case ENOENT:
      // ENOENT does not tell which part of the path is missing, so the caller has to say.
      return onDirectoryPart ? DosCode::kPathNotFound : DosCode::kFileNotFound;
    case ENOTDIR: return DosCode::kPathNotFound;
    case ENOSPC:
    case EFBIG:  // the file may grow no further: as good as a full disk
#ifdef EDQUOT
    case EDQUOT:
#endif
      return DosCode::kDiskFull;
    case EACCES:
    case EPERM:
    case EROFS: return DosCode::kPermissionDenied;
    case ENOMEM: return DosCode::kOutOfMemory;
    default: return DosCode::kPathFileAccessError;
  }
}

DosError::DosError(DosCode code, std::string site, std::string path)
    : std::runtime_error(std::string(DosMessage(code))),
      code_(code),
      site_(std::move(site)),
      path_(std::move(path)) {}

std::string DosError::Address() const {
  // FNV-1a over the site and the last path part, letter case folded.
  std::string_view p = path_;
  // Only the name after the last separator counts, so the same file in another directory gives the
  // same address.
  size_t cut = p.find_last_of("\\/");
  if (cut != std::string_view::npos) p.remove_prefix(cut + 1);
  uint32_t h = 2166136261u;
  auto mix = [&h](unsigned char c) {
    h ^= c;
    h *= 16777619u;
  };
  for (unsigned char c : site_) mix(c);
  // Keeps site and name apart: "ab" with "c" hashes other bytes than "a" with "bc".
  mix(':');
  // Folds ASCII letters only, so p0.net and P0.NET agree; the site is mixed in as it stands.
  for (unsigned char c : p) mix(c >= 'a' && c <= 'z' ? c - 32 : c);
  char buf[16];
  // High half first: 0x0012ABCD becomes "0012:ABCD", nine characters and a NUL.
  std::snprintf(buf, sizeof buf, "%04X:%04X", unsigned(h >> 16), unsigned(h & 0xFFFF));
  return buf;
}

}  // namespace kelp
