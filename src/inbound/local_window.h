// LOCAL.NET as the walk reads it: through one window of at least
// kLocalWindow bytes, whose views stay valid until the window moves.
// Packets that fit kLocalWindow are taken from it whole; the walk moves it
// only between batches.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/byte_buffer.h"
#include "platform/dos.h"

namespace kelp {

inline constexpr size_t kLocalWindow = size_t{3} << 20;
// The window of a walk with room to spare: a batch ends when its window
// moves, and each batch writes each base it touches once, so twice the
// bytes a window halves those writes.
inline constexpr size_t kLargeLocalWindow = 2 * kLocalWindow;

class LocalWindow {
 public:
  // `windowSize` is kLocalWindow or more.
  void Open(Dos& dos, const std::string& path, size_t windowSize = kLocalWindow) {
    file_ = DosFile(dos, path, OpenMode::kReadWrite);
    bytes_.Clear();
    start_ = 1;
    size_ = windowSize < kLocalWindow ? kLocalWindow : windowSize;
  }
  // From the next move on, a window of at least n bytes.
  void Widen(size_t n) { size_ = n > size_ ? n : size_; }
  void Close() {
    file_.Close();
    bytes_.Release();
  }
  DosFile& File() { return file_; }

  // True when a stretch of n bytes fits every window: whether a packet is
  // read from the window must not depend on the window's size.
  static bool Fits(int64_t n) { return n < static_cast<int64_t>(kLocalWindow); }
  // True when the window holds [pos, pos + n).
  bool Holds(int64_t pos, int64_t n) const {
    return pos >= start_ && pos + n <= start_ + static_cast<int64_t>(bytes_.size());
  }
  // Moves the window to start at `pos` (shorter at the end of the file).
  void MoveTo(int64_t pos) {
    bytes_.Clear();
    start_ = pos;
    char* room = bytes_.Grow(size_);
    size_t got = 0;
    try {
      got = file_.ReadAt(pos, room, size_);
    } catch (...) {
      bytes_.Clear();  // a failed read must leave no stale bytes to serve
      throw;
    }
    bytes_.Shrink(got);
  }
  // The bytes [pos, pos + n) that the window holds.
  std::string_view View(int64_t pos, int64_t n) const {
    return std::string_view(bytes_.data() + (pos - start_), static_cast<size_t>(n));
  }

 private:
  DosFile file_;
  ByteBuffer bytes_;
  size_t size_ = kLocalWindow;
  int64_t start_ = 1;
};

}  // namespace kelp
