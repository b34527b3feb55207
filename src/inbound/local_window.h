// LOCAL.NET as the walk reads it: through one window of kLocalWindow bytes,
// whose views stay valid until the window moves. Packets that fit the
// window are taken from it whole; the walk moves it only between batches.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/byte_buffer.h"
#include "platform/dos.h"

namespace kelp {

inline constexpr size_t kLocalWindow = size_t{3} << 20;

class LocalWindow {
 public:
  void Open(Dos& dos, const std::string& path) {
    file_ = DosFile(dos, path, OpenMode::kReadWrite);
    bytes_.Clear();
    start_ = 1;
  }
  void Close() {
    file_.Close();
    bytes_.Release();
  }
  DosFile& File() { return file_; }

  // True when a stretch of n bytes fits the window at all.
  static bool Fits(int64_t n) { return n < static_cast<int64_t>(kLocalWindow); }
  // True when the window holds [pos, pos + n).
  bool Holds(int64_t pos, int64_t n) const {
    return pos >= start_ && pos + n <= start_ + static_cast<int64_t>(bytes_.size());
  }
  // Moves the window to start at `pos` (shorter at the end of the file).
  void MoveTo(int64_t pos) {
    bytes_.Clear();
    start_ = pos;
    char* room = bytes_.Grow(kLocalWindow);
    size_t got = 0;
    try {
      got = file_.ReadAt(pos, room, kLocalWindow);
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
  int64_t start_ = 1;
};

}  // namespace kelp
