// Only the POSIX layer may include host headers: everything else reaches
// the host through the Dos interface.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

namespace {

TEST(PlatformSeam, HostHeadersOnlyInThePosixLayer) {
  const std::regex hostInclude(
      R"(#\s*include\s*<(unistd|fcntl|dirent|termios|poll|spawn|signal|pwd|grp|sys/[a-z_]+|arpa/[a-z_]+|netinet/[a-z_]+)\.h>)");
  const std::filesystem::path src = std::filesystem::path(KELP_SOURCE_DIR) / "src";
  int files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(src)) {
    if (!entry.is_regular_file()) continue;
    const std::string name = entry.path().filename().string();
    ++files;
    if (name == "posix_dos.cpp") continue;
    std::ifstream in(entry.path());
    std::string line;
    for (int n = 1; std::getline(in, line); ++n)
      EXPECT_FALSE(std::regex_search(line, hostInclude)) << entry.path() << ":" << n << ": " << line;
  }
  EXPECT_GT(files, 20) << "the source tree was found";
}

}  // namespace
