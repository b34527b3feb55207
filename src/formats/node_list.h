// Node list files (N<subtype>.NET, NN<subtype>.NET): one decimal node
// number per line, ended by a 0 or by the end of the file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos.h"

namespace kelp {

// The numbers of the file in order, up to the first 0 (not taken). Lines
// end at LF, CR LF or CR. Values are as read (rounded), before any filter.
std::vector<double> ReadNodeListFile(Dos& dos, const std::string& path);

// The node numbers that can go into a packet's list: those that fit a
// signed 16-bit integer, other than `skip1` and `skip2`.
std::vector<int16_t> UsableNodes(const std::vector<double>& numbers, int32_t skip1, int32_t skip2);

// All lines of a text file (LF, CR LF or CR end a line); the file must exist.
std::vector<std::string> ReadTextLines(Dos& dos, const std::string& path);

// The same from the bytes of such files.
std::vector<double> ParseNodeList(std::string_view bytes);
std::vector<std::string> SplitTextLines(std::string_view bytes);
// All bytes of an open file.
std::string ReadWhole(DosFile& file);

}  // namespace kelp
