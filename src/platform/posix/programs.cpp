// The POSIX host's process side: the environment, the memory available, the
// PATH search (the rule is FindProgramFile's) and child programs started
// with posix_spawn.
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "platform/posix/host.h"

extern char** environ;

namespace kelp::posix {
namespace {

bool IsExecutableFile(const std::string& hostPath) {
  struct stat st;
  return ::stat(hostPath.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         ::access(hostPath.c_str(), X_OK) == 0;
}

// The host file that a program name runs, or nullopt.
std::optional<std::string> FindHostProgram(HostPaths& paths, std::string_view name) {
  ProgramHost host;
  host.resolve = [&paths](std::string_view dosPath) -> std::optional<std::string> {
    ResolvedPath r = paths.Resolve(dosPath);
    if (!r.exists) return std::nullopt;
    return r.hostPath;
  };
  host.list = ListHostDir;
  host.runnable = IsExecutableFile;
  return FindProgramFile(name, HostEnv("PATH"), host);
}

// This process's environment with `env` added or replacing, and for a run of
// KELP itself the run lock it hands down.
std::vector<std::string> ChildEnvironment(const std::vector<std::pair<std::string, std::string>>& env,
                                          bool selfRun) {
  std::vector<std::string> envStrings;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view kv = *e;
    std::string_view name = kv.substr(0, kv.find('='));
    bool replaced = std::any_of(env.begin(), env.end(),
                                [name](const auto& var) { return var.first == name; });
    if (!replaced) envStrings.emplace_back(kv);
  }
  for (const auto& [name, value] : env) envStrings.push_back(name + "=" + value);
  if (selfRun && g_heldLockFd >= 0) envStrings.push_back(std::string(kLockFdVariable) + "=" + std::to_string(g_heldLockFd));
  return envStrings;
}

// Starts the program; returns its process, or throws when it could not start.
pid_t Spawn(const std::string& exe, std::vector<std::string> args, std::vector<std::string> envStrings,
            bool selfRun) {
  std::vector<char*> argvC;
  for (std::string& a : args) argvC.push_back(a.data());
  argvC.push_back(nullptr);
  std::vector<char*> envC;
  for (std::string& s : envStrings) envC.push_back(s.data());
  envC.push_back(nullptr);

  // The child inherits standard input, output and error and the current
  // directory; KELP's own files are close-on-exec.
  pid_t pid = -1;
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  // Duplicating a descriptor onto itself clears its close-on-exec flag in
  // the child only: the second run keeps the lock, nothing else gets it.
  if (selfRun && g_heldLockFd >= 0) ::posix_spawn_file_actions_adddup2(&actions, g_heldLockFd, g_heldLockFd);
  // This process ignores a broken pipe (see the constructor); the child
  // gets the default action back, as any program started from a shell
  // expects, and this process's signal mask, which posix_spawn keeps.
  posix_spawnattr_t attr;
  ::posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  ::posix_spawnattr_setsigdefault(&attr, &defaults);
  ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  int err = ::posix_spawn(&pid, exe.c_str(), &actions, &attr, argvC.data(), envC.data());
  ::posix_spawnattr_destroy(&attr);
  ::posix_spawn_file_actions_destroy(&actions);
  if (err != 0) {
    DosCode code = (err == ENOMEM || err == EAGAIN) ? DosCode::kOutOfMemory
                                                    : DosCode::kIllegalFunctionCall;
    throw DosError(code, "run", exe);
  }
  return pid;
}

}  // namespace
}  // namespace kelp::posix

namespace kelp {

using namespace posix;

std::optional<std::string> PosixDos::GetEnv(std::string_view name) { return HostEnv(name); }

uint64_t PosixDos::FreeMemory() {
  std::ifstream meminfo("/proc/meminfo");
  std::string line;
  while (std::getline(meminfo, line)) {
    static constexpr std::string_view kKey = "MemAvailable:";
    if (line.compare(0, kKey.size(), kKey) != 0) continue;
    char* end = nullptr;
    unsigned long long kb = std::strtoull(line.c_str() + kKey.size(), &end, 10);
    if (end != line.c_str() + kKey.size()) return uint64_t{kb} * 1024;
  }
  long pages = ::sysconf(_SC_AVPHYS_PAGES);
  long pageSize = ::sysconf(_SC_PAGESIZE);
  if (pages < 0 || pageSize < 0) return 0;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
}

ProgramOutcome PosixDos::RunProgram(const std::vector<std::string>& argv,
                                    const std::vector<std::pair<std::string, std::string>>& env) {
  Flush();
  // The child may create, remove or rename anything.
  impl_->paths.Forget();
  if (argv.empty()) return ProgramOutcome::kNotFound;
  std::optional<std::string> exe = FindHostProgram(impl_->paths, argv[0]);
  if (!exe) return ProgramOutcome::kNotFound;
  const bool selfRun = *exe == kSelfProgram;
  const pid_t pid = Spawn(*exe, argv, ChildEnvironment(env, selfRun), selfRun);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  impl_->lastProgramStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
  impl_->lastProgramSignal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return ProgramOutcome::kRan;
}

int PosixDos::LastProgramStatus() { return impl_->lastProgramStatus; }

int PosixDos::LastProgramSignal() { return impl_->lastProgramSignal; }

std::optional<std::string> PosixDos::FindProgram(std::string_view name) {
  return FindHostProgram(impl_->paths, name);
}

}  // namespace kelp
