// The text readers on any bytes: the number reader (never NaN, blind to
// blanks, tabs and line feeds wherever they stand), the command-line split
// into command word, directory and mode, and the split of a child's
// command line into arguments.
#include <cmath>
#include <string>

#include "command/command_line.h"
#include "formats/numbers.h"
#include "fuzz/fuzz_input.h"
#include "netprog/run_command_line.h"
#include "platform/dos_error.h"

namespace kelp::fuzz {
namespace {

// Puts the same fuzz bytes through three separate checks that share no state. No expected outputs
// are stored: each check holds a result against a property, such as a second reading of a
// rewritten input or a bound on how far a value may move. A property that does not hold is
// reported through Check, and the entry point at the end runs the checks in turn.
void CheckNumber(std::string_view text) {
  const double v = ReadNumber(text);
  Check(!std::isnan(v), "ReadNumber gave NaN");
  std::string squeezed;
  for (char c : text)
    if (c != ' ' && c != '\t' && c != '\n') squeezed += c;
  const double w = ReadNumber(squeezed);
  Check(v == w || (std::isnan(v) && std::isnan(w)), "blanks changed the number read");
  const double rounded = RoundHalfEven(v);
  // An infinite value has no distance to measure, so it passes here.
  Check(!std::isfinite(v) || (rounded == std::floor(rounded) && std::fabs(rounded - v) <= 0.5),
        "rounding moved the value by more than a half");
  try {
    int16_t n = ToInt16(v, "fuzz");
    Check(std::fabs(n - v) <= 0.5, "ToInt16 gave a value far from the number");
  } catch (const DosError&) {
    // The limits apply to the rounded value: 32767.4 rounds to 32767 and must be taken, while
    // 32767.5 rounds to the even 32768 and may be refused.
    Check(!(rounded >= -32768.0 && rounded <= 32767.0), "ToInt16 refused a value that fits");
  }
}

void CheckCommandLine(std::string_view tail) {
  CommandLine cl = ParseCommandLine(tail);
  Check(cl.commandWord.find(' ') == std::string::npos, "a blank in the command word");
  for (char c : cl.commandWord) Check(!(c >= 'a' && c <= 'z'), "a lower-case letter in the command word");
  for (char c : cl.homeDir) Check(!(c >= 'a' && c <= 'z'), "a lower-case letter in the directory");
  Check(cl.homeDir.find(" /LINK") == std::string::npos, "the /LINK switch left in the directory");
  const size_t start = tail.find_first_not_of(' ');
  const bool hasBlank = start != std::string_view::npos && tail.find(' ', start) != std::string_view::npos;
  // A command word counts only once a blank ends it: "U" alone must give an empty word, "U " must
  // not. Blanks in front are skipped first, so they do not count as that end.
  Check(cl.commandWord.empty() == !hasBlank, "command word present without a blank after it, or missing");
  if (cl.mode == NetworkMode::kWwivLink) Check(hasBlank, "WWIVLink mode without a directory part");
}

void CheckSplit(std::string_view line) {
  std::vector<std::string> argv = SplitCommandLine(line);
  std::string joined;
  for (const std::string& a : argv) {
    Check(!a.empty(), "an empty argument");
    Check(a.find(' ') == std::string::npos && a.find('\0') == std::string::npos, "a blank or NUL in an argument");
    Check(line.find(a) != std::string_view::npos, "an argument that is not in the line");
    joined += (joined.empty() ? "" : " ") + a;
  }
  // Runs of blanks shrink to one in the joined line, so "a  b" comes back as "a b" and must still
  // give the same two arguments.
  Check(SplitCommandLine(joined) == argv, "joining the arguments and splitting again differs");
}

}  // namespace
}  // namespace kelp::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kelp::fuzz;
  if (size > kMaxInput) return 0;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  CheckNumber(in);
  CheckCommandLine(in);
  CheckSplit(in);
  return 0;
}
