// RunCommandLine.
#include "netprog/run_command_line.h"

namespace kelp {

std::vector<std::string> SplitCommandLine(std::string_view line) {
  std::vector<std::string> argv;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    if (i >= line.size()) break;
    size_t end = line.find(' ', i);
    if (end == std::string_view::npos) end = line.size();
    std::string_view word = line.substr(i, end - i);
    // A word that begins with a NUL is cut to nothing and gives no argument: "a\0b \0c d" yields
    // "a" and "d".
    size_t nul = word.find('\0');
    if (nul != std::string_view::npos) word = word.substr(0, nul);
    if (!word.empty()) argv.emplace_back(word);
    // Continues from the end of the uncut word, so the part after a NUL is not taken for another
    // argument.
    i = end;
  }
  return argv;
}

bool RunCommandLine(Dos& dos, std::string_view line,
                    const std::vector<std::pair<std::string, std::string>>& env) {
  std::vector<std::string> argv = SplitCommandLine(line);
  // An empty or all-blank line starts nothing and counts as success.
  if (argv.empty()) return true;
  dos.Flush();
  // Every outcome but kNotFound gives true, so true does not mean that the program succeeded.
  if (dos.RunProgram(argv, env) != ProgramOutcome::kNotFound) return true;
  PrintLine(dos, "Bad command or file name");
  return false;
}

}  // namespace kelp
