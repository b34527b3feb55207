// FileProbe: the size of a file, removing it when it is empty, so that no
// empty packet, list or index file is left behind.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/dos.h"

namespace kelp {

// The file's size in bytes; a missing file counts as 0 and stays missing, an
// empty one is deleted. A missing directory is "Path not found".
int64_t FileProbe(Dos& dos, std::string_view path);

}  // namespace kelp
