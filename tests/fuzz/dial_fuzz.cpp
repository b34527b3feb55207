// Commands D and Z on any call list and node data: the run ends with 0 or
// the fatal report (1); no transfer command line that runs carries a
// redirection or a pipe; the attempts stay within MaxAttempts.
//
// Input: byte 0 holds flags (bit 0: command Z instead of D; bit 1:
// WWIVLink mode; bits 2-4: MaxAttempts 0 to 7; bit 5: the node's s-file
// holds data, so every attempt fails). The rest, cut at the separator: the
// text after the command letter (blanks dropped, at most 16 bytes),
// CALLOUT.NET, BBSDATA.NET; a file the input does not reach is missing.
#include <algorithm>
#include <string>

#include "formats/numbers.h"
#include "fuzz/fuzz_input.h"
#include "support/in_process.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kelp;
  using namespace kelp::fuzz;
  if (size == 0 || size > kMaxInput) return 0;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  const uint8_t flags = static_cast<uint8_t>(in[0]);
  const bool z = flags & 1;
  const bool link = flags & 2;
  const int maxAttempts = (flags >> 2) & 7;
  const bool sendFileHasData = flags & 32;
  in.remove_prefix(1);
  auto parts = SplitParts(in, 3);
  std::string number;
  for (char c : parts[0].value_or(""))
    if (c != ' ' && number.size() < 16) number += c;
  const std::string net = NetDirOf(link);

  MemoryDos dos;
  test::TarnSetup setup;
  setup.bases = {{"EMAIL", 0, 0}};
  setup.host = {static_cast<int16_t>(maxAttempts), 1, 1234, "C:\\NET", 77, "C:\\LINK"};
  test::InstallTarn(dos, setup);
  dos.SetNow({2026, 12, 23, 3, 0, 0, 0, 0});
  dos.SetFile(net + "/BBSDATA.IDX", "123456");
  SetIfPresent(dos, net + "/CALLOUT.NET", parts[1]);
  SetIfPresent(dos, net + "/BBSDATA.NET", parts[2]);
  if (sendFileHasData) {
    // The node number as the dial reads it, when it is one; else no s-file.
    double v = RoundHalfEven(ReadNumber(number));
    if (v >= -32768 && v <= 32767) dos.SetFile(net + "/s" + PlainDecimal(static_cast<int64_t>(v)) + ".NET", "pending");
  }

  const std::string tail = std::string(z ? "Z" : "D") + number + " C:\\TARN" + (link ? " /LINK" : "");
  test::RunResult r = test::RunIn(dos, tail);
  ShowRun(dos);
  // 3: the call was not made or did not get through.
  Check(r.status == 0 || r.status == 1 || r.status == 3, "exit status is not 0, 1 or 3", r.console);
  Check(dos.OpenFileCount() == 0, "files left open after the run", r.console);

  int transfers = 0;
  for (const auto& argv : dos.ProgramsRun()) {
    std::string line;
    for (const std::string& a : argv) line += a + " ";
    Check(line.find_first_of("<>|") == std::string::npos, "a redirection or pipe reached a command line", line);
    if (!argv.empty() && argv[0] == "NETWORK") ++transfers;
  }
  Check(transfers <= std::max(1, maxAttempts), "more transfer attempts than MaxAttempts", r.console);
  return 0;
}
