// OverlayDos: the held files, their lookups and what they came to.
#include "platform/overlay_dos.h"

#include <algorithm>
#include <cstring>

namespace kelp {

// A file of the view: the bytes of `base` underneath (its first baseSize
// bytes still show), the extents written over them, and a size.
struct OverlayDos::Content {
  // A path to open underneath, not bytes; empty for a file made in the view.
  std::optional<std::string> base;
  // Truncate lowers this and nothing raises it again, so base bytes once cut off cannot reappear
  // when the file grows.
  int64_t baseSize = 0;
  // May exceed baseSize; a part that neither an extent nor the base covers reads as zeros.
  int64_t size = 0;
  std::map<int64_t, std::string> extents;  // offset from 0 -> bytes; apart, in order
  std::string origin;  // where it was at the start, or made
  bool created = false;
  bool modified = false;
  // Stays set even if the file later grows back to its old size.
  bool truncated = false;
  LocalTime changed;

  // Reads [at, at + n) within the size; `fromBase` reads the base.
  template <typename FromBase>
  void Read(int64_t at, char* out, int64_t n, FromBase&& fromBase) const {
    // With a base of 10 bytes, an extent of 3 bytes at 4 and a size of 15, Read(0, 15) takes 0-4
    // from the base, 4-7 from the extent, 7-10 from the base, and fills 10-15 with zeros.
    const int64_t end = at + n;
    auto it = extents.upper_bound(at);
    // upper_bound gives the first extent that starts after `at`; the one before it matters only if
    // it reaches beyond `at`.
    if (it != extents.begin()) {
      auto p = std::prev(it);
      if (p->first + static_cast<int64_t>(p->second.size()) > at) it = p;
    }
    while (at < end) {
      if (it != extents.end() && it->first <= at) {
        const int64_t stop = std::min(end, it->first + static_cast<int64_t>(it->second.size()));
        std::memcpy(out, it->second.data() + (at - it->first), static_cast<size_t>(stop - at));
        out += stop - at;
        at = stop;
        ++it;
        continue;
      }
      const int64_t next = it == extents.end() ? end : std::min(end, it->first);
      // Up to the next extent, the base serves what lies below baseSize and zeros fill the rest.
      const int64_t fromBaseEnd = std::min(next, baseSize);
      if (at < fromBaseEnd) {
        fromBase(at, out, fromBaseEnd - at);
        out += fromBaseEnd - at;
        at = fromBaseEnd;
      }
      if (at < next) {
        std::memset(out, 0, static_cast<size_t>(next - at));
        out += next - at;
        at = next;
      }
    }
  }

  // Keeps the extents apart by folding those the new bytes overlap or touch into one. With "abc"
  // at 0 and "xy" at 5, writing "12" at 3 leaves a single extent, "abc12xy" at 0.
  void Write(int64_t at, std::string_view bytes) {
    // An empty write must not add an empty extent or raise the size.
    if (bytes.empty()) return;
    const int64_t end = at + static_cast<int64_t>(bytes.size());
    auto first = extents.upper_bound(at);
    if (first != extents.begin()) {
      auto p = std::prev(first);
      // The test is >=, not >, so an extent ending exactly at `at` is joined too; this is what
      // makes a run of appends one extent.
      if (p->first + static_cast<int64_t>(p->second.size()) >= at) first = p;
    }
    auto last = first;
    int64_t start = at, stop = end;
    for (; last != extents.end() && last->first <= end; ++last) {
      start = std::min(start, last->first);
      stop = std::max(stop, last->first + static_cast<int64_t>(last->second.size()));
    }
    std::string merged;
    if (first != last && first->first == start) merged = std::move(first->second);  // appends grow in place
    const size_t kept = merged.size();
    merged.resize(static_cast<size_t>(stop - start));
    for (auto e = first; e != last; ++e) {
      // The first extent's bytes were moved into `merged` and already stand at its front; its own
      // string no longer holds them.
      if (e == first && kept) continue;
      std::memcpy(merged.data() + (e->first - start), e->second.data(), e->second.size());
    }
    // Copied last, so the new bytes win over the old ones they overlap.
    std::memcpy(merged.data() + (at - start), bytes.data(), bytes.size());
    extents.erase(first, last);
    extents.emplace(start, std::move(merged));
    size = std::max(size, end);
  }

  void Truncate(int64_t to) {
    if (to < size) {
      truncated = true;
      // Extents starting at or after the cut go whole; only the last one left can still reach over
      // it, and it keeps at least one byte.
      extents.erase(extents.lower_bound(to), extents.end());
      if (!extents.empty()) {
        auto last = std::prev(extents.end());
        if (last->first + static_cast<int64_t>(last->second.size()) > to)
          last->second.resize(static_cast<size_t>(to - last->first));
      }
      baseSize = std::min(baseSize, to);
    }
    // Growing only raises the size: with no extent and no base bytes there, the added part reads
    // as zeros.
    size = to;
  }
};

namespace {

// "/a/b" gives "/a", "/a" gives "/", and a bare "a" gives "", which callers turn into "." before
// looking up a directory view.
std::string ParentOf(const std::string& host) {
  const size_t slash = host.rfind('/');
  if (slash == std::string::npos) return "";
  return slash == 0 ? "/" : host.substr(0, slash);
}

std::string NameOf(const std::string& host) {
  const size_t slash = host.rfind('/');
  return slash == std::string::npos ? host : host.substr(slash + 1);
}

// One spelling for each place: "." and ".." taken out as the host would
// take them, so that two DOS paths to one file hold one file.
std::string Normal(const std::string& host) {
  const bool absolute = !host.empty() && host[0] == '/';
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= host.size()) {
    size_t end = host.find('/', i);
    if (end == std::string::npos) end = host.size();
    std::string part = host.substr(i, end - i);
    i = end + 1;
    if (part.empty() || part == ".") continue;
    // A ".." cancels the part before it. With nothing to cancel it is dropped from an absolute
    // path, so "/../x" is "/x", but kept in a relative one, where "../x" means another place than
    // "x".
    if (part == ".." && !parts.empty() && parts.back() != "..") {
      parts.pop_back();
    } else if (part != ".." || !absolute) {
      parts.push_back(std::move(part));
    }
  }
  std::string out = absolute ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '/';
    out += parts[k];
  }
  // A relative path that cancels out, such as "a/..", becomes ".", the key under which the current
  // directory is listed.
  return out.empty() ? "." : out;
}

// What the Dos underneath is asked for a host directory.
// "/" alone has no parts to name: "/." names it.
std::string AsDosDir(const std::string& dir) {
  if (dir.empty()) return ".";
  return dir.back() == '/' ? dir + "." : dir;
}

// Direct entries only: the prefix scans over nodes_ also meet files in deeper directories. The
// second test is for bare names, whose parent is "" and not ".".
bool InDir(const std::string& host, const std::string& dir) {
  if (ParentOf(host) == dir) return true;
  return dir == "." && host.find('/') == std::string::npos;
}

}  // namespace

class OverlayDos::OverlayFile : public File {
 public:
  // The file underneath is opened now, as the host opens it: one it may
  // not read fails here, and later deletes and renames underneath leave
  // this one its bytes.
  OverlayFile(OverlayDos& dos, std::shared_ptr<Content> c, std::string host, bool readOnly)
      : dos_(dos), c_(std::move(c)), host_(std::move(host)), readOnly_(readOnly) {
    if (c_->base) base_ = dos_.inner_.Open(*c_->base, OpenMode::kReadExisting);
    // Counted only after the open has succeeded: a constructor that throws gets no destructor call
    // to count it down again.
    ++dos_.open_;
  }
  ~OverlayFile() override { --dos_.open_; }
  OverlayFile(const OverlayFile&) = delete;
  OverlayFile& operator=(const OverlayFile&) = delete;

  size_t ReadAt(int64_t pos, void* buf, size_t n) override {
    // File positions count from 1, Content offsets from 0.
    const int64_t at = pos - 1;
    // A position below 1 or past the end reads nothing here and does not throw; ReadScatter
    // refuses the former itself.
    if (at < 0 || at >= c_->size) return 0;
    const int64_t got = std::min(static_cast<int64_t>(n), c_->size - at);
    c_->Read(at, static_cast<char*>(buf), got, [&](int64_t from, char* out, int64_t k) { FromBase(from, out, k); });
    return static_cast<size_t>(got);
  }
  void WriteAt(int64_t pos, const void* buf, size_t n) override {
    Writable(pos);
    c_->Write(pos - 1, std::string_view(static_cast<const char*>(buf), n));
    Changed();
  }
  size_t ReadScatter(int64_t pos, const std::vector<std::pair<char*, size_t>>& pieces) override {
    if (pos < 1) throw DosError(DosCode::kBadRecordNumber, "read", host_);
    size_t done = 0;
    for (const auto& [p, n] : pieces) {
      const size_t got = ReadAt(pos + static_cast<int64_t>(done), p, n);
      done += got;
      // A short piece means the end was reached, so the later buffers are left untouched.
      if (got < n) break;
    }
    return done;
  }
  void WriteGather(int64_t pos, const std::vector<std::string_view>& pieces) override {
    Writable(pos);
    for (std::string_view p : pieces) {
      // Each piece touches the end of the one before, so Content::Write joins them into one
      // extent.
      c_->Write(pos - 1, p);
      pos += static_cast<int64_t>(p.size());
    }
    Changed();
  }
  int64_t Size() override { return c_->size; }
  void Truncate(int64_t size) override {
    if (size < 0) throw DosError(DosCode::kIllegalFunctionCall, "truncate", host_);
    if (readOnly_) throw DosError(DosCode::kPermissionDenied, "truncate", host_);
    c_->Truncate(size);
    Changed();
  }

 private:
  // The host's checks, in its order.
  void Writable(int64_t pos) const {
    if (pos < 1) throw DosError(DosCode::kBadRecordNumber, "write", host_);
    if (readOnly_) throw DosError(DosCode::kPermissionDenied, "write", host_);
  }
  // Runs after the bytes are in place. It puts the name in touched_, which Changes goes through,
  // and sets the time FileTime then reports in place of the base's.
  void Changed() {
    c_->modified = true;
    c_->changed = dos_.inner_.Now();
    dos_.touched_.insert(host_);
  }
  // Content::Read asks only for ranges below baseSize, so base_ is set whenever this is called.
  void FromBase(int64_t at, char* out, int64_t n) {
    const size_t got = base_->ReadAt(at + 1, out, static_cast<size_t>(n));
    // The file underneath shrank since: the view keeps its size.
    if (static_cast<int64_t>(got) < n) std::memset(out + got, 0, static_cast<size_t>(n) - got);
  }

  OverlayDos& dos_;
  // Shared with nodes_, so a file deleted or renamed in the view stays readable and writable
  // through this handle.
  std::shared_ptr<Content> c_;
  // The name at opening; a later Rename does not change it.
  std::string host_;
  bool readOnly_;
  std::unique_ptr<File> base_;
};

class OverlayDos::HeldLock : public DosLock {
 public:
  HeldLock(OverlayDos& dos, std::string host, std::unique_ptr<DosLock> real)
      : dos_(dos), host_(std::move(host)), real_(std::move(real)) {
    ++dos_.locks_;
    ++dos_.heldLocks_[host_];
  }
  // The count is erased at zero because Lock and LockHeld take the mere presence of a key to mean
  // the lock is held.
  ~HeldLock() override {
    --dos_.locks_;
    if (--dos_.heldLocks_[host_] == 0) dos_.heldLocks_.erase(host_);
  }

 private:
  OverlayDos& dos_;
  std::string host_;
  // Null when the lock file exists only in the view; otherwise destroying it gives up the lock
  // underneath.
  std::unique_ptr<DosLock> real_;
};

OverlayDos::OverlayDos(Dos& inner) : inner_(inner) {}
OverlayDos::~OverlayDos() = default;

// Directory lookups go through View, so deleted names are gone and held files are found. The
// result is normalised because nodes_, hidden_ and touched_ are keyed by that one spelling.
ResolvedPath OverlayDos::Resolve(std::string_view path) {
  ResolvedPath r = ResolveDosPath(
      path, [this](std::string_view name) { return inner_.GetEnv(name); },
      [this](const std::string& dir) -> const DosDirectory* {
        DirView* v = View(Normal(dir));
        return v ? &v->view : nullptr;
      });
  r.hostPath = Normal(r.hostPath);
  return r;
}

OverlayDos::DirView* OverlayDos::View(const std::string& dir) {
  auto it = dirs_.find(dir);
  // May be null: Relist also remembers that a path is no directory, until dirs_ is cleared.
  if (it != dirs_.end()) return it->second.get();
  return Relist(dir);
}

// Builds two lists: `inner` has the names underneath exactly as listed, while `view` leaves out
// the hidden ones and adds the held files. InnerHas needs the first, path resolution the second.
OverlayDos::DirView* OverlayDos::Relist(const std::string& dir) {
  std::optional<std::vector<std::string>> names = inner_.ListNames(AsDosDir(dir));
  std::unique_ptr<DirView>& slot = dirs_[dir];
  if (!names) {
    slot.reset();
    return nullptr;
  }
  auto v = std::make_unique<DirView>();
  v->inner.insert(names->begin(), names->end());
  for (const std::string& name : *names)
    if (!hidden_.count(JoinHost(dir == "." ? "" : dir, name))) v->view.Add(name);
  const std::string prefix = dir == "." ? "" : JoinHost(dir, "");
  // nodes_ is sorted, so the paths sharing the prefix stand together and the scan can stop at the
  // first without it.
  for (auto n = nodes_.lower_bound(prefix); n != nodes_.end() && n->first.rfind(prefix, 0) == 0; ++n)
    if (InDir(n->first, dir)) v->view.Add(NameOf(n->first));
  slot = std::move(v);
  return slot.get();
}

// Answers from the cached listing, deleted names included, so it is as fresh as the last time
// dirs_ was cleared.
bool OverlayDos::InnerHas(const std::string& host) {
  DirView* v = View(ParentOf(host).empty() ? "." : ParentOf(host));
  return v && v->inner.count(NameOf(host)) != 0;
}

// Takes a file from underneath into nodes_ at first use, recording its path and size but no bytes.
// It does not add to touched_, so merely looking at a file makes it no change. Null means there is
// no such file, or the name is not a file's.
std::shared_ptr<OverlayDos::Content> OverlayDos::FileAt(const std::string& host) {
  auto it = nodes_.find(host);
  if (it != nodes_.end()) return it->second;
  // Underneath by its exact spelling only: another may answer the name.
  if (hidden_.count(host) || !InnerHas(host)) return nullptr;
  const std::optional<int64_t> size = inner_.FileSize(host);
  if (!size) return nullptr;
  auto c = std::make_shared<Content>();
  c->base = host;
  c->baseSize = c->size = *size;
  c->origin = host;
  nodes_[host] = c;
  return c;
}

// Puts content under a name, replacing what was there. A directory already listed is updated in
// place; one not yet listed picks the name up from nodes_ in Relist.
void OverlayDos::Place(const std::string& host, std::shared_ptr<Content> c) {
  nodes_[host] = std::move(c);
  touched_.insert(host);
  auto it = dirs_.find(ParentOf(host).empty() ? "." : ParentOf(host));
  if (it != dirs_.end() && it->second) it->second->view.Add(NameOf(host));
}

// Takes a name out of the view and leaves the disk alone. Open handles keep their Content through
// their own shared pointer.
void OverlayDos::Remove(const std::string& host) {
  nodes_.erase(host);
  touched_.insert(host);
  // Only a name present underneath needs hiding; without it, the next Relist would bring the file
  // back.
  if (InnerHas(host)) hidden_.insert(host);
  // Looked up after InnerHas, which may just have listed the directory with this name still in it.
  auto it = dirs_.find(ParentOf(host).empty() ? "." : ParentOf(host));
  if (it != dirs_.end() && it->second) it->second->view.Remove(NameOf(host));
}

void OverlayDos::TakeDescriptor(const std::string& host, const char* site) const {
  constexpr int64_t kStandardStreams = 3;
  // Files and locks of the view count against the host's limit along with three standard streams:
  // a limit of 5 allows two, and the third attempt throws.
  if (kStandardStreams + open_ + locks_ >= inner_.OpenFileLimit())
    throw DosError(DosCode::kPathFileAccessError, site, host);
}

bool OverlayDos::DirWritable(const std::string& host) {
  // Only a definite "no" refuses; when the Dos underneath gives no answer, the directory counts as
  // writable.
  return inner_.WriteAccess(AsDosDir(ParentOf(host))) != std::optional<bool>(false);
}

void OverlayDos::Between(int& steps) {
  // Skips the first step and calls back before each later one, so three steps give two calls.
  if (steps++ > 0 && between_) between_();
}

// Makes `path` show the bytes of `source` without copying them.
void OverlayDos::Present(std::string_view path, std::string_view source) {
  const ResolvedPath from = Resolve(source);
  const std::optional<int64_t> size = from.exists ? inner_.FileSize(from.hostPath) : std::nullopt;
  if (!size) throw DosError(DosCode::kFileNotFound, "open", from.hostPath);
  const ResolvedPath to = Resolve(path);
  auto c = std::make_shared<Content>();
  c->base = from.hostPath;
  c->baseSize = c->size = *size;
  // The origin is the target, not the source, so Changes does not report the file as renamed.
  c->origin = to.hostPath;
  Place(to.hostPath, std::move(c));
  hidden_.erase(to.hostPath);
  // Changes compares against this source and size as the file's start, even if another file stands
  // under the name underneath.
  presented_[to.hostPath] = {from.hostPath, *size};
}

std::unique_ptr<File> OverlayDos::Open(std::string_view path, OpenMode mode) {
  // Looked up afresh, as the host does: a spelling made since the listing
  // was read is there too.
  if (mode == OpenMode::kCreateNew) dirs_.clear();
  // The host names a failure of a new file's creation "create".
  const char* site = mode == OpenMode::kCreateNew ? "create" : "open";
  const ResolvedPath r = Resolve(path);
  const std::string& host = r.hostPath;
  if (r.exists) {
    if (mode == OpenMode::kCreateNew) throw DosError(DosCode::kAccessDenied, site, host);
    std::shared_ptr<Content> c = FileAt(host);
    // The name exists but is not a file that can be held, for instance a directory.
    if (!c) throw DosError(DosCode::kPathFileAccessError, site, host);
    TakeDescriptor(host, site);
    // A file the process may only read opens for reading, as on the host,
    // and refuses changes.
    const bool readOnly = mode == OpenMode::kReadExisting ||
                          (c->base && inner_.WriteAccess(*c->base) == std::optional<bool>(false));
    return std::make_unique<OverlayFile>(*this, std::move(c), host, readOnly);
  }
  // kReadExisting needs the file to be there; the other modes go on to create it.
  if (mode == OpenMode::kReadExisting) throw DosError(DosCode::kFileNotFound, site, host);
  TakeDescriptor(host, site);  // before a missing file is created, as on the host
  if (!DirWritable(host)) throw DosError(DosCode::kPermissionDenied, site, host);
  auto c = std::make_shared<Content>();
  c->origin = host;
  c->created = c->modified = true;
  c->changed = inner_.Now();
  // Copied here and moved on the next line: the map and the open handle must share one Content, or
  // writes would not show in the view.
  Place(host, c);
  return std::make_unique<OverlayFile>(*this, std::move(c), host, false);
}

std::optional<int64_t> OverlayDos::FileSize(std::string_view path) {
  const ResolvedPath r = Resolve(path);
  if (!r.exists) return std::nullopt;
  auto it = nodes_.find(r.hostPath);
  // The held size counts writes and truncations that the file underneath has not seen.
  if (it != nodes_.end()) return it->second->size;
  return inner_.FileSize(r.hostPath);
}

void OverlayDos::Delete(std::string_view path) {
  const ResolvedPath r = Resolve(path);
  if (!r.exists || !FileAt(r.hostPath)) throw DosError(DosCode::kFileNotFound, "delete", r.hostPath);
  if (!DirWritable(r.hostPath)) throw DosError(DosCode::kPermissionDenied, "delete", r.hostPath);
  Remove(r.hostPath);
}

// The target gets its lower-case name, and files under other spellings of it make way as
// PlanRename decides. Everything is looked up before the first step, so a missing source or a
// directory in the way throws with nothing changed.
void OverlayDos::Rename(std::string_view from, std::string_view to) {
  const ResolvedPath source = Resolve(from);
  if (!source.exists || !FileAt(source.hostPath)) throw DosError(DosCode::kFileNotFound, "rename", source.hostPath);
  const ResolvedPath target = Resolve(to);
  const std::string dir = ParentOf(target.hostPath);
  const std::string lower = LowerAscii(NameOf(target.hostPath));
  DirView* v = View(dir.empty() ? "." : dir);
  std::vector<std::string> others;
  if (v) {
    for (const std::string& e : v->view.Spellings(lower)) {
      const std::string host = JoinHost(dir, e);
      // When only the case changes, the source is itself a spelling of the target and must not be
      // removed as a rival.
      if (host == source.hostPath) continue;
      if (!FileAt(host)) throw DosError(DosCode::kPathFileAccessError, "rename", host);
      others.push_back(e);
    }
  }
  const std::string lowerHost = JoinHost(dir, lower);
  const RenameSteps steps = PlanRename(others, lower, source.hostPath == lowerHost);
  // Each step fails as the host's would: where the directories it changes
  // may only be read.
  const bool targetDirWritable = DirWritable(lowerHost);
  const auto writable = [&](const std::string& host, bool sourceToo) {
    if (!targetDirWritable || (sourceToo && !DirWritable(source.hostPath)))
      throw DosError(DosCode::kPermissionDenied, "rename", host);
  };
  // One counter runs through all three blocks, so the watcher is called between steps whichever of
  // them occur.
  int done = 0;
  for (const std::string& e : steps.remove) {
    Between(done);
    writable(JoinHost(dir, e), false);
    Remove(JoinHost(dir, e));
  }
  if (steps.recase) {
    Between(done);
    const std::string old = JoinHost(dir, *steps.recase);
    writable(old, false);
    // Fetched before Remove, after which the old name no longer leads to the content.
    std::shared_ptr<Content> kept = FileAt(old);
    Remove(old);
    Place(lowerHost, std::move(kept));
  }
  if (steps.moveSource) {
    Between(done);
    // Moving changes two directories, so the source's must be writable as well.
    writable(source.hostPath, true);
    std::shared_ptr<Content> moved = FileAt(source.hostPath);
    Remove(source.hostPath);
    Place(lowerHost, std::move(moved));
    // A second name keeps saying whose it is under its new name.
    if (auto l = linked_.find(source.hostPath); l != linked_.end()) {
      // Copied out first, since the erase invalidates `l`.
      auto link = l->second;
      linked_.erase(l);
      linked_[lowerHost] = std::move(link);
    }
  }
}

// Both names get the same Content, so a write through either shows under both, and deleting one
// leaves the other whole.
bool OverlayDos::Link(std::string_view from, std::string_view to) {
  const ResolvedPath source = Resolve(from);
  std::shared_ptr<Content> c = source.exists ? FileAt(source.hostPath) : nullptr;
  if (!c) throw DosError(DosCode::kFileNotFound, "link", source.hostPath);
  dirs_.clear();  // the target must be new under any spelling made since
  const ResolvedPath target = Resolve(to);
  if (target.exists) throw DosError(DosCode::kAccessDenied, "link", target.hostPath);
  if (inner_.WriteAccess(AsDosDir(ParentOf(target.hostPath))) == std::optional<bool>(false))
    throw DosError(DosCode::kPermissionDenied, "link", target.hostPath);
  // The content is kept beside the source path so that Changes can tell whether the name still
  // holds the linked file or has since been given another.
  linked_[target.hostPath] = {source.hostPath, c};
  Place(target.hostPath, std::move(c));
  return true;
}

bool OverlayDos::SameFile(std::string_view a, std::string_view b) {
  const ResolvedPath x = Resolve(a), y = Resolve(b);
  if (!x.exists || !y.exists) return false;
  const std::shared_ptr<Content> cx = FileAt(x.hostPath), cy = FileAt(y.hostPath);
  if (!cx || !cy) return false;
  // Names joined by Link share one Content; this also covers files made in the view, which have no
  // base to compare.
  if (cx == cy) return true;
  // Two held files are one file underneath only when both stand on it.
  if (!cx->base || !cy->base) return false;
  return inner_.SameFile(*cx->base, *cy->base);
}

std::optional<std::vector<std::string>> OverlayDos::ListNames(std::string_view dir) {
  // Another program may have changed any directory since: read them again.
  dirs_.clear();
  const ResolvedPath r = Resolve(dir);
  // A path in nodes_ is a held file, not a directory.
  if (!r.exists || nodes_.count(r.hostPath)) return std::nullopt;
  // As it is now underneath, with the held changes over it.
  DirView* v = View(r.hostPath);
  if (!v) return std::nullopt;
  // The set gives sorted names and drops repeats: a held file that also exists underneath comes
  // from both loops.
  std::set<std::string> names;
  for (const std::string& name : v->inner)
    if (!hidden_.count(JoinHost(r.hostPath == "." ? "" : r.hostPath, name))) names.insert(name);
  const std::string prefix = r.hostPath == "." ? "" : JoinHost(r.hostPath, "");
  for (auto n = nodes_.lower_bound(prefix); n != nodes_.end() && n->first.rfind(prefix, 0) == 0; ++n)
    if (InDir(n->first, r.hostPath)) names.insert(NameOf(n->first));
  return std::vector<std::string>(names.begin(), names.end());
}

std::optional<LocalTime> OverlayDos::FileTime(std::string_view path) {
  const ResolvedPath r = Resolve(path);
  if (!r.exists) return std::nullopt;
  auto it = nodes_.find(r.hostPath);
  if (it == nodes_.end()) return inner_.FileTime(r.hostPath);
  const Content& c = *it->second;
  if (c.modified || !c.base) return c.changed;
  // Asked by the base's path, so a file renamed but not written keeps its time.
  return inner_.FileTime(*c.base);
}

std::optional<bool> OverlayDos::WriteAccess(std::string_view path) {
  const ResolvedPath r = Resolve(path);
  if (!r.exists) return std::nullopt;
  auto it = nodes_.find(r.hostPath);
  if (it == nodes_.end()) return inner_.WriteAccess(r.hostPath);
  const Content& c = *it->second;
  // A file made in the view has no permissions of its own, so its directory answers for it.
  return inner_.WriteAccess(c.base ? *c.base : AsDosDir(ParentOf(r.hostPath)));
}

std::string OverlayDos::HostPathOf(std::string_view path) {
  return DescribeHostPath(
      path, [this](std::string_view name) { return inner_.GetEnv(name); },
      [this](const std::string& dir) -> const DosDirectory* {
        DirView* v = View(Normal(dir));
        return v ? &v->view : nullptr;
      });
}

std::unique_ptr<DosLock> OverlayDos::Lock(std::string_view path, int waitSeconds) {
  // Whether the lock file is there is asked of the disk now.
  dirs_.clear();
  const ResolvedPath r = Resolve(path);
  TakeDescriptor(r.hostPath, "lock");
  // A lock file that really exists is locked underneath, so that other programs' locks count. One
  // known only to the view is guarded by heldLocks_ alone.
  if (r.exists && !hidden_.count(r.hostPath) && InnerHas(r.hostPath)) {
    std::unique_ptr<DosLock> real = inner_.Lock(r.hostPath, waitSeconds);
    if (!real) return nullptr;
    return std::make_unique<HeldLock>(*this, r.hostPath, std::move(real));
  }
  // Returns at once, without using waitSeconds, when this view already holds the lock.
  if (heldLocks_.count(r.hostPath)) return nullptr;
  if (!r.exists) {
    // Lock creates its file: the run would leave an empty one.
    auto c = std::make_shared<Content>();
    c->origin = r.hostPath;
    c->created = c->modified = true;
    c->changed = inner_.Now();
    Place(r.hostPath, std::move(c));
  }
  return std::make_unique<HeldLock>(*this, r.hostPath, nullptr);
}

std::optional<bool> OverlayDos::LockHeld(std::string_view path) {
  const ResolvedPath r = Resolve(path);
  if (!r.exists) return std::nullopt;
  if (heldLocks_.count(r.hostPath)) return true;
  // A file that exists only in the view cannot be locked by another program, and heldLocks_ has
  // just ruled out this one.
  if (nodes_.count(r.hostPath) && !InnerHas(r.hostPath)) return false;
  return inner_.LockHeld(r.hostPath);
}

// Starts nothing: a program that can be found is recorded with its arguments and environment and
// reported as run, so the caller carries on.
ProgramOutcome OverlayDos::RunProgram(const std::vector<std::string>& argv,
                                      const std::vector<std::pair<std::string, std::string>>& env) {
  inner_.Flush();
  if (argv.empty() || !inner_.FindProgram(argv[0])) return ProgramOutcome::kNotFound;
  programs_.push_back({argv, env});
  return ProgramOutcome::kRan;
}

// Counts written extents only; bytes still read from a base are not held in memory.
int64_t OverlayDos::HeldBytes() const {
  int64_t n = 0;
  for (const auto& [path, c] : nodes_)
    for (const auto& [at, bytes] : c->extents) n += static_cast<int64_t>(bytes.size());
  return n;
}

// Compares each touched or presented name at the start with what it holds now. A missing `before`
// means the file is new, a missing `after` that it is gone. Differing runs cover only the length
// both have in common; growth or shrinkage shows in the two sizes.
std::vector<OverlayDos::FileChange> OverlayDos::Changes() {
  std::set<std::string> paths = touched_;
  for (const auto& [path, source] : presented_) paths.insert(path);
  std::vector<FileChange> out;
  for (const std::string& path : paths) {
    // The file at the start: one presented there, or the one underneath.
    std::optional<std::string> startBase;
    std::optional<int64_t> startSize;
    // A presented file takes precedence over one underneath of the same name.
    if (auto p = presented_.find(path); p != presented_.end()) {
      startBase = p->second.first;
      startSize = p->second.second;
    } else if (InnerHas(path)) {
      startSize = inner_.FileSize(path);
      if (startSize) startBase = path;
    }
    auto it = nodes_.find(path);
    const Content* now = it == nodes_.end() ? nullptr : it->second.get();
    FileChange ch;
    ch.path = path;
    ch.before = startSize;
    if (now) {
      ch.after = now->size;
      ch.created = now->created;
      ch.truncated = now->truncated;
      if (auto l = linked_.find(path); l != linked_.end() && l->second.second.get() == now) {
        ch.linkedFrom = l->second.first;
      } else if (!now->origin.empty() && now->origin != path) {
        ch.renamedFrom = now->origin;
      }
    }
    // Made and deleted again within the run: there is nothing to report.
    if (!ch.before && !ch.after) continue;
    const bool sameFile = now && startBase && now->base == startBase && now->origin == path;
    if (ch.before && ch.after) {
      // Only the extents written, and what a truncation cut, can differ
      // from a file's own start; another file may differ anywhere.
      const int64_t both = std::min(*ch.before, *ch.after);
      std::vector<std::pair<int64_t, int64_t>> look;
      if (sameFile) {
        for (const auto& [at, bytes] : now->extents)
          if (at < both) look.emplace_back(at, std::min(both, at + static_cast<int64_t>(bytes.size())));
        // Covers a cut that was grown over: a file of 100 bytes truncated to 40 and extended to
        // 100 now reads zeros from 40 on, though no extent records it.
        if (now->baseSize < both) look.emplace_back(now->baseSize, both);
        std::sort(look.begin(), look.end());
      } else {
        look.emplace_back(0, both);
      }
      std::unique_ptr<File> startFile = inner_.Open(*startBase, OpenMode::kReadExisting);
      std::unique_ptr<File> baseFile;
      constexpr int64_t kChunk = 1 << 16;
      std::string a(kChunk, '\0'), b(kChunk, '\0');
      // The run being built, as 0-based offsets with runEnd exclusive. It lives outside the loops
      // so that a run crossing a chunk or range border stays whole.
      int64_t runAt = -1, runEnd = -1;
      int64_t covered = 0;
      for (auto [from, to] : look) {
        // Ranges may overlap, as an extent beyond a cut does; starting at `covered` keeps a byte
        // from being compared twice.
        from = std::max(from, covered);
        for (int64_t at = from; at < to; at += kChunk) {
          const int64_t n = std::min(kChunk, to - at);
          const size_t got = startFile->ReadAt(at + 1, a.data(), static_cast<size_t>(n));
          if (static_cast<int64_t>(got) < n) std::memset(a.data() + got, 0, static_cast<size_t>(n) - got);
          now->Read(at, b.data(), n, [&](int64_t f, char* o, int64_t k) {
            // Opened at the first need and then kept; ranges made of extents or zeros alone do not
            // open it.
            if (!baseFile) baseFile = inner_.Open(*now->base, OpenMode::kReadExisting);
            const size_t g = baseFile->ReadAt(f + 1, o, static_cast<size_t>(k));
            if (static_cast<int64_t>(g) < k) std::memset(o + g, 0, static_cast<size_t>(k) - g);
          });
          for (int64_t k = 0; k < n; ++k) {
            if (a[static_cast<size_t>(k)] == b[static_cast<size_t>(k)]) continue;
            if (runEnd == at + k) {
              ++runEnd;
            } else {
              // Positions are reported from 1: offsets 4 to 6 differing give runAt 4 and runEnd 7,
              // hence {5, 3}.
              if (runAt >= 0) ch.differs.emplace_back(runAt + 1, runEnd - runAt);
              runAt = at + k;
              runEnd = runAt + 1;
            }
          }
        }
        covered = std::max(covered, to);
      }
      // The last run has no later difference to close it, so it is added here.
      if (runAt >= 0) ch.differs.emplace_back(runAt + 1, runEnd - runAt);
      // The same bytes under the name: nothing there changes.
      if (ch.differs.empty() && *ch.before == *ch.after) continue;
    }
    out.push_back(std::move(ch));
  }
  return out;
}

}  // namespace kelp
