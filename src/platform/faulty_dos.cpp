// FaultyDos: counts the chosen file operations and fails the planned one
// without carrying it out (a failing partial write lands half its bytes).
#include "platform/faulty_dos.h"

#include "platform/dos_path.h"

namespace kelp {
namespace {

bool ContainsIgnoreAsciiCase(std::string_view text, std::string_view part) {
  return LowerAscii(text).find(LowerAscii(part)) != std::string::npos;
}

}  // namespace

std::string FaultyDos::PathOf(int file) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = paths_.find(file);
  return it != paths_.end() ? it->second : std::string();
}

bool FaultyDos::Trip(FaultOp op, std::string_view path) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!(plan_.ops & op)) return false;
  if (!plan_.pathContains.empty() && !ContainsIgnoreAsciiCase(path, plan_.pathContains)) return false;
  ++count_;
  if (plan_.failAt <= 0) return false;
  bool fail = count_ == plan_.failAt || (plan_.persistent && count_ > plan_.failAt);
  if (fail) fired_ = true;
  return fail;
}

void FaultyDos::Fail(std::string_view site, std::string_view path) {
  DosCode code;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    code = plan_.code;
  }
  throw DosError(code, std::string(site), std::string(path));
}

bool FaultyDos::PartialWrites() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return plan_.partialWrite;
}

int FaultyDos::Open(std::string_view path, OpenMode mode) {
  if (Trip(kFaultOpen, path)) Fail("open", path);
  int id = inner_.Open(path, mode);
  std::lock_guard<std::mutex> lock(mutex_);
  paths_[id] = std::string(path);
  return id;
}

size_t FaultyDos::ReadAt(int file, int64_t pos, void* buf, size_t n) {
  const std::string path = PathOf(file);
  if (Trip(kFaultRead, path)) Fail("read", path);
  return inner_.ReadAt(file, pos, buf, n);
}

void FaultyDos::WriteAt(int file, int64_t pos, const void* buf, size_t n) {
  const std::string path = PathOf(file);
  if (Trip(kFaultWrite, path)) {
    // A disk that fills up mid-write keeps what fitted.
    if (PartialWrites() && n / 2 > 0) inner_.WriteAt(file, pos, buf, n / 2);
    Fail("write", path);
  }
  inner_.WriteAt(file, pos, buf, n);
}

int64_t FaultyDos::SizeOf(int file) {
  const std::string path = PathOf(file);
  if (Trip(kFaultSize, path)) Fail("size", path);
  return inner_.SizeOf(file);
}

void FaultyDos::Truncate(int file, int64_t size) {
  const std::string path = PathOf(file);
  if (Trip(kFaultTruncate, path)) Fail("truncate", path);
  inner_.Truncate(file, size);
}

void FaultyDos::Close(int file) noexcept {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    paths_.erase(file);
  }
  inner_.Close(file);
}

std::optional<int64_t> FaultyDos::FileSize(std::string_view path) {
  if (Trip(kFaultSize, path)) Fail("size", path);
  return inner_.FileSize(path);
}

void FaultyDos::Delete(std::string_view path) {
  if (Trip(kFaultDelete, path)) Fail("delete", path);
  inner_.Delete(path);
}

void FaultyDos::Rename(std::string_view from, std::string_view to) {
  // The filter looks at both names: a rename onto a watched file counts too.
  std::string both = std::string(from) + "\n" + std::string(to);
  if (Trip(kFaultRename, both)) Fail("rename", from);
  inner_.Rename(from, to);
}

}  // namespace kelp
