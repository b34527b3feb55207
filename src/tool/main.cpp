// kelptool's entry: the real host and the command line.
#include <string>
#include <vector>

#include "platform/posix_dos.h"
#include "tool/tool.h"

int main(int argc, char** argv) {
  kelp::PosixDos dos;
  std::vector<std::string> args(argv + 1, argv + argc);
  const int status = kelp::tool::RunKelpTool(args, dos);
  dos.Flush();
  return status;
}
