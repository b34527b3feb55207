// kelp: the mail gateway between a TARN BBS and a WWIV-family network.
#include <cstdlib>
#include <string>
#include <vector>

#include "command/kelp_main.h"
#include "platform/posix_dos.h"
#include "platform/posix_net.h"

namespace {

// `kelp A` with KELP_TRANSPORT=binkp: its console must not reach the
// caller when inetd gave it the socket as standard output too.
bool AnswersBinkp(const std::vector<std::string>& args) {
  const char* t = std::getenv("KELP_TRANSPORT");
  if (!t || args.empty()) return false;
  std::string v(t);
  for (char& c : v) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  const size_t first = args[0].find_first_not_of(' ');
  return v == "binkp" && first != std::string::npos && (args[0][first] == 'A' || args[0][first] == 'a');
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (AnswersBinkp(args)) kelp::QuietConsoleOnSocket();
  kelp::PosixDos dos;
  kelp::PosixNet net;
  return kelp::RunKelp(args, dos, &net);
}
