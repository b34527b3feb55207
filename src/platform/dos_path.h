// DOS path rules as pure functions, shared by PosixDos and MemoryDos so the
// two cannot drift: separators, drive letters, case-insensitive lookup,
// lower-case names for new files, and the search for a program on PATH.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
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

// The entries of one directory, indexed for DOS lookup: a lookup takes
// the same time however many entries there are, and entries come and go
// one at a time.
class DosDirectory {
 public:
  DosDirectory() = default;
  explicit DosDirectory(const std::vector<std::string>& names);

  // The entry that a DOS name names: the exact spelling first, then the
  // first entry, in byte order of names, equal without regard to ASCII case.
  std::optional<std::string> Match(std::string_view name) const;
  // Every entry equal to `name` without regard to ASCII case, in byte order.
  std::vector<std::string> Spellings(std::string_view name) const;
  void Add(std::string_view name);
  void Remove(std::string_view name);

 private:
  // A directory of a hundred thousand bases is held in a few megabytes:
  // every name once, NUL after it (no name holds one), in blocks of text
  // that are never moved (a directory that grows is not copied as it
  // grows), and an open-addressed index of where each begins, placed by a
  // hash of the name's lower-case form, so that all spellings of a name
  // lie on one run of slots.
  static constexpr size_t kBlock = 65536;
  static constexpr uint32_t kEmpty = 0;
  static constexpr uint32_t kGone = 0xFFFFFFFF;  // a removed entry's slot
  std::string_view NameAt(uint32_t slot) const;
  // Puts a name in the blocks; returns its slot value.
  uint32_t Store(std::string_view name);
  size_t FirstSlot(std::string_view name) const;
  // Room for `entries` live entries, the text rebuilt without removed names.
  void Rebuild(size_t entries);
  std::vector<std::string> blocks_;
  size_t nameBytes_ = 0;
  // kEmpty, kGone, or the name's block (high 16 bits) and place there, + 1
  std::vector<uint32_t> slots_;
  size_t live_ = 0;
  size_t taken_ = 0;      // slots not kEmpty
  size_t goneBytes_ = 0;  // of removed names in the blocks
};

std::string LowerAscii(std::string_view s);
bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b);

// Joins a host directory and a name ("" + "a" = "a", "/" + "a" = "/a").
std::string JoinHost(std::string_view dir, std::string_view name);

// What a directory looks like to the resolver: its entries, or nullptr when
// `hostDir` is not an existing directory. The pointer is used only until
// the lister is called again.
using DirLister = std::function<const DosDirectory*(const std::string& hostDir)>;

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

// How a rename onto a name goes so that the name finds a file at every
// moment: the files it matches but one are removed, the one kept takes the
// lower-case name, then the source replaces it (one atomic host rename).
// `others` are the directory's entries that the name matches, the source
// itself (under any spelling) left out; `sourceIsLower`: the source is the
// entry of the lower-case name already, so no rename of it is left to do.
struct RenameSteps {
  std::vector<std::string> remove;    // removed first
  std::optional<std::string> recase;  // then renamed to the lower-case name
  bool moveSource = true;             // last, the source renamed onto it
};
RenameSteps PlanRename(const std::vector<std::string>& others, const std::string& lower, bool sourceIsLower);

// For reports: the host path that a DOS path names as far as it resolves
// (the spelling of each entry that exists, the rest as written), or
// "no KELP_DRIVE_X set" for a drive without a mapping. Never throws.
std::string DescribeHostPath(std::string_view path, const EnvLookup& env, const DirLister& list);

// The host file that runs when a command line names KELP itself.
inline constexpr std::string_view kSelfProgram = "/proc/self/exe";

// What the program search asks of a host. A DosError out of `resolve` or
// `list` counts as "not there": an unreadable PATH directory is passed
// over, as a shell does.
struct ProgramHost {
  // The host path of the existing entry that a DOS path names; nullopt
  // when there is none.
  std::function<std::optional<std::string>(std::string_view dosPath)> resolve;
  // The names of a host directory's entries, in byte order; nullopt when
  // it is not a directory.
  std::function<std::optional<std::vector<std::string>>(const std::string& hostDir)> list;
  // Whether a host path is a file that may be run (regular and
  // executable); never throws.
  std::function<bool(const std::string& hostPath)> runnable;
};

// The host file that a command line's program name runs; nullopt is "Bad
// command or file name". KELP in any case is kSelfProgram. A name with a
// directory part or a drive is a DOS path of its own, not searched for.
// Any other is looked for in the directories of `pathVariable` (separated
// by ':'; an empty element is the current directory, "."; none without
// PATH): the exact name in every directory first, then, directory by
// directory, the entries equal to it without regard to ASCII case in byte
// order. The first that is runnable is the one.
std::optional<std::string> FindProgramFile(std::string_view name, const std::optional<std::string>& pathVariable,
                                           const ProgramHost& host);

// `text` with every byte below 0x20, and DEL, written as \xNN, so that a
// NUL-padded or otherwise damaged name shows in a report.
std::string VisibleText(std::string_view text);

}  // namespace kelp
