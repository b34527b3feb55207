// DOS path rules as pure functions, shared by PosixDos and MemoryDos so the
// two cannot drift: separators, drive letters, case-insensitive lookup,
// lower-case names for new files.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_error.h"

namespace kelp {

// A DOS path taken apart. `root` is the host directory the parts hang from:
// the drive's KELP_DRIVE_X directory, "/" for a host-absolute path, or ""
// for a path relative to the current directory. Empty parts are dropped.
struct DosPathParts {
  std::string root;
  std::vector<std::string> parts;
};

// Looks up an environment variable (KELP_DRIVE_X).
using EnvLookup = std::function<std::optional<std::string>(std::string_view)>;

// Splits a DOS path. A drive without a KELP_DRIVE_X variable, a path with
// no parts at all and a path that holds a NUL byte throw DosError
// "Path not found".
DosPathParts SplitDosPath(std::string_view path, const EnvLookup& env);

// The directory entry that a DOS name names: the exact spelling first, then
// the first entry, in byte order of names, equal without regard to ASCII case.
std::optional<std::string> MatchDosName(const std::vector<std::string>& entries,
                                        std::string_view name);

std::string LowerAscii(std::string_view s);
std::string UpperAscii(std::string_view s);
bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b);

// Joins a host directory and a name ("" + "a" = "a", "/" + "a" = "/a").
std::string JoinHost(std::string_view dir, std::string_view name);

// What a directory looks like to the resolver: its entry names, or nullopt
// when `hostDir` is not an existing directory.
using DirLister = std::function<std::optional<std::vector<std::string>>(const std::string& hostDir)>;

// A DOS path resolved against the host tree.
struct ResolvedPath {
  std::string hostPath;  // the existing entry, or where a new file would go
  bool exists = false;   // the last part names an existing entry
};

// Resolves every directory part (case-insensitively; a missing one, or a
// ".." above a drive's root, throws "Path not found"), then the last part:
// the existing entry when one matches, otherwise the lower-case name a new
// file would get.
ResolvedPath ResolveDosPath(std::string_view path, const EnvLookup& env,
                            const DirLister& list);

}  // namespace kelp
