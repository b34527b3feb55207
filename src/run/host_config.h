// The HostSettings and area table built from the BBS's configuration files.
#pragma once

#include <string>

#include "formats/config_records.h"
#include "run/run.h"

namespace kelp {

// A path from a configuration field: put under HomeDir unless its second
// character is a colon.
std::string ApplyPathRule(const std::string& homeDir, const std::string& path);

// The base path of a DATABASE.CFG record: msgDir + "\" + fileName, then the
// path rule.
std::string BasePathOf(const std::string& homeDir, const std::string& msgDir,
                       const DatabaseRecord& r);

// Reads the three files from run.homeDir and fills run.host and run.areas.
// A missing file is "File not found", one shorter than its first record
// "Input past end of file", a blank directory of the network in use "Path
// not found"; nothing is created or written.
void LoadHostConfiguration(Run& run);

}  // namespace kelp
