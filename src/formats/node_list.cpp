// Node list files and the line reader of the text files that the network
// programs write (with LF, CR LF or CR line ends).
#include "formats/node_list.h"

#include "formats/numbers.h"

namespace kelp {

std::string ReadWhole(DosFile& file) {
  std::string bytes(static_cast<size_t>(file.Size()), '\0');
  if (!bytes.empty()) bytes.resize(file.ReadAt(1, bytes.data(), bytes.size()));
  return bytes;
}

std::vector<std::string> ReadTextLines(Dos& dos, const std::string& path) {
  DosFile file(dos, path, OpenMode::kReadExisting);
  return SplitTextLines(ReadWhole(file));
}

std::vector<std::string> SplitTextLines(std::string_view bytes) {
  std::vector<std::string> lines;
  ForEachTextLine(bytes, [&lines](std::string_view line) { lines.emplace_back(line); });
  return lines;
}

std::vector<double> ReadNodeListFile(Dos& dos, const std::string& path) {
  // Only measured first: reading must not create a missing list.
  if (!dos.FileSize(path)) return {};
  DosFile file(dos, path, OpenMode::kReadExisting);
  return ParseNodeList(ReadWhole(file));
}

std::vector<double> ParseNodeList(std::string_view bytes) {
  std::vector<double> numbers;
  for (const std::string& line : SplitTextLines(bytes)) {
    // Blank lines separate like line ends (a trailing blank line must not
    // cut subscribers off); a line without a number reads as 0 and ends it.
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    const double v = RoundHalfEven(ReadNumber(line));
    if (v == 0) break;
    numbers.push_back(v);
  }
  return numbers;
}

std::optional<int16_t> NodeOfNumber(double number, NodeSpelling spelling) {
  const double r = RoundHalfEven(number);
  if (r >= -32768.0 && r <= 32767.0 && (spelling == NodeSpelling::kSigned || r != 0)) return static_cast<int16_t>(r);
  if (spelling == NodeSpelling::kUnsigned && r > 32767.0 && r <= 65535.0)
    return static_cast<int16_t>(static_cast<uint16_t>(r));
  return std::nullopt;
}

std::string NodeText(int16_t node, NodeSpelling spelling) {
  if (spelling == NodeSpelling::kUnsigned) return PlainDecimal(static_cast<uint16_t>(node));
  return (node < 0 ? "-" : "") + PlainDecimal(node);
}

std::vector<int16_t> UsableNodes(const std::vector<double>& numbers, NodeSpelling spelling, int32_t skip1,
                                 int32_t skip2) {
  std::vector<int16_t> nodes;
  for (double v : numbers) {
    const std::optional<int16_t> node = NodeOfNumber(v, spelling);
    if (!node || *node == skip1 || *node == skip2) continue;
    nodes.push_back(*node);
  }
  return nodes;
}

}  // namespace kelp
