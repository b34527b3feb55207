// The files and directories of the platform seam, and the open file.
//
// Paths are DOS paths (see dos_path.h): `\` or `/` separators, `X:` drives
// through KELP_DRIVE_X, every part looked up without regard to ASCII case,
// new files created with lower-case names, directories never created.
// Every failure is thrown as DosError.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/byte_buffer.h"
#include "platform/dos_clock.h"
#include "platform/dos_error.h"

namespace kelp {

enum class OpenMode {
  // A text file opened for reading: it must exist ("File not found").
  kReadExisting,
  // Byte, record or write access: a missing file is created empty, with a
  // lower-case name. A missing directory is "Path not found".
  kReadWrite,
  // A new file, created exclusively: one already there under any spelling
  // is "Access denied", never opened, so nothing is overwritten.
  kCreateNew,
};

// An advisory lock held until the handle is destroyed.
class DosLock {
 public:
  virtual ~DosLock() = default;
};

// An open file: reads and writes at explicit positions, counted from 1.
// Every failure is thrown as DosError. Destroying the object closes the
// file and never throws (a close cannot fail a run). As on a POSIX host, it
// holds on to its file: after a Delete it still reads and writes the bytes,
// after a Rename it follows the file. It must go before its Dos.
class File {
 public:
  virtual ~File() = default;
  // Reads up to n bytes at position pos; returns fewer only at end of file.
  virtual size_t ReadAt(int64_t pos, void* buf, size_t n) = 0;
  // Writes all n bytes at position pos (extending the file) or throws.
  virtual void WriteAt(int64_t pos, const void* buf, size_t n) = 0;
  // Reads consecutive bytes from position pos into the pieces in turn (one
  // operation); returns how many bytes it read, fewer only at end of file.
  virtual size_t ReadScatter(int64_t pos, const std::vector<std::pair<char*, size_t>>& pieces) = 0;
  // Writes the pieces one after another from position pos, as WriteAt
  // would write them joined (one operation): all of them, or throws.
  virtual void WriteGather(int64_t pos, const std::vector<std::string_view>& pieces) = 0;
  virtual int64_t Size() = 0;
  // Cuts the file back (or extends it with zeros) to `size` bytes.
  virtual void Truncate(int64_t size) = 0;
};

class DosFiles {
 public:
  virtual ~DosFiles() = default;

  // Opens a file (see OpenMode); never returns null.
  virtual std::unique_ptr<File> Open(std::string_view path, OpenMode mode) = 0;

  // Size of an existing file without opening it for writing; nullopt when
  // the file does not exist. A missing directory part is "Path not found".
  virtual std::optional<int64_t> FileSize(std::string_view path) = 0;
  // Deletes an existing file ("File not found" when there is none).
  virtual void Delete(std::string_view path) = 0;
  // Renames a file. The source is found like any path; the target gets a
  // lower-case name and takes the place of every file that the target name
  // matches. A stop anywhere in it leaves a file under the target name if
  // there was one: the other spellings go first, the file left takes the
  // lower-case name, and last the source replaces it in one step. Until
  // that step the source is still there and the name finds an old file, so
  // a rename that failed or was stopped has replaced nothing.
  virtual void Rename(std::string_view from, std::string_view to) = 0;
  // Gives the existing file `from` a second name `to` (a hard link): the
  // two names hold the same bytes from then on. The target gets a
  // lower-case name and must be new: a file there under any spelling is
  // "Access denied", never replaced. Returns false, having made nothing,
  // where the host cannot link the two (another file system, or one without
  // links); a copy is then the caller's to make.
  virtual bool Link(std::string_view from, std::string_view to) = 0;
  // True when the two paths name one existing file: the same name, another
  // path to it, or a second name that Link (or the host) gave it. False
  // when either is missing.
  virtual bool SameFile(std::string_view a, std::string_view b) = 0;
  // `between` is called before each step of an operation but its first,
  // where the host takes more than one (a Rename onto a name that another
  // file spells differently), so that a test can stop a run there or look
  // at the files; an empty function watches nothing.
  virtual void WatchSteps(std::function<void()> between) = 0;
  // The names of a directory's entries (files and directories), in byte
  // order, as they are now: another program may have changed the directory
  // since the run last looked. nullopt when there is no such directory.
  virtual std::optional<std::vector<std::string>> ListNames(std::string_view dir) = 0;
  // The local date and time of a file's last change, as DOS keeps it with
  // the file; nullopt when there is no such file (a directory is none).
  virtual std::optional<LocalTime> FileTime(std::string_view path) = 0;
  // Whether this process may change what is at `path`, as it is now: an
  // existing file, opened for reading and writing as Open(kReadWrite) opens
  // it; a directory, files created, renamed and deleted in it. Found
  // without opening anything, so that nothing is created or changed and no
  // watcher of the file sees it opened for writing; nullopt when there is
  // no such file or directory.
  virtual std::optional<bool> WriteAccess(std::string_view path) = 0;
  // The most files the process may hold open at once, the standard streams,
  // the run lock and a child program's pipes counted among them. An open
  // beyond it fails ("Path/File access error").
  virtual int64_t OpenFileLimit() = 0;

  // For reports: the host path a DOS path names, as far as it resolves
  // (see DescribeHostPath in dos_path.h); absolute when the host path is.
  // Never throws.
  virtual std::string HostPathOf(std::string_view path) = 0;

  // --- Run lock. ---
  // Takes an advisory, close-on-exec lock on the file (created when
  // missing, never removed), waiting up to waitSeconds; nullptr when it
  // stayed held by another process.
  virtual std::unique_ptr<DosLock> Lock(std::string_view path, int waitSeconds) = 0;
  // Whether a process holds that lock now, found without taking it (so a
  // run starting meanwhile is never turned away); nullopt when the file is
  // missing or the host cannot tell.
  virtual std::optional<bool> LockHeld(std::string_view path) = 0;
};

// Closes its file when it goes out of scope, also when a DosError unwinds.
// It remembers the file's size (a run holds its files alone: the run lock
// and the BBS's own rules see to that), so that appends need no size call;
// with a read-ahead window, small reads are served from one large read.
class DosFile {
 public:
  DosFile() = default;
  DosFile(DosFiles& files, std::string_view path, OpenMode mode) : file_(files.Open(path, mode)) {}
  DosFile(const DosFile&) = delete;
  DosFile& operator=(const DosFile&) = delete;
  DosFile(DosFile&& o) noexcept { *this = std::move(o); }
  DosFile& operator=(DosFile&& o) noexcept {
    if (this != &o) {
      Close();
      file_ = std::move(o.file_);
      size_ = o.size_;
      window_ = o.window_;
      ahead_ = std::move(o.ahead_);
      aheadFrom_ = o.aheadFrom_;
      aheadPos_ = o.aheadPos_;
    }
    return *this;
  }
  ~DosFile() { Close(); }

  bool is_open() const { return file_ != nullptr; }

  // Reads of fewer than `window` bytes are served from one read of
  // `window` bytes (for files that are read front to back).
  void EnableReadAhead(size_t window) {
    window_ = window;
    Forget();
  }
  size_t ReadAheadWindow() const { return window_; }
  // Takes bytes the caller read from the file as the window: those of
  // `bytes` from `from` on are the file's from `pos` on. A reader that has
  // just read what the next reads want spares the file a second read.
  void KeepAhead(int64_t pos, ByteBuffer&& bytes, size_t from) {
    ahead_ = std::move(bytes);
    aheadFrom_ = std::min(from, ahead_.size());
    aheadPos_ = pos;
  }

  size_t ReadScatter(int64_t pos, const std::vector<std::pair<char*, size_t>>& pieces) {
    return file_->ReadScatter(pos, pieces);
  }
  // A read that passes the window by, leaving it as it is.
  size_t ReadThrough(int64_t pos, void* buf, size_t n) { return file_->ReadAt(pos, buf, n); }
  size_t ReadAt(int64_t pos, void* buf, size_t n) {
    if (n >= window_) return file_->ReadAt(pos, buf, n);
    if (!Holds(pos, n)) Fill(pos);
    size_t off = static_cast<size_t>(pos - aheadPos_);
    size_t got = off < Ahead() ? std::min(n, Ahead() - off) : 0;
    if (got) std::memcpy(buf, ahead_.data() + aheadFrom_ + off, got);
    return got;
  }
  void WriteGather(int64_t pos, const std::vector<std::string_view>& pieces) {
    Forget();
    const int64_t known = size_;
    size_ = -1;  // unknown until the write is known to have landed whole
    file_->WriteGather(pos, pieces);
    int64_t n = 0;
    for (std::string_view p : pieces) n += static_cast<int64_t>(p.size());
    if (known >= 0) size_ = std::max(known, pos + n - 1);
  }
  void WriteAt(int64_t pos, const void* buf, size_t n) {
    Forget();
    const int64_t known = size_;
    size_ = -1;  // unknown until the write is known to have landed whole
    file_->WriteAt(pos, buf, n);
    if (known >= 0) size_ = std::max(known, pos + static_cast<int64_t>(n) - 1);
  }
  void WriteAt(int64_t pos, std::string_view bytes) { WriteAt(pos, bytes.data(), bytes.size()); }
  int64_t Size() {
    if (size_ < 0) size_ = file_->Size();
    return size_;
  }
  // The size as the host has it now, for a file that others may extend.
  int64_t FreshSize() {
    size_ = -1;
    return Size();
  }
  void Truncate(int64_t size) {
    Forget();
    size_ = -1;
    file_->Truncate(size);
    size_ = size;
  }
  void Close() {
    file_.reset();
    size_ = -1;
    Forget();
  }

 private:
  // True when the read-ahead window holds [pos, pos + n).
  bool Holds(int64_t pos, size_t n) const {
    return pos >= aheadPos_ && pos + static_cast<int64_t>(n) <= aheadPos_ + static_cast<int64_t>(Ahead());
  }
  // The bytes the window holds.
  size_t Ahead() const { return ahead_.size() - aheadFrom_; }
  void Forget() {
    ahead_.Clear();
    aheadFrom_ = 0;
  }
  void Fill(int64_t pos) {
    Forget();
    char* room = ahead_.Grow(window_);
    size_t filled = 0;
    try {
      filled = file_->ReadAt(pos, room, window_);
    } catch (...) {
      ahead_.Clear();  // a failed read must not leave stale bytes to serve
      throw;
    }
    ahead_.Shrink(filled);
    aheadPos_ = pos;
  }

  std::unique_ptr<File> file_;
  int64_t size_ = -1;
  size_t window_ = 0;
  ByteBuffer ahead_;
  size_t aheadFrom_ = 0;  // where the window starts in ahead_
  int64_t aheadPos_ = 0;
};

}  // namespace kelp
