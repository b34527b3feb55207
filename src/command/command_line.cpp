// ParseCommandLine.
#include "command/command_line.h"

namespace kelp {

// Splits the upper-cased tail at its first blank into command word and directory, then cuts the
// directory at the link switch.
CommandLine ParseCommandLine(std::string_view tail) {
  size_t start = tail.find_first_not_of(' ');
  std::string t = start == std::string_view::npos ? std::string() : std::string(tail.substr(start));
  for (char& c : t)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);

  CommandLine cl;
  size_t blank = t.find(' ');
  if (blank == std::string::npos) return cl;
  cl.commandWord = t.substr(0, blank);
  std::string dir = t.substr(blank + 1);
  size_t link = dir.find(" /LINK");
  if (link != std::string::npos) {
    cl.mode = NetworkMode::kWwivLink;
    // Drops the switch and whatever follows it: "C:\TARN /LINK X" leaves "C:\TARN".
    dir.resize(link);
  }
  cl.homeDir = dir;
  return cl;
}

}  // namespace kelp
