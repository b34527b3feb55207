// kelptool's entry: the real host and the command line.
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "command/kelp_main.h"
#include "platform/posix_dos.h"
#include "tool/tool.h"

int main(int argc, char** argv) {
  try {
    kelp::PosixDos dos;
    std::vector<std::string> args(argv + 1, argv + argc);
    if (kelp::tool::IsHandOffRun(args, std::getenv("KELP_ROUND") != nullptr)) return kelp::RunKelp(args, dos);
    const int status = kelp::tool::RunKelpTool(args, dos);
    dos.Flush();
    return status;
  } catch (const std::bad_alloc&) {
    // Before the command line runs, where RunKelpTool cannot report it.
    std::fputs("kelptool: out of memory\n", stderr);
    return kelp::tool::kToolOutOfMemory;
  }
}
