// kelp: the mail gateway between a TARN BBS and a WWIV-family network.
#include <string>
#include <vector>

#include "app/kelp_main.h"
#include "platform/posix_dos.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  kelp::PosixDos dos;
  return kelp::RunKelp(args, dos);
}
