// MemoryDos: the in-memory DOS of the tests. DOS paths go through the same
// resolver as the real layer (dos_path.h), over a listing of this tree.
#include "platform/memory_dos.h"

#include <algorithm>
#include <cstring>

#include "platform/dos_path.h"

namespace kelp {
namespace {

// Models a DOS host in containers keyed by absolute host path: dirs_ and files_ are the tree,
// while times_, access_ and locks_ hold what belongs to a path. Calls that take a DOS path turn it
// into such a key with ResolveHost, and the set-up calls for tests use Absolute. An open file
// shares its bytes with files_ and registers itself in open_, so that a rename can reach it and
// the descriptor limit can count it. Sleep and WaitKey move the clock now_ instead of really
// waiting, and file operations leave lines in log_.
constexpr int64_t kHundredthsPerDay = 24LL * 60 * 60 * 100;

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Months count from 1. February of a leap year is answered before the table is read: 2000 gives
// 29, 1900 gives 28.
int DaysInMonth(int year, int month) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && IsLeapYear(year)) return 29;
  return kDays[(month - 1) % 12];
}

// Carries at most once into month and year: 31 December 1999 becomes day 32, then day 1 of month
// 13, then 1 January 2000.
void AdvanceOneDay(LocalTime& t) {
  if (++t.day <= DaysInMonth(t.year, t.month)) return;
  t.day = 1;
  if (++t.month <= 12) return;
  t.month = 1;
  ++t.year;
}

// Works in hundredths since midnight and expects an amount that is not negative. 23:59:59.50 plus
// 100 is 8640050, which is one whole day and 50 left over: 00:00:00.50 on the next day. Days are
// added singly so that month lengths and leap years count.
void AdvanceClock(LocalTime& t, int64_t hundredths) {
  int64_t tod = ((int64_t{t.hour} * 60 + t.minute) * 60 + t.second) * 100 + t.hundredths + hundredths;
  for (int64_t days = tod / kHundredthsPerDay; days > 0; --days) AdvanceOneDay(t);
  tod %= kHundredthsPerDay;
  t.hundredths = static_cast<int>(tod % 100);
  t.second = static_cast<int>(tod / 100 % 60);
  t.minute = static_cast<int>(tod / 6000 % 60);
  t.hour = static_cast<int>(tod / 360000);
}

// Needs an absolute path: "/a/b" gives "/a", "/a" gives "/". The root is its own parent.
std::string ParentOf(const std::string& host) {
  size_t cut = host.find_last_of('/');
  return cut == 0 ? "/" : host.substr(0, cut);
}

std::string BaseName(const std::string& host) { return host.substr(host.find_last_of('/') + 1); }

// The closing slash keeps "/cwd2" from passing as a child of "/cwd". The root already ends in one.
std::string ChildPrefix(const std::string& dir) { return dir == "/" ? dir : dir + "/"; }

// The host path of an element of dirs_ or files_.
const std::string& KeyOf(const std::string& dir) { return dir; }
// This overload is for the pairs of files_, so that one lambda in ListDir can walk both
// containers.
template <typename T>
const std::string& KeyOf(const std::pair<const std::string, T>& file) { return file.first; }

}  // namespace

// Releases its lock on the tree when dropped.
class MemoryDos::HeldLock : public DosLock {
 public:
  HeldLock(MemoryDos& dos, std::string host) : dos_(dos), host_(std::move(host)) {}
  // From here LockHeld answers false for the file and a new Lock can succeed. The MemoryDos must
  // still exist when the lock is dropped.
  ~HeldLock() override { dos_.locks_.erase(host_); }

 private:
  MemoryDos& dos_;
  std::string host_;
};

// An open file: the host path it was opened by (for the log) and the
// bytes. As on a POSIX host, it holds on to its file's bytes: after a
// Delete it still reads and writes them (they are gone with the last
// close), after a Rename it follows the file to its new name.
class MemoryDos::MemoryFile : public File {
 public:
  MemoryFile(MemoryDos& dos, std::string host, std::shared_ptr<std::string> bytes, bool readOnly)
      : dos_(dos), host_(std::move(host)), bytes_(std::move(bytes)), readOnly_(readOnly) {
    // open_ holds plain pointers, so the destructor must take this one out again. A copied or
    // moved object would not be registered, which is why copying is deleted.
    dos_.open_.insert(this);
  }
  ~MemoryFile() override { dos_.open_.erase(this); }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  // The file of `bytes` is now called `host`.
  void Renamed(const std::shared_ptr<std::string>& bytes, const std::string& host) {
    // Compares the identity of the shared bytes, not their content, so two separate files with
    // equal text are not confused.
    if (bytes_ == bytes) host_ = host;
  }

  size_t ReadAt(int64_t pos, void* buf, size_t n) override {
    return ReadScatter(pos, {{static_cast<char*>(buf), n}});
  }
  void WriteAt(int64_t pos, const void* buf, size_t n) override {
    WriteGather(pos, {std::string_view(static_cast<const char*>(buf), n)});
  }

  size_t ReadScatter(int64_t pos, const std::vector<std::pair<char*, size_t>>& pieces) override {
    // Positions count from 1, so 1 is the first byte of the file.
    if (pos < 1) throw DosError(DosCode::kBadRecordNumber, "read", host_);
    dos_.log_.push_back("read " + host_);
    const std::string& bytes = *bytes_;
    const auto start = static_cast<uint64_t>(pos - 1);
    // A start past the end is pulled back to the end. Without that the subtraction in the loop
    // would wrap round to a huge size; with it such a read returns 0.
    size_t at = start < bytes.size() ? static_cast<size_t>(start) : bytes.size();
    size_t got = 0;
    for (const auto& [data, n] : pieces) {
      const size_t take = std::min(n, bytes.size() - at);
      if (take > 0) std::memcpy(data, bytes.data() + at, take);
      at += take;
      got += take;
      // A piece that was not filled means the end of the file, and later pieces stay untouched.
      // With 10 bytes, position 8 and pieces of 2 and 4, the loop takes 2, then 1, and returns 3.
      if (take < n) break;
    }
    return got;
  }

  void WriteGather(int64_t pos, const std::vector<std::string_view>& pieces) override {
    // Both refusals come before the log line and the new file time, so a refused write leaves no
    // trace in either.
    if (pos < 1) throw DosError(DosCode::kBadRecordNumber, "write", host_);
    if (readOnly_) throw DosError(DosCode::kPermissionDenied, "write", host_);
    dos_.log_.push_back("write " + host_);
    dos_.Touch(host_, bytes_);
    size_t total = 0;
    for (std::string_view p : pieces) total += p.size();
    if (total == 0) return;
    std::string& bytes = *bytes_;
    size_t at = static_cast<size_t>(pos - 1);
    // Grows the file but never shrinks it, and a gap before the new text is filled with NULs: 2
    // bytes at position 6 of a 3-byte file make it 7 bytes long, with bytes 4 and 5 zero.
    if (at + total > bytes.size()) bytes.resize(at + total, '\0');
    for (std::string_view p : pieces) {
      // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
      if (!p.empty()) std::memcpy(bytes.data() + at, p.data(), p.size());
      at += p.size();
    }
  }

  int64_t Size() override { return static_cast<int64_t>(bytes_->size()); }

  void Truncate(int64_t size) override {
    if (size < 0) throw DosError(DosCode::kIllegalFunctionCall, "truncate", host_);
    if (readOnly_) throw DosError(DosCode::kPermissionDenied, "truncate", host_);
    dos_.log_.push_back("truncate " + host_);
    dos_.Touch(host_, bytes_);
    // A size beyond the end lengthens the file with NUL bytes.
    bytes_->resize(static_cast<size_t>(size), '\0');
  }

 private:
  MemoryDos& dos_;
  std::string host_;
  std::shared_ptr<std::string> bytes_;
  bool readOnly_;  // opened kReadExisting: changes are "Permission denied"
};

MemoryDos::MemoryDos() : dirs_{"/", "/cwd"} {}

// Gives the one spelling under which a path is a key of the containers: relative paths start at
// cwd_, empty parts and "." vanish, and ".." takes back a part but stops at the root. With cwd_
// "/cwd", "a/../../x" becomes "/x". A lookup with a path that skipped this step could miss an
// existing entry.
std::string MemoryDos::Absolute(const std::string& hostPath) const {
  std::string full = !hostPath.empty() && hostPath[0] == '/' ? hostPath : cwd_ + "/" + hostPath;
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= full.size()) {
    size_t end = full.find('/', start);
    if (end == std::string::npos) end = full.size();
    std::string part = full.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(std::move(part));
    }
    start = end + 1;
  }
  std::string out;
  for (const std::string& p : parts) out += "/" + p;
  return out.empty() ? "/" : out;
}

// nullopt means that there is no such directory; an empty one gives an empty list.
std::optional<std::vector<std::string>> MemoryDos::ListDir(const std::string& hostDir) const {
  const std::string dir = Absolute(hostDir);
  if (!dirs_.count(dir)) return std::nullopt;
  const std::string prefix = ChildPrefix(dir);
  std::vector<std::string> names;
  // Only direct children: past a deeper entry, skip its whole subtree.
  auto collect = [&](const auto& sorted) {
    // Relies on both containers being sorted in byte order, so that all keys with the prefix lie
    // together and the walk can stop at the first without it.
    auto it = sorted.lower_bound(prefix);
    while (it != sorted.end()) {
      const std::string& key = KeyOf(*it);
      if (key.compare(0, prefix.size(), prefix) != 0) break;
      std::string rest = key.substr(prefix.size());
      size_t slash = rest.find('/');
      if (slash == std::string::npos) {
        if (!rest.empty()) names.push_back(rest);
        ++it;
      } else {
        // '/' + 1 == '0': the first key after every "<prefix><name>/..." one.
        it = sorted.lower_bound(prefix + rest.substr(0, slash) + "0");
      }
    }
  };
  collect(dirs_);
  collect(files_);
  // Directories and files were gathered as two sorted runs, so they need sorting together, both
  // for the byte order that callers expect and because unique drops only neighbours.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

std::string MemoryDos::ResolveHost(std::string_view dosPath, bool* exists) {
  // Lives outside the lambda because the resolver gets a pointer to the listing and uses it until
  // the next call, when emplace replaces it.
  std::optional<DosDirectory> listed;
  ResolvedPath r = ResolveDosPath(
      dosPath, [this](std::string_view name) { return GetEnv(name); },
      [this, &listed](const std::string& dir) -> const DosDirectory* {
        std::optional<std::vector<std::string>> names = ListDir(dir);
        if (!names) return nullptr;
        return &listed.emplace(*names);
      });
  // Callers that don't need the answer pass nullptr. A path whose last part is missing still comes
  // back, as the place where a new file would go; a missing directory before it throws.
  if (exists) *exists = r.exists;
  return Absolute(r.hostPath);
}

void MemoryDos::SetCurrentDir(const std::string& hostDir) {
  std::string dir = Absolute(hostDir);
  AddDir(dir);
  cwd_ = dir;
}

void MemoryDos::AddDir(const std::string& hostDir) {
  // Climbs towards the root and stops at the first directory already there, since its own parents
  // were put in with it. For "/a/b" in a new tree this adds "/a/b", then "/a", and ends at "/".
  for (std::string dir = Absolute(hostDir); dirs_.insert(dir).second && dir != "/";) {
    dir = ParentOf(dir);
  }
}

void MemoryDos::SetFile(const std::string& hostPath, std::string bytes) {
  std::string host = Absolute(hostPath);
  AddDir(ParentOf(host));
  // A new path gets a null pointer here, which the test below tells apart from an existing file.
  auto& slot = files_[host];
  // Rewrite in place, so that files open on it see the new bytes.
  if (slot) {
    *slot = std::move(bytes);
  } else {
    slot = std::make_shared<std::string>(std::move(bytes));
  }
  times_[host] = now_;
}

void MemoryDos::SetFileTime(const std::string& hostPath, const LocalTime& t) {
  const std::string host = Absolute(hostPath);
  // A time for a missing file is ignored, because FileTime looks at times_ alone and would
  // otherwise report a file that is not there.
  if (files_.count(host)) times_[host] = t;
}

void MemoryDos::Touch(const std::string& host, const std::shared_ptr<std::string>& bytes) {
  auto it = files_.find(host);
  // A file deleted while open changes no file of the tree.
  if (it == files_.end() || it->second != bytes) return;
  times_[host] = now_;
  // Linked names share their bytes and so must share the new time. Finding them takes a pass over
  // the whole tree, which is spared on each write until a link has been made.
  if (!anyLinks_) return;
  for (const auto& [other, shared] : files_)
    if (shared == bytes) times_[other] = now_;
}

std::optional<std::string> MemoryDos::GetFile(const std::string& hostPath) const {
  auto it = files_.find(Absolute(hostPath));
  if (it == files_.end()) return std::nullopt;
  return *it->second;
}

void MemoryDos::RemoveFile(const std::string& hostPath) {
  // Unlike Delete, this checks no access, writes no log line and accepts a missing file.
  files_.erase(Absolute(hostPath));
  times_.erase(Absolute(hostPath));
}

std::vector<std::string> MemoryDos::Files() const {
  std::vector<std::string> out;
  out.reserve(files_.size());
  for (const auto& [host, bytes] : files_) out.push_back(host);
  return out;
}

void MemoryDos::SetEnv(const std::string& name, const std::string& value) { env_[name] = value; }

void MemoryDos::UnsetEnv(const std::string& name) { env_.erase(name); }

void MemoryDos::PushKeys(int count, int afterMs) {
  // An entry with a count of 0 would never run out, as TakeKey drops an entry when counting down
  // brings it to exactly 0.
  if (count > 0) keys_.emplace_back(afterMs, count);
}

// Kept by path, so access can be set before the file exists.
void MemoryDos::SetAccess(const std::string& hostPath, Access access) { access_[Absolute(hostPath)] = access; }

MemoryDos::Access MemoryDos::AccessOf(const std::string& host) const {
  auto it = access_.find(host);
  return it == access_.end() ? Access::kReadWrite : it->second;
}

void MemoryDos::CheckDirWritable(const std::string& dir, const char* site) const {
  if (AccessOf(dir) != Access::kReadWrite) throw DosError(DosCode::kPermissionDenied, site, dir);
}

std::unique_ptr<File> MemoryDos::Open(std::string_view path, OpenMode mode) {
  bool exists = false;
  std::string host = ResolveHost(path, &exists);
  // Logged before the checks, so attempts that fail below are recorded too.
  log_.push_back("open " + host);
  // An entry that exists but is not in files_ is a directory.
  if (exists && !files_.count(host)) throw DosError(DosCode::kPathFileAccessError, "open", host);
  if (exists && mode == OpenMode::kCreateNew) throw DosError(DosCode::kAccessDenied, "create", host);
  TakeDescriptor(host);  // before a missing file is created, as on the host
  if (!exists) {
    if (mode == OpenMode::kReadExisting) throw DosError(DosCode::kFileNotFound, "open", host);
    CheckDirWritable(ParentOf(host), mode == OpenMode::kCreateNew ? "create" : "open");
    files_[host] = std::make_shared<std::string>();
    times_[host] = now_;
  }
  const Access access = AccessOf(host);
  if (access == Access::kNone) throw DosError(DosCode::kPermissionDenied, "open", host);
  std::shared_ptr<std::string> bytes = files_[host];
  // A read-only file still opens in the other modes; it is the later write or truncate that is
  // refused.
  const bool readOnly = mode == OpenMode::kReadExisting || access == Access::kReadOnly;
  return std::make_unique<MemoryFile>(*this, std::move(host), std::move(bytes), readOnly);
}

std::optional<bool> MemoryDos::WriteAccess(std::string_view path) {
  bool exists = false;
  const std::string host = ResolveHost(path, &exists);
  if (!exists) return std::nullopt;
  return AccessOf(host) == Access::kReadWrite;
}

std::optional<int64_t> MemoryDos::FileSize(std::string_view path) {
  std::string host = ResolveHost(path, nullptr);
  auto it = files_.find(host);
  if (it == files_.end()) return std::nullopt;
  return static_cast<int64_t>(it->second->size());
}

std::optional<std::vector<std::string>> MemoryDos::ListNames(std::string_view dir) {
  bool exists = false;
  const std::string host = ResolveHost(dir, &exists);
  if (!exists) return std::nullopt;
  // For a path that names a file ListDir gives nullopt too, so the caller sees the same answer as
  // for a missing directory.
  return ListDir(host);
}

std::optional<LocalTime> MemoryDos::FileTime(std::string_view path) {
  auto it = times_.find(ResolveHost(path, nullptr));
  if (it == times_.end()) return std::nullopt;
  return it->second;
}

void MemoryDos::Delete(std::string_view path) {
  std::string host = ResolveHost(path, nullptr);
  log_.push_back("delete " + host);
  // DOS deletes files only: a directory of that name is no file.
  if (!files_.count(host)) throw DosError(DosCode::kFileNotFound, "delete", host);
  // Deleting changes the directory, so the directory's access decides, not the file's.
  CheckDirWritable(ParentOf(host), "delete");
  files_.erase(host);
  times_.erase(host);
}

void MemoryDos::Rename(std::string_view from, std::string_view to) {
  std::string source = ResolveHost(from, nullptr);
  if (!files_.count(source)) throw DosError(DosCode::kFileNotFound, "rename", source);
  // Resolving the target checks its directory ("Path not found").
  std::string target = ResolveHost(to, nullptr);
  const std::string dir = ParentOf(target);
  const std::string lower = LowerAscii(BaseName(target));
  // The resolver returns the spelling of an existing entry, so the target is built again from the
  // lower-case name: with "DATA.TXT" present, a rename to "Data.txt" aims at "data.txt".
  target = JoinHost(dir, lower);
  log_.push_back("rename " + source + " " + target);
  CheckDirWritable(ParentOf(source), "rename");
  CheckDirWritable(dir, "rename");
  std::vector<std::string> others;
  bool sourceIsLower = false;
  for (const std::string& entry : ListDir(dir).value_or(std::vector<std::string>{})) {
    if (!EqualsIgnoreAsciiCase(entry, lower)) continue;
    const std::string host = JoinHost(dir, entry);
    if (host == source) {  // a change of case only: the file stays
      sourceIsLower = entry == lower;
      continue;
    }
    // Thrown while the steps are still being planned, so a directory in the way leaves the tree as
    // it was.
    if (dirs_.count(host)) throw DosError(DosCode::kPathFileAccessError, "rename", host);
    others.push_back(entry);
  }
  // The same steps as the real host, each one a change of its own.
  const RenameSteps steps = PlanRename(others, lower, sourceIsLower);
  bool started = false;
  // Called before each change, it runs the watcher except ahead of the first: four changes give
  // three calls. If the watcher throws, the changes so far stand and the rest are not made.
  auto step = [&] {
    if (started && betweenSteps_) betweenSteps_();
    started = true;
  };
  for (const std::string& e : steps.remove) {
    step();
    files_.erase(JoinHost(dir, e));
    times_.erase(JoinHost(dir, e));
  }
  auto move = [&](const std::string& host) {
    step();
    // Looked up after step(), because the watcher may have changed the tree in between.
    auto it = files_.find(host);
    if (it == files_.end()) throw DosError(DosCode::kFileNotFound, "rename", host);
    // Pointer and time are copied out before the erase, which ends the life of the entry they come
    // from.
    const std::shared_ptr<std::string> bytes = it->second;
    // A rename keeps the file's time, as DOS does.
    const LocalTime changed = times_[host];
    files_.erase(it);
    times_.erase(host);
    files_[target] = bytes;
    times_[target] = changed;
    for (MemoryFile* f : open_) f->Renamed(bytes, target);
  };
  if (steps.recase) move(JoinHost(dir, *steps.recase));
  if (steps.moveSource) move(source);
}

bool MemoryDos::Link(std::string_view from, std::string_view to) {
  const std::string source = ResolveHost(from, nullptr);
  if (!files_.count(source)) throw DosError(DosCode::kFileNotFound, "link", source);
  bool exists = false;
  const std::string target = ResolveHost(to, &exists);
  log_.push_back("link " + source + " " + target);
  if (exists) throw DosError(DosCode::kAccessDenied, "link", target);
  CheckDirWritable(ParentOf(target), "link");
  // False says that the host has no links, as opposed to an error, and comes after the checks so
  // that those still throw.
  if (!linksAllowed_) return false;
  // Both names now hold the same bytes, so a write through one shows in the other, and SameFile
  // recognises the pair by that pointer.
  files_[target] = files_[source];
  times_[target] = times_[source];
  anyLinks_ = true;
  return true;
}

bool MemoryDos::SameFile(std::string_view a, std::string_view b) {
  // Two missing files are not the same file: both names must be found before the bytes are
  // compared.
  const auto x = files_.find(ResolveHost(a, nullptr)), y = files_.find(ResolveHost(b, nullptr));
  return x != files_.end() && y != files_.end() && x->second == y->second;
}

void MemoryDos::WatchSteps(std::function<void()> between) { betweenSteps_ = std::move(between); }

void MemoryDos::Print(std::string_view text) { console_.append(text); }

void MemoryDos::PrintError(std::string_view line) {
  errors_.append(line);
  errors_ += '\n';
}

std::string MemoryDos::HostPathOf(std::string_view path) {
  std::optional<DosDirectory> listed;
  const std::string host = DescribeHostPath(
      path, [this](std::string_view name) { return GetEnv(name); },
      [this, &listed](const std::string& dir) -> const DosDirectory* {
        std::optional<std::vector<std::string>> names = ListDir(Absolute(dir));
        if (!names) return nullptr;
        return &listed.emplace(*names);
      });
  // The text for an unmapped drive is no path and must skip Absolute, which would put the current
  // directory in front of it.
  return host.rfind("no KELP_DRIVE_", 0) == 0 ? host : Absolute(host);
}

void MemoryDos::ClearScreen() {
  if (outputTty_) ++clears_;
}

bool MemoryDos::TakeKey() {
  if (!inputTty_) return false;
  for (auto it = keys_.begin(); it != keys_.end(); ++it) {
    // The list is not sorted by arrival, so a key that is still to come is passed over rather than
    // ending the search.
    if (it->first > slept_) continue;
    if (--it->second == 0) keys_.erase(it);
    return true;
  }
  return false;
}

bool MemoryDos::WaitKey(int milliseconds) {
  if (!inputTty_) return false;
  if (TakeKey()) return true;
  // The first key to arrive within the wait ends it then; with none, the
  // whole wait passes on the clock.
  const int64_t end = slept_ + std::max(milliseconds, 0);
  int64_t next = end;
  // TakeKey found nothing due, so the entries left arrive after slept_ and the step is not
  // negative. At 100 ms, with a wait of 500 and a key due at 250, the clock moves by 150 and the
  // key is taken.
  for (const auto& [after, count] : keys_) next = std::min(next, after);
  PassTime(next - slept_);
  return TakeKey();
}

void MemoryDos::Sleep(int milliseconds) {
  log_.push_back("sleep " + std::to_string(milliseconds));
  if (milliseconds > 0) PassTime(milliseconds);
}

void MemoryDos::PassTime(int64_t milliseconds) {
  slept_ += milliseconds;
  const int64_t ms = sleepCarryMs_ + milliseconds;
  // The clock counts in hundredths, so milliseconds left over are carried to the next call: two
  // sleeps of 15 ms move it by 1 and then 2 hundredths, 30 ms in all.
  sleepCarryMs_ = static_cast<int>(ms % 10);
  AdvanceClock(now_, ms / 10);
}

std::optional<std::string> MemoryDos::GetEnv(std::string_view name) {
  auto it = env_.find(std::string(name));
  if (it == env_.end()) return std::nullopt;
  return it->second;
}

ProgramOutcome MemoryDos::RunProgram(const std::vector<std::string>& argv,
                                     const std::vector<std::pair<std::string, std::string>>& env) {
  programs_.push_back(argv);
  std::string line = "run";
  for (const std::string& arg : argv) line += " " + arg;
  log_.push_back(std::move(line));
  // The handler plays the program and gets this object, so it can change files as a child would;
  // false from it means no such program. Without a handler every run counts as done.
  if (handler_ && !handler_(*this, argv, env)) return ProgramOutcome::kNotFound;
  return ProgramOutcome::kRan;
}

void MemoryDos::TakeDescriptor(const std::string& host) const {
  constexpr int64_t kStandardStreams = 3;
  // Only checks: the count rises when the MemoryFile or HeldLock is made. With a limit of 5 two
  // can be open at once, and the third is refused because 3 + 2 reaches it.
  if (kStandardStreams + static_cast<int64_t>(open_.size() + locks_.size()) >= openLimit_)
    throw DosError(DosCode::kPathFileAccessError, "open", host);
}

std::optional<bool> MemoryDos::LockHeld(std::string_view path) {
  bool exists = false;
  const std::string host = ResolveHost(path, &exists);
  if (!exists) return std::nullopt;
  return locks_.count(host) != 0;
}

std::unique_ptr<DosLock> MemoryDos::Lock(std::string_view path, int /*waitSeconds*/) {
  bool exists = false;
  std::string host = ResolveHost(path, &exists);
  log_.push_back("lock " + host);
  TakeDescriptor(host);
  if (!exists) {
    files_[host] = std::make_shared<std::string>();
    times_[host] = now_;
  }
  // A lock that is already held gives nullptr at once; the wait time is not used here.
  if (!locks_.insert(host).second) return nullptr;
  return std::make_unique<HeldLock>(*this, host);
}

std::optional<std::string> MemoryDos::FindProgram(std::string_view name) {
  ProgramHost host;
  host.resolve = [this](std::string_view dosPath) -> std::optional<std::string> {
    bool exists = false;
    std::string hostPath = ResolveHost(dosPath, &exists);
    if (!exists) return std::nullopt;
    return hostPath;
  };
  host.list = [this](const std::string& hostDir) { return ListDir(hostDir); };
  host.runnable = [this](const std::string& hostPath) {
    // The search may hand over paths relative to the current directory, as for an empty PATH
    // element, while files_ is keyed by absolute ones.
    const std::string file = Absolute(hostPath);
    return files_.count(file) != 0 && !notExecutable_.count(file);
  };
  return FindProgramFile(name, GetEnv("PATH"), host);
}

void MemoryDos::SetExecutable(const std::string& hostPath, bool executable) {
  if (executable) {
    notExecutable_.erase(Absolute(hostPath));
  } else {
    // The exceptions are what is stored, so a file is runnable until a test says otherwise.
    notExecutable_.insert(Absolute(hostPath));
  }
}

void MemoryDos::ShowProgress(std::string_view text) {
  if (errorTty_) progress_.emplace_back(text);
}

}  // namespace kelp
