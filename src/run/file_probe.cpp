// FileProbe.
#include "run/file_probe.h"

namespace kelp {

int64_t FileProbe(Dos& dos, std::string_view path) {
  std::optional<int64_t> size = dos.FileSize(path);
  if (!size) return 0;
  // A return of 0 means no such file remains, whether missing or deleted.
  if (*size == 0) dos.Delete(path);
  return *size;
}

}  // namespace kelp
