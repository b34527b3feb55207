// The end-to-end sandbox.
#include "support/sandbox.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#ifndef KELP_BINARY
// Start hands this to execv, which does not search PATH; a relative value is resolved from
// <root>/cwd, where the child has moved by then.
#define KELP_BINARY "kelp"
#endif

namespace kelp::test {

Sandbox::Sandbox(const TarnSetup& setup) {
  // mkdtemp replaces the six X in place, so the string must be writable and holds the real
  // directory name afterwards.
  std::string tmpl = (std::filesystem::temp_directory_path() / "kelp-e2e-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
  root_ = tmpl;
  InstallTarnOnDisk(root_, setup);
  std::filesystem::create_directories(root_ + "/bin");
}

Sandbox::~Sandbox() {
  // The overload with an error code reports a failed removal there instead of throwing out of the
  // destructor.
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

void Sandbox::Write(const std::string& rel, const std::string& bytes) const {
  std::ofstream out(Path(rel), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string Sandbox::Read(const std::string& rel) const {
  std::ifstream in(Path(rel), std::ios::binary);
  if (!in) return "<missing>";
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool Sandbox::Exists(const std::string& rel) const { return std::filesystem::exists(Path(rel)); }

std::vector<std::string> Sandbox::List(const std::string& rel) const {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(Path(rel))) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

void Sandbox::AddStub(const std::string& name, const std::string& body) const {
  std::string path = Path("bin/" + name);
  // The call is logged before the body runs, so it is recorded even if the body fails. The closing
  // exit 0 hides the status of the body's last command; a stub that should fail must exit itself,
  // as with a body of "exit 3".
  Write("bin/" + name, "#!/bin/sh\necho \"" + name + " $*\" >> \"" + Path("calls.log") + "\"\n" + body + "\nexit 0\n");
  chmod(path.c_str(), 0755);
}

Sandbox::Result Sandbox::Run(const std::vector<std::string>& args,
                             const std::vector<std::pair<std::string, std::string>>& env) const {
  return Wait(Start(args, env));
}

Sandbox::Running Sandbox::Start(const std::vector<std::string>& args,
                                const std::vector<std::pair<std::string, std::string>>& env) const {
  int pipefd[2], errfd[2];
  if (pipe(pipefd) != 0 || pipe(errfd) != 0) throw std::runtime_error("pipe");
  pid_t pid = fork();
  if (pid == 0) {
    // Parent and child both set the group, so it exists whichever of them runs first, and Kill can
    // signal it as soon as Start has returned.
    setpgid(0, 0);
    dup2(pipefd[1], 1);
    dup2(errfd[1], 2);
    close(pipefd[0]);
    close(pipefd[1]);
    close(errfd[0]);
    close(errfd[1]);
    int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    if (chdir(Path("cwd").c_str()) != 0) _exit(127);
    setenv("PATH", (root_ + "/bin:/usr/bin:/bin").c_str(), 1);
    setenv("KELP_DRIVE_C", Path("c").c_str(), 1);
    // A value from the test runner's own environment must not leak into the run; a test that wants
    // one passes it in env, which is applied last and can override PATH too.
    unsetenv("KELP_ROUND");
    if (fileSizeLimit > 0) {
      // An ignored signal stays ignored across execv, so a write past the limit returns an error
      // instead of killing the program.
      signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{static_cast<rlim_t>(fileSizeLimit), static_cast<rlim_t>(fileSizeLimit)};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (openFileLimit > 0) {
      const rlimit limit{static_cast<rlim_t>(openFileLimit), static_cast<rlim_t>(openFileLimit)};
      setrlimit(RLIMIT_NOFILE, &limit);
    }
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    // argv points into bin and copy, so both must stay alive and unchanged until execv; the null
    // pointer ends the list.
    std::vector<char*> argv;
    std::string bin = KELP_BINARY;
    argv.push_back(bin.data());
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(bin.c_str(), argv.data());
    _exit(127);
  }
  setpgid(pid, pid);
  // The parent must drop its write ends, or the reads in Wait would never see the end of the
  // output.
  close(pipefd[1]);
  close(errfd[1]);
  return {pid, pipefd[0], errfd[0]};
}

// Output is drained before waitpid, since a child blocked on a full pipe would never exit. The
// read ends when the last process holding the write end closes it, programs started by the run
// included. A run ended by a signal gets status -1.
Sandbox::Result Sandbox::Wait(Running running) {
  Result r;
  char buf[65536];
  ssize_t n;
  while ((n = read(running.out, buf, sizeof buf)) > 0) r.out.append(buf, static_cast<size_t>(n));
  close(running.out);
  // Standard error is a few lines at most: it waits in its pipe meanwhile.
  while (running.err >= 0 && (n = read(running.err, buf, sizeof buf)) > 0) r.err.append(buf, static_cast<size_t>(n));
  if (running.err >= 0) close(running.err);
  int status = 0;
  waitpid(running.pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// The negative number addresses the process group. Wait is still needed afterwards to reap the
// child and close the pipes.
void Sandbox::Kill(const Running& r) { kill(-r.pid, SIGKILL); }

}  // namespace kelp::test
