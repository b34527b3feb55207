// Whole-file copies and comparisons, a piece at a time.
#include "run/file_copy.h"

#include <algorithm>
#include <cstdint>

namespace kelp {
namespace {

// Copies and compares files through buffers of at most 1 MiB, so the memory used does not grow
// with the file. Both functions fix the size at the start and walk it by a count of bytes done;
// ReadAt and WriteAt count positions from 1, hence done + 1.
constexpr size_t kPiece = size_t{1} << 20;

}  // namespace

void CopyToNewFile(Dos& dos, const std::string& from, const std::string& to) {
  DosFile source(dos, from, OpenMode::kReadExisting);
  DosFile target(dos, to, OpenMode::kCreateNew);
  const int64_t size = source.Size();
  std::string piece(static_cast<size_t>(std::min<int64_t>(size, kPiece)), '\0');
  for (int64_t done = 0; done < size;) {
    const size_t n = static_cast<size_t>(std::min<int64_t>(size - done, kPiece));
    const size_t got = source.ReadAt(done + 1, piece.data(), n);
    if (got == 0) break;  // cut short since its size was read
    target.WriteAt(done + 1, piece.data(), got);
    // Advances by the bytes read, not those asked for, so a short read is carried on from where it
    // ended.
    done += static_cast<int64_t>(got);
  }
}

bool SameBytes(Dos& dos, const std::string& a, const std::string& b) {
  DosFile x(dos, a, OpenMode::kReadExisting), y(dos, b, OpenMode::kReadExisting);
  const int64_t size = x.Size();
  if (y.Size() != size) return false;
  std::string p(static_cast<size_t>(std::min<int64_t>(size, kPiece)), '\0'), q(p.size(), '\0');
  for (int64_t done = 0; done < size;) {
    const size_t n = static_cast<size_t>(std::min<int64_t>(size - done, kPiece));
    // A short read of either file counts as a difference.
    if (x.ReadAt(done + 1, p.data(), n) != n || y.ReadAt(done + 1, q.data(), n) != n) return false;
    if (std::string_view(p.data(), n) != std::string_view(q.data(), n)) return false;
    done += static_cast<int64_t>(n);
  }
  return true;
}

}  // namespace kelp
