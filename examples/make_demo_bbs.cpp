// Writes the demo TARN BBS used by `make demo` into a directory:
// configuration, message-base, data and network directories (drive C: is
// <dir>/c), a node list and a small BBSDATA.IND.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/tarn_fixture.h"

namespace {

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kelp_demo_bbs <directory>\n");
    return 2;
  }
  std::string root = argv[1];
  kelp::test::TarnSpec spec;
  spec.bases = {{"EMAIL", 0, 0}, {"GENERAL", 1, 0}, {"SYSOPS", 2, 7}, {"LINKCHAT", 0, 3}};
  spec.host = {3, 1, 1234, "C:\\NET", 77, "C:\\LINK"};
  kelp::test::InstallTarnOnDisk(root, spec);

  // Node numbers 1, 5, 1234, 7 at positions 1 to 4.
  WriteFile(root + "/c/NET/BBSDATA.IND", std::string("\x01\x00\x05\x00\xd2\x04\x07\x00", 8));
  WriteFile(root + "/c/NET/N1.NET", "5\r\n7\r\n0\r\n");
  return 0;
}
