// The POSIX host's paths: DOS paths resolved against the host tree, with the
// directory listings that a run has read kept for its later lookups.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "platform/posix/host.h"

namespace kelp::posix {

[[noreturn]] void ThrowErrno(int err, const char* site, const std::string& path) {
  throw DosError(DosCodeFromErrno(err), site, path);
}

std::optional<std::string> HostEnv(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

std::string HostDirName(const std::string& dir) { return dir.empty() ? std::string(".") : dir; }

std::optional<struct stat> StatHostDir(const std::string& hostDir) {
  struct stat st;
  if (::stat(HostDirName(hostDir).c_str(), &st) != 0) {
    int err = errno;
    if (err == EACCES) ThrowErrno(err, "path", hostDir);
    return std::nullopt;
  }
  if (!S_ISDIR(st.st_mode)) return std::nullopt;
  return st;
}

namespace {

// Calls `each` with the name of every entry of an existing directory;
// false when it is no directory.
template <typename Each>
bool ReadHostDir(const std::string& hostDir, Each each) {
  const std::string dir = HostDirName(hostDir);
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    int err = errno;
    if (err == ENOENT || err == ENOTDIR) return false;
    ThrowErrno(err, "path", hostDir);
  }
  while (const dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    each(name);
  }
  ::closedir(d);
  return true;
}

}  // namespace

std::optional<std::vector<std::string>> ListHostDir(const std::string& hostDir) {
  if (!StatHostDir(hostDir)) return std::nullopt;
  // The names are taken into one text first, so that the list is made at
  // its size: grown a step at a time, a list of a directory of tens of
  // thousands of names held twice its size while it grew.
  std::string all;
  size_t count = 0;
  if (!ReadHostDir(hostDir, [&](std::string_view name) {
        all.append(name);
        all.push_back('\0');
        ++count;
      }))
    return std::nullopt;
  std::vector<std::string> names;
  names.reserve(count);
  for (size_t at = 0; at < all.size();) {
    const size_t end = all.find('\0', at);
    names.emplace_back(all, at, end - at);
    at = end + 1;
  }
  std::string().swap(all);
  std::sort(names.begin(), names.end());
  return names;
}

std::string ParentOf(const std::string& hostPath) {
  size_t slash = hostPath.rfind('/');
  if (slash == std::string::npos) return "";
  if (slash == 0) return "/";
  return hostPath.substr(0, slash);
}

std::string BaseName(const std::string& hostPath) { return hostPath.substr(hostPath.rfind('/') + 1); }

ResolvedPath HostPaths::Resolve(std::string_view dosPath, std::optional<struct stat>* st, bool opening) {
  // When every part exists in its exact spelling the rules pick exactly
  // those entries, so one stat spares listing each directory on the way.
  DosPathParts split = SplitDosPath(dosPath, HostEnv);
  std::string exact = split.root;
  for (const std::string& part : split.parts) exact = JoinHost(exact, part);
  // For an open, a directory listed before answers without a call to the
  // host: a run that makes thousands of files in one directory pays no
  // stat for each.
  auto lister = [this](const std::string& dir) { return List(dir); };
  if (opening && !split.parts.empty() && Kept(ParentOf(exact))) return ResolveDosPath(dosPath, HostEnv, lister);
  struct stat exactStat;
  if (::stat(exact.c_str(), &exactStat) == 0) {
    if (st) *st = exactStat;
    return ResolvedPath{exact, true};
  }
  return ResolveDosPath(dosPath, HostEnv, lister);
}

HostPaths::Found HostPaths::ResolveFresh(std::string_view dosPath) {
  Found f;
  for (int round = 0; round < 2; ++round) {
    f.st.reset();
    f.path = Resolve(dosPath, &f.st);
    if (!f.path.exists || f.st) return f;
    struct stat st;
    if (::stat(f.path.hostPath.c_str(), &st) == 0) {
      f.st = st;
      return f;
    }
    f.err = errno;
    if (f.err != ENOENT) return f;
    Forget();
  }
  return f;
}

const DosDirectory* HostPaths::List(const std::string& hostDir) {
  if (DosDirectory* kept = Kept(hostDir)) return kept;
  std::optional<struct stat> st = StatHostDir(hostDir);
  if (!st) return nullptr;
  // Straight into the listing: a directory of a hundred thousand names
  // held twice would double what it costs.
  auto listing = std::make_shared<DosDirectory>();
  if (!ReadHostDir(hostDir, [&listing](std::string_view name) { listing->Add(name); })) return nullptr;
  byId_[{st->st_dev, st->st_ino}] = listing;
  byPath_[hostDir] = listing;
  return listing.get();
}

void HostPaths::Created(const std::string& hostPath) {
  if (DosDirectory* listing = Kept(ParentOf(hostPath))) listing->Add(BaseName(hostPath));
}

void HostPaths::Removed(const std::string& hostPath) {
  if (DosDirectory* listing = Kept(ParentOf(hostPath))) listing->Remove(BaseName(hostPath));
}

void HostPaths::Forget() {
  byPath_.clear();
  byId_.clear();
}

DosDirectory* HostPaths::Kept(const std::string& hostDir) {
  auto it = byPath_.find(hostDir);
  if (it != byPath_.end()) return it->second.get();
  if (byId_.empty()) return nullptr;
  struct stat st;
  if (::stat(HostDirName(hostDir).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return nullptr;
  auto same = byId_.find({st.st_dev, st.st_ino});
  if (same == byId_.end()) return nullptr;
  byPath_.emplace(hostDir, same->second);
  return same->second.get();
}

}  // namespace kelp::posix
