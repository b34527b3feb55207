// Whole-file copies for the files KELP keeps beside the BBS's own: the
// archive of walked LOCAL.NETs and kelptool replay's copy of its file.
#pragma once

#include <string>

#include "platform/dos.h"

namespace kelp {

// Copies the bytes of the existing file `from` to the new file `to`,
// created exclusively (one there already is "Access denied"). A copy that
// failed or was stopped leaves part of the bytes under `to`: copy under a
// temporary name and rename it into place.
void CopyToNewFile(Dos& dos, const std::string& from, const std::string& to);

// Whether two existing files hold the same bytes.
bool SameBytes(Dos& dos, const std::string& a, const std::string& b);

}  // namespace kelp
