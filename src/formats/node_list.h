// Node list files (N<subtype>.NET, NN<subtype>.NET): one decimal node
// number per line, ended by a 0 or by the end of the file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos.h"

namespace kelp {

// The numbers of the file in order, up to the first 0 (not taken). Lines
// end at LF, CR LF or CR. Values are as read (rounded), before any filter.
std::vector<double> ReadNodeListFile(Dos& dos, const std::string& path);

// How node numbers are spelled in list files and log lines. The legacy
// network's as signed 16-bit numbers, -32768 to 32767. Today's WWIV's as
// 1 to 65535; a negative number of 16 bits is read as the node it stands
// for in a packet (-25536 is node 40000), the spelling our lists had for
// such nodes before.
enum class NodeSpelling { kSigned, kUnsigned };

// The node a list file's number names, as the 16-bit field of a packet
// holds it; nullopt when it names none (out of range; 0 when unsigned).
std::optional<int16_t> NodeOfNumber(double number, NodeSpelling spelling);

// A node's number as list files and log lines spell it: "-25536" signed,
// "40000" unsigned.
std::string NodeText(int16_t node, NodeSpelling spelling);

// The node numbers that can go into a packet's list: those that name a
// node, other than `skip1` and `skip2`.
std::vector<int16_t> UsableNodes(const std::vector<double>& numbers, NodeSpelling spelling, int32_t skip1,
                                 int32_t skip2);

// All lines of a text file (LF, CR LF or CR end a line); the file must exist.
std::vector<std::string> ReadTextLines(Dos& dos, const std::string& path);

// The same from the bytes of such files.
std::vector<double> ParseNodeList(std::string_view bytes);
std::vector<std::string> SplitTextLines(std::string_view bytes);
// Calls `each` with every line of such bytes in turn, in place.
template <typename Each>
void ForEachTextLine(std::string_view bytes, Each each) {
  size_t start = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != '\r' && bytes[i] != '\n') continue;
    each(bytes.substr(start, i - start));
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < bytes.size()) each(bytes.substr(start));
}
// All bytes of an open file.
std::string ReadWhole(DosFile& file);

}  // namespace kelp
