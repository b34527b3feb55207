// A scratch WWIV 5 installation for differential tests.
#include "support/wwiv_node.h"

#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace kelp::test {

// Runs WWIV's own programs through popen against a node built in a new directory under the
// system's temporary directory. The constructor builds it and puts a failure in error_, so a
// caller asks ok() before anything else. Programs start in dir_, while the file helpers work in
// its wwivnet directory, so a test writes input, runs a program and reads back what it left.
std::string WwivDir() { return std::string(KELP_SOURCE_DIR) + "/../shared/wwiv"; }
bool HaveWwiv() { return std::filesystem::is_regular_file(WwivDir() + "/bin/network3"); }

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

ShellRun Shell(const std::string& line) {
  ShellRun r;
  FILE* p = popen((line + " 2>&1 </dev/null").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int status = pclose(p);
  // A shell ended by a signal gives -1, as a failed popen does, so neither can pass for status 0.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

WwivNode::WwivNode(uint16_t node) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "kelp-wwiv-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) {
    error_ = "mkdtemp failed";
    return;
  }
  // Set before new-node runs, so the destructor also removes what a failed new-node left. After a
  // failed mkdtemp it stays empty and nothing is removed.
  dir_ = tmpl;
  ShellRun made = Shell("HOME=" + Quoted(dir_) + " " + Quoted(WwivDir() + "/new-node") + " " + Quoted(dir_ + "/bbs") +
                        " " + std::to_string(node));
  dir_ += "/bbs";
  if (made.status != 0) error_ = "new-node failed: " + made.out;
}

WwivNode::~WwivNode() {
  if (dir_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(std::filesystem::path(dir_).parent_path(), ec);
}

void WwivNode::SetNode(uint16_t node) {
  // networks.dat: type (1), name (16), directory (69), node (u16), ...
  std::fstream f(dir_ + "/data/networks.dat", std::ios::in | std::ios::out | std::ios::binary);
  // 1 + 16 + 69 = 86, the node number of the first network. It goes low byte first: 1234 (0x04D2)
  // is written as D2 04.
  f.seekp(86);
  const char bytes[2] = {static_cast<char>(node & 0xFF), static_cast<char>(node >> 8)};
  f.write(bytes, 2);
}

ShellRun WwivNode::Program(const std::string& program, const std::string& args) const {
  const bool net = program.rfind("network", 0) == 0;
  return Shell("cd " + Quoted(dir_) + " && HOME=" + Quoted(dir_) + " " + Quoted(WwivDir() + "/bin/" + program) +
               " --bbsdir=" + Quoted(dir_) + (net ? " --net=0 " : " ") + args);
}

void WwivNode::Write(const std::string& name, const std::string& bytes) const {
  std::ofstream(NetDir() + name, std::ios::binary | std::ios::trunc) << bytes;
}

std::string WwivNode::Read(const std::string& name) const {
  std::ifstream in(NetDir() + name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool WwivNode::Exists(const std::string& name) const { return std::filesystem::exists(NetDir() + name); }

void WwivNode::Remove(const std::string& name) const {
  std::error_code ec;
  std::filesystem::remove(NetDir() + name, ec);
}

std::vector<std::string> WwivNode::Names() const {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(NetDir())) names.push_back(e.path().filename().string());
  // directory_iterator gives no fixed order.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace kelp::test
