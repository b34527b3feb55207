// The layers of src/: only the POSIX host (platform/posix/) includes host
// headers, nothing outside it includes its own headers, and every include
// of a project header points at the folder itself or a layer below.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>

namespace {

const std::filesystem::path kSrc = std::filesystem::path(KELP_SOURCE_DIR) / "src";
const std::filesystem::path kPosixHost = kSrc / "platform" / "posix";

// The folder under src/ that a file belongs to: its layer.
std::string LayerOf(const std::filesystem::path& file) { return file.lexically_relative(kSrc).begin()->string(); }

bool InPosixHost(const std::filesystem::path& file) { return file.parent_path() == kPosixHost; }

TEST(PlatformSeam, HostHeadersOnlyInThePosixLayer) {
  const std::regex hostInclude(
      R"(#\s*include\s*<(unistd|fcntl|dirent|termios|poll|spawn|signal|pwd|grp|sys/[a-z_]+|arpa/[a-z_]+|netinet/[a-z_]+|netdb)\.h>)");
  int files = 0, hostFiles = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(kSrc)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    if (InPosixHost(entry.path())) {
      ++hostFiles;
      continue;
    }
    std::ifstream in(entry.path());
    std::string line;
    for (int n = 1; std::getline(in, line); ++n)
      EXPECT_FALSE(std::regex_search(line, hostInclude)) << entry.path() << ":" << n << ": " << line;
  }
  EXPECT_GT(files, 20) << "the source tree was found";
  EXPECT_GT(hostFiles, 0) << "the POSIX host was found";
}

TEST(PlatformSeam, PosixHostIsReachedOnlyThroughPosixDos) {
  const std::regex hostHeader(R"re(#\s*include\s*"platform/posix/)re");
  for (const auto& entry : std::filesystem::recursive_directory_iterator(kSrc)) {
    if (!entry.is_regular_file() || InPosixHost(entry.path())) continue;
    std::ifstream in(entry.path());
    std::string line;
    for (int n = 1; std::getline(in, line); ++n)
      EXPECT_FALSE(std::regex_search(line, hostHeader)) << entry.path() << ":" << n << ": " << line;
  }
}

// Each folder and the folders it may include from (besides itself).
// kelp's whole run (RunKelp) lies below both entry points, which never
// include each other.
const std::map<std::string, std::set<std::string>> kAllowed = {
    {"tool", {"command", "inbound", "outbound", "calls", "network", "run", "formats", "netprog", "platform"}},
    {"app", {"command", "inbound", "outbound", "calls", "network", "run", "formats", "netprog", "platform"}},
    {"command", {"inbound", "outbound", "calls", "network", "run", "formats", "netprog", "platform"}},
    {"inbound", {"network", "run", "formats", "netprog", "platform"}},
    {"outbound", {"network", "run", "formats", "netprog", "platform"}},
    {"calls", {"network", "run", "formats", "netprog", "platform"}},
    {"network", {"run", "formats", "netprog", "platform"}},
    {"run", {"formats", "netprog", "platform"}},
    {"formats", {"platform"}},
    {"netprog", {"platform"}},
    {"platform", {}},
};

TEST(Layers, EveryIncludePointsDown) {
  const std::regex projectInclude(R"re(#\s*include\s*"([a-z_]+)/[^"]+")re");
  std::set<std::string> seen;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(kSrc)) {
    if (!entry.is_regular_file()) continue;
    const std::string folder = LayerOf(entry.path());
    seen.insert(folder);
    auto allowed = kAllowed.find(folder);
    ASSERT_NE(allowed, kAllowed.end()) << "folder " << folder << " has no place among the layers";
    std::ifstream in(entry.path());
    std::string line;
    std::smatch m;
    for (int n = 1; std::getline(in, line); ++n) {
      if (!std::regex_search(line, m, projectInclude)) continue;
      const std::string to = m[1];
      EXPECT_TRUE(to == folder || allowed->second.count(to) != 0)
          << entry.path() << ":" << n << ": " << folder << " may not include from " << to;
    }
  }
  for (const auto& [folder, below] : kAllowed) EXPECT_TRUE(seen.count(folder)) << "no folder " << folder;
}

}  // namespace
