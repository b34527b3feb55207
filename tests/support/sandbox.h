// A scratch TARN BBS on disk for end-to-end tests of the real kelp binary,
// with stub network programs on PATH that record their calls.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "support/tarn_fixture.h"

namespace kelp::test {

class Sandbox {
 public:
  explicit Sandbox(const TarnSetup& setup = TarnSetup{});
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const std::string& root() const { return root_; }
  std::string Path(const std::string& rel) const { return root_ + "/" + rel; }
  void Write(const std::string& rel, const std::string& bytes) const;
  std::string Read(const std::string& rel) const;  // "<missing>" when absent
  bool Exists(const std::string& rel) const;
  // Names of the entries of a directory, sorted.
  std::vector<std::string> List(const std::string& rel) const;

  // A stub program in <root>/bin: a shell script that appends
  // "<name> <args>" to <root>/calls.log and then runs `body`.
  void AddStub(const std::string& name, const std::string& body = "") const;
  std::string Calls() const { return Read("calls.log"); }

  struct Result {
    int status = -1;
    std::string out;
    std::string err;  // standard error
  };
  // Runs build/kelp with `args` in <root>/cwd, stdin from /dev/null,
  // PATH=<root>/bin:/usr/bin:/bin and KELP_DRIVE_C=<root>/c, plus `env`.
  Result Run(const std::vector<std::string>& args,
             const std::vector<std::pair<std::string, std::string>>& env = {}) const;

  // The same, without waiting: the run is the leader of its own process
  // group, so Kill stops it with every program it started.
  struct Running {
    int pid = -1;
    int out = -1;  // read end of its standard output
    int err = -1;  // read end of its standard error
  };
  Running Start(const std::vector<std::string>& args,
                const std::vector<std::pair<std::string, std::string>>& env = {}) const;
  static Result Wait(Running r);
  // When non-zero, runs get this limit on the size of any file they write
  // (RLIMIT_FSIZE, its signal ignored): a write past it fails as a full
  // disk would.
  long fileSizeLimit = 0;
  // When non-zero, runs may hold at most this many descriptors open
  // (RLIMIT_NOFILE, its soft and hard limit).
  long openFileLimit = 0;
  static void Kill(const Running& r);  // SIGKILL to the whole group

 private:
  std::string root_;
};

}  // namespace kelp::test
