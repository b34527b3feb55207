// DOS path rules as pure functions: separators, drive letters, lookup without
// regard to ASCII case and lower-case names for new files.
#include "platform/dos_path.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <utility>

namespace kelp {
namespace {

// Turns DOS paths into host paths and decides which host file a DOS name means. SplitDosPath cuts
// a path into a root and parts. ResolveDosPath then walks those parts through directory listings,
// each a DosDirectory, which is a hash table that finds a name under any ASCII spelling.
// PlanRename, DescribeHostPath and FindProgramFile apply the same rules to renames, reports and
// program lookup. Environment, listings and run checks come in through the callers' functions, so
// nothing here touches the host itself.
constexpr std::string_view kSite = "path";

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Only A to Z change, whatever the locale; bytes from 0x80 up stay as they are, so accented
// letters must match exactly.
char LowerChar(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

char UpperChar(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// "." and ".." name the directory itself and its parent; they never appear
// in a listing, so they pass through unmatched.
bool IsDotPart(std::string_view part) { return part == "." || part == ".."; }

bool HasDrive(std::string_view path) { return path.size() >= 2 && IsAsciiLetter(path[0]) && path[1] == ':'; }

[[noreturn]] void ThrowPathNotFound(std::string_view path) {
  throw DosError(DosCode::kPathNotFound, std::string(kSite), std::string(path));
}

}  // namespace

// Cuts a path into the host root it starts from and its non-empty parts. The root stays empty for
// a relative path. On success there is at least one part, which ResolveDosPath relies on when it
// takes the last one.
DosPathParts SplitDosPath(std::string_view path, const EnvLookup& env) {
  // The host ends a name at a NUL, so "GENERAL\0.dat" would open "general":
  // such a path names no file that can be reached.
  if (path.find('\0') != std::string_view::npos) ThrowPathNotFound(path);
  DosPathParts out;
  std::string_view rest = path;
  if (HasDrive(rest)) {
    char var[] = "KELP_DRIVE_X";
    // sizeof counts the closing NUL, so the index is 13 - 2 = 11, the X: "c:" asks for
    // KELP_DRIVE_C.
    var[sizeof var - 2] = UpperChar(rest[0]);
    std::optional<std::string> dir = env ? env(var) : std::nullopt;
    // An empty value maps the drive nowhere, like a missing one.
    if (!dir || dir->empty()) ThrowPathNotFound(path);
    out.root = std::move(*dir);
    // What follows the colon counts from the drive's root with or without a separator: "C:MAIL"
    // and "C:\MAIL" give the same parts.
    rest.remove_prefix(2);
  } else if (!rest.empty() && IsSeparator(rest[0])) {
    out.root.push_back('/');  // (assigning "/" trips a false -Wrestrict in g++ 12)
  }
  size_t i = 0;
  while (i < rest.size()) {
    size_t end = i;
    while (end < rest.size() && !IsSeparator(rest[end])) ++end;
    // Doubled, leading and trailing separators add no part: "A\\B\" gives A and B.
    if (end > i) out.parts.emplace_back(rest.substr(i, end - i));
    i = end + 1;
  }
  // A root alone, such as "C:\", names no file, and neither does an empty path.
  if (out.parts.empty()) ThrowPathNotFound(path);
  return out;
}

// Sizing the table for all names first means that no Add in the loop has to rebuild it.
DosDirectory::DosDirectory(const std::vector<std::string>& names) {
  Rebuild(names.size());
  for (const std::string& name : names) Add(name);
}

// Undoes the packing of Store. The view points into the block's text, so it must not be used after
// a Rebuild that compacts the blocks.
std::string_view DosDirectory::NameAt(uint32_t slot) const {
  const char* at = blocks_[(slot - 1) >> 16].data() + ((slot - 1) & 0xFFFF);
  return std::string_view(at, std::strlen(at));
}

// Appends the name with a NUL and returns its slot value: block index in the high 16 bits, offset
// in the low 16, plus one. Offset 10 in block 2 gives 131082 + 1 = 131083; the added one keeps 0
// from ever standing for a name.
uint32_t DosDirectory::Store(std::string_view name) {
  // A name longer than a block gets one of its own, from its start.
  if (blocks_.empty() || blocks_.back().size() + name.size() + 1 > kBlock) {
    assert(blocks_.size() < 0xFFFF);
    blocks_.emplace_back();
    blocks_.back().reserve(std::max(kBlock, name.size() + 1));
  }
  std::string& block = blocks_.back();
  const auto at = static_cast<uint32_t>(((blocks_.size() - 1) << 16) | block.size());
  block.append(name);
  block.push_back('\0');
  nameBytes_ += name.size() + 1;
  return at + 1;
}

// Hashes the lower-cased bytes, so all spellings of a name start at the same slot and one probe
// run meets them all. The mask needs a table that is not empty and whose size is a power of two,
// as Rebuild makes it. The high half is folded in because the mask keeps only low bits.
size_t DosDirectory::FirstSlot(std::string_view name) const {
  uint64_t h = 1469598103934665603ull;
  for (char c : name) h = (h ^ static_cast<unsigned char>(LowerChar(c))) * 1099511628211ull;
  return static_cast<size_t>(h ^ (h >> 32)) & (slots_.size() - 1);
}

// Makes a fresh table for `entries` names and puts the live ones back, dropping the gone marks. 11
// entries fit 16 slots (48 < 48 is false), 12 need 32. The free quarter matters: every probe loop
// stops only at an empty slot.
void DosDirectory::Rebuild(size_t entries) {
  size_t room = 16;
  while (room * 3 < (entries + 1) * 4) room *= 2;  // at most three in four slots taken
  std::vector<uint32_t> old(room, kEmpty);
  old.swap(slots_);
  std::vector<std::string> oldBlocks;
  // The text is copied only when some of it belongs to removed names; otherwise the old slot
  // values stay valid and just move to new places.
  const bool compact = goneBytes_ != 0;
  if (compact) {
    oldBlocks.swap(blocks_);
    nameBytes_ = 0;
  }
  taken_ = 0;
  goneBytes_ = 0;
  for (uint32_t s : old) {
    if (s == kEmpty || s == kGone) continue;
    uint32_t at = s;
    if (compact) {
      const char* name = oldBlocks[(s - 1) >> 16].data() + ((s - 1) & 0xFFFF);
      at = Store(std::string_view(name, std::strlen(name)));
    }
    // Names in the old table are already distinct, so this looks for an empty slot without
    // comparing.
    size_t i = FirstSlot(NameAt(at));
    while (slots_[i] != kEmpty) i = (i + 1) & (slots_.size() - 1);
    slots_[i] = at;
    ++taken_;
  }
}

// Finds the entry that a name of any case means: the exact spelling if present, otherwise the
// first in byte order. With "README" and "Readme" there, "readme" gives "README", because 'E'
// sorts before 'e'. The whole probe run is read, since the exact spelling may come last.
std::optional<std::string> DosDirectory::Match(std::string_view name) const {
  // A table without slots would give FirstSlot a useless mask and the loop nothing to index.
  if (slots_.empty()) return std::nullopt;
  std::optional<std::string_view> first;
  for (size_t i = FirstSlot(name); slots_[i] != kEmpty; i = (i + 1) & (slots_.size() - 1)) {
    if (slots_[i] == kGone) continue;
    const std::string_view entry = NameAt(slots_[i]);
    if (!EqualsIgnoreAsciiCase(entry, name)) continue;
    if (entry == name) return std::string(name);
    // string_view compares bytes as unsigned char: byte order of names.
    if (!first || entry < *first) first = entry;
  }
  if (!first) return std::nullopt;
  return std::string(*first);
}

std::vector<std::string> DosDirectory::Spellings(std::string_view name) const {
  std::vector<std::string> out;
  if (slots_.empty()) return out;
  for (size_t i = FirstSlot(name); slots_[i] != kEmpty; i = (i + 1) & (slots_.size() - 1)) {
    if (slots_[i] == kGone) continue;
    const std::string_view entry = NameAt(slots_[i]);
    if (EqualsIgnoreAsciiCase(entry, name)) out.emplace_back(entry);
  }
  std::sort(out.begin(), out.end());
  return out;
}

void DosDirectory::Add(std::string_view name) {
  // Gone slots count as taken, since they lengthen probes as well. Rebuilding for the live names
  // alone may therefore keep the size and only clear the marks. A table with no slots yet also
  // gets its first ones here.
  if ((taken_ + 1) * 4 > slots_.size() * 3) Rebuild(live_ + 1);
  size_t i = FirstSlot(name);
  std::optional<size_t> reuse;
  for (; slots_[i] != kEmpty; i = (i + 1) & (slots_.size() - 1)) {
    if (slots_[i] == kGone) {
      // The first gone slot is remembered but the probe goes on, because the same name may still
      // stand further along; stopping here could store it twice.
      if (!reuse) reuse = i;
      continue;
    }
    if (NameAt(slots_[i]) == name) return;
  }
  // A reused gone slot was already counted in taken_.
  if (!reuse) ++taken_;
  slots_[reuse.value_or(i)] = Store(name);
  ++live_;
}

// Removes the exact spelling only; other spellings stay, and an unknown name changes nothing.
void DosDirectory::Remove(std::string_view name) {
  if (slots_.empty()) return;
  for (size_t i = FirstSlot(name); slots_[i] != kEmpty; i = (i + 1) & (slots_.size() - 1)) {
    if (slots_[i] == kGone || NameAt(slots_[i]) != name) continue;
    // Marking the slot empty instead would end the probe runs that pass through it and hide the
    // names behind it.
    slots_[i] = kGone;
    --live_;
    goneBytes_ += name.size() + 1;
    // Names removed and made again would grow the text without end.
    if (goneBytes_ > 4096 && goneBytes_ * 2 > nameBytes_) Rebuild(live_);
    return;
  }
}

std::string LowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = LowerChar(c);
  return out;
}

bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerChar(a[i]) != LowerChar(b[i])) return false;
  }
  return true;
}

// An empty directory adds no slash, so a relative path stays relative: "" and "a" give "a", while
// "/" and "a" give "/a".
std::string JoinHost(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

ResolvedPath ResolveDosPath(std::string_view path, const EnvLookup& env,
                            const DirLister& list) {
  DosPathParts split = SplitDosPath(path, env);
  // A drive's root has no parent, as on DOS: ".." never leaves the drive's
  // host directory.
  if (HasDrive(path)) {
    int depth = 0;
    for (const std::string& part : split.parts) {
      if (part == "..") {
        // "C:\A\..\..\B" counts 1, 0, -1 and is refused at the second "..", before any directory
        // is listed.
        if (--depth < 0) ThrowPathNotFound(path);
      } else if (part != ".") {
        ++depth;
      }
    }
  }
  // For a relative path this is empty, so `list` must take "" as the current directory.
  std::string dir = split.root;
  const size_t last = split.parts.size() - 1;
  for (size_t i = 0; i < last; ++i) {
    const std::string& part = split.parts[i];
    if (IsDotPart(part)) {
      dir = JoinHost(dir, part);
      continue;
    }
    const DosDirectory* entries = list(dir);
    if (entries == nullptr) ThrowPathNotFound(path);
    std::optional<std::string> match = entries->Match(part);
    if (!match) ThrowPathNotFound(path);
    // Whether the match is a directory shows when the next part lists it.
    dir = JoinHost(dir, *match);
  }
  // The last part's directory is listed even for "." and "..", so that a
  // missing or non-directory parent is "Path not found" in every case.
  const DosDirectory* entries = list(dir);
  if (entries == nullptr) ThrowPathNotFound(path);
  const std::string& name = split.parts[last];
  ResolvedPath out;
  if (IsDotPart(name)) {
    out.hostPath = JoinHost(dir, name);
    out.exists = true;
  } else if (std::optional<std::string> match = entries->Match(name)) {
    out.hostPath = JoinHost(dir, *match);
    out.exists = true;
  } else {
    // Only the last part may be missing: "NEW.DAT" becomes "new.dat", the name under which a
    // caller would create it.
    out.hostPath = JoinHost(dir, LowerAscii(name));
  }
  return out;
}

// Plans how `others`, the files in the way of the target name, give place to the source. For
// "A.DAT" and "A.dat" with `lower` "a.dat", "A.dat" is removed, "A.DAT" is recased and then the
// source moves. When the source already has the lower-case name, all others are simply removed.
RenameSteps PlanRename(const std::vector<std::string>& others, const std::string& lower, bool sourceIsLower) {
  RenameSteps steps;
  steps.moveSource = !sourceIsLower;
  // The file that stays under the name until the source replaces it: the
  // one of the lower-case name when there is one, which saves a step.
  std::optional<std::string> keep;
  if (!sourceIsLower && !others.empty()) {
    keep = std::find(others.begin(), others.end(), lower) != others.end() ? lower : others.front();
  }
  for (const std::string& e : others) {
    // An unset `keep` differs from every name, so then each one is removed.
    if (e != keep) steps.remove.push_back(e);
  }
  if (keep && *keep != lower) steps.recase = keep;
  return steps;
}

std::string DescribeHostPath(std::string_view path, const EnvLookup& env, const DirLister& list) {
  std::string dir;
  std::string_view rest = path;
  if (HasDrive(rest)) {
    std::string var = "KELP_DRIVE_";
    var.push_back(UpperChar(rest[0]));
    std::optional<std::string> root = env ? env(var) : std::nullopt;
    if (!root || root->empty()) return "no " + var + " set";
    dir = std::move(*root);
    rest.remove_prefix(2);
  } else if (!rest.empty() && IsSeparator(rest[0])) {
    dir = "/";
  }
  bool resolving = true;
  size_t i = 0;
  while (i < rest.size()) {
    size_t end = i;
    while (end < rest.size() && !IsSeparator(rest[end])) ++end;
    const std::string_view part = rest.substr(i, end - i);
    i = end + 1;
    if (part.empty()) continue;
    std::optional<std::string> match;
    if (resolving && !IsDotPart(part) && part.find('\0') == std::string_view::npos) {
      try {
        if (const DosDirectory* entries = list(dir)) match = entries->Match(part);
      } catch (const DosError&) {
      }
    }
    // After the first part that is not found, the rest is kept as typed. If /bbs holds only
    // "mail", "C:\MAIL\NOPE\X" reads "/bbs/mail/NOPE/X".
    resolving = resolving && (match || IsDotPart(part));
    dir = JoinHost(dir, match ? *match : std::string(part));
  }
  return VisibleText(dir);
}

namespace {

// Takes any character before the colon, not just a letter as HasDrive does, so such a name is
// never searched for on PATH.
bool HasDirectoryPart(std::string_view name) {
  if (name.find_first_of("\\/") != std::string_view::npos) return true;
  return name.size() >= 2 && name[1] == ':';
}

// Turns a DosError into an empty result, so that one unreadable PATH directory does not end the
// search; other exceptions pass through.
template <typename Lookup>
auto Tolerant(const Lookup& lookup) -> decltype(lookup()) {
  try {
    return lookup();
  } catch (const DosError&) {
    return {};
  }
}

std::vector<std::string> PathDirectories(std::string_view pathVariable) {
  std::vector<std::string> dirs;
  // The `<=` lets a trailing colon, or an empty variable, yield one last empty element: "/bin:"
  // gives "/bin" and ".".
  for (size_t start = 0; start <= pathVariable.size();) {
    size_t end = pathVariable.find(':', start);
    if (end == std::string_view::npos) end = pathVariable.size();
    // An empty element is how PATH names the current directory.
    const std::string_view dir = pathVariable.substr(start, end - start);
    dirs.emplace_back(dir.empty() ? std::string_view(".") : dir);
    start = end + 1;
  }
  return dirs;
}

}  // namespace

std::optional<std::string> FindProgramFile(std::string_view name, const std::optional<std::string>& pathVariable,
                                           const ProgramHost& host) {
  if (name.empty()) return std::nullopt;
  // Tested before any lookup, so a file called kelp on PATH is never chosen; with a directory part
  // the name is looked up like any other.
  if (EqualsIgnoreAsciiCase(name, "KELP")) return std::string(kSelfProgram);
  const auto& runnable = host.runnable;
  if (HasDirectoryPart(name)) {
    std::optional<std::string> found = Tolerant([&] { return host.resolve(name); });
    if (found && runnable(*found)) return found;
    return std::nullopt;
  }
  if (!pathVariable) return std::nullopt;
  const std::vector<std::string> dirs = PathDirectories(*pathVariable);
  // The exact name anywhere on PATH comes before any other spelling.
  for (const std::string& dir : dirs) {
    std::string exact = JoinHost(dir, name);
    if (runnable(exact)) return exact;
  }
  for (const std::string& dir : dirs) {
    const std::optional<std::vector<std::string>> entries = Tolerant([&] { return host.list(dir); });
    if (!entries) continue;
    for (const std::string& e : *entries) {
      // The exact spelling was already tried in every directory by the first pass.
      if (e == name || !EqualsIgnoreAsciiCase(e, name)) continue;
      std::string candidate = JoinHost(dir, e);
      if (runnable(candidate)) return candidate;
    }
  }
  return std::nullopt;
}

std::string VisibleText(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    // The unsigned value lets bytes from 0x80 up pass unchanged and keeps the kHex index in range.
    // A line feed becomes "\x0A"; backslashes are not escaped, so the text cannot be turned back
    // reliably.
    if (b >= 0x20 && b != 0x7F) {
      out.push_back(c);
      continue;
    }
    out += "\\x";
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

}  // namespace kelp
