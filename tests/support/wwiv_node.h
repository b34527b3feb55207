// A WWIV 5 installation made by ../shared/wwiv/new-node in a scratch
// directory, for tests that run WWIV's own network programs on the same
// inputs as KELP's built-in network and compare what both write.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kelp::test {

// Where WWIV's programs are; tests skip when the directory is missing.
std::string WwivDir();
bool HaveWwiv();

struct ShellRun {
  int status = -1;
  std::string out;  // standard output and error
};
// `line` through sh, standard input from /dev/null.
ShellRun Shell(const std::string& line);
// `s` in single quotes for sh (no single quote may be in it).
std::string Quoted(const std::string& s);

class WwivNode {
 public:
  // A new installation of node `node` (new-node's test net) in a scratch
  // directory; `ok()` false, with `error()`, when new-node failed.
  explicit WwivNode(uint16_t node);
  ~WwivNode();
  WwivNode(const WwivNode&) = delete;
  WwivNode& operator=(const WwivNode&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  const std::string& bbsDir() const { return dir_; }
  std::string NetDir() const { return dir_ + "/wwivnet/"; }

  // Gives the installation another node number (networks.dat).
  void SetNode(uint16_t node);
  // network1, network2 or network3 (or wwivutil) with `args`, as new-node
  // says to run them.
  ShellRun Program(const std::string& program, const std::string& args = "") const;

  void Write(const std::string& name, const std::string& bytes) const;  // in NetDir
  std::string Read(const std::string& name) const;  // "" when missing
  bool Exists(const std::string& name) const;
  void Remove(const std::string& name) const;
  // The names in NetDir, sorted.
  std::vector<std::string> Names() const;

 private:
  std::string dir_;
  std::string error_;
};

}  // namespace kelp::test
