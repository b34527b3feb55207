// Start-up on any configuration: SYSPATHS.CFG, DATABASE.CFG and NETHOST.CFG
// from the input. The run either goes through (exit 0) or stops with the
// fatal report (exit 1); it never crashes or hangs, and closes every file.
//
// Input: byte 0 holds flags (bit 0: WWIVLink mode; bits 1-2: the command,
// 0 or 3 = X (configuration and usage only), 1 = B, 2 = U). The rest is
// SYSPATHS.CFG, DATABASE.CFG and NETHOST.CFG, cut at the separator; a file
// the input does not reach is missing.
#include <string>

#include "fuzz/fuzz_input.h"
#include "support/in_process.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kelp;
  using namespace kelp::fuzz;
  if (size == 0 || size > kMaxInput) return 0;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  const bool link = in[0] & 1;
  const char* command = "X";
  switch ((in[0] >> 1) & 3) {
    case 1: command = "B"; break;
    case 2: command = "U"; break;
    default: break;
  }
  in.remove_prefix(1);
  auto parts = SplitParts(in, 3);

  MemoryDos dos;
  InstallFuzzTarn(dos);
  for (const char* name : {"SYSPATHS.CFG", "DATABASE.CFG", "NETHOST.CFG"}) dos.RemoveFile(std::string("/r/c/TARN/") + name);
  SetIfPresent(dos, "/r/c/TARN/SYSPATHS.CFG", parts[0]);
  SetIfPresent(dos, "/r/c/TARN/DATABASE.CFG", parts[1]);
  SetIfPresent(dos, "/r/c/TARN/NETHOST.CFG", parts[2]);

  test::RunResult r = test::RunIn(dos, std::string(command) + " C:\\TARN" + (link ? " /LINK" : ""));
  ShowRun(dos);
  // 2: the usage texts (any command letter), 3: a call not made.
  Check(r.status >= 0 && r.status <= 3, "exit status is not 0, 1, 2 or 3", r.console);
  const bool reported = r.console.find(" in module KELP     at address ") != std::string::npos;
  Check(reported == (r.status == 1), "exit status and fatal report disagree", r.console);
  Check(dos.OpenFileCount() == 0, "files left open after the run", r.console);
  // The configuration is only ever read.
  Check(dos.GetFile("/r/c/TARN/SYSPATHS.CFG") == parts[0] && dos.GetFile("/r/c/TARN/DATABASE.CFG") == parts[1] &&
            dos.GetFile("/r/c/TARN/NETHOST.CFG") == parts[2],
        "a configuration file was changed", r.console);
  return 0;
}
