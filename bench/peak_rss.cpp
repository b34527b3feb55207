// Runs a command and reports its peak resident memory (the largest of the
// command and of every child it waited for) and its wall time: the stand-in
// the benchmarks use where /usr/bin/time is missing. Its report line reads
// like that tool's -v line, so one parser serves both.
//   peak_rss [-o FILE] command [args...]
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  int first = 1;
  const char* reportPath = nullptr;
  if (argc > 2 && std::strcmp(argv[1], "-o") == 0) {
    reportPath = argv[2];
    first = 3;
  }
  if (first >= argc) {
    std::fprintf(stderr, "usage: peak_rss [-o FILE] command [args...]\n");
    return 2;
  }

  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child < 0) {
    std::perror("peak_rss: fork");
    return 2;
  }
  if (child == 0) {
    execvp(argv[first], argv + first);
    std::perror("peak_rss: exec");
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (wait4(child, &status, 0, &usage) < 0) {
    std::perror("peak_rss: wait4");
    return 2;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  std::FILE* report = reportPath ? std::fopen(reportPath, "w") : stderr;
  if (!report) {
    std::perror("peak_rss: report file");
    return 2;
  }
  // On Linux ru_maxrss is in kilobytes and, from wait4, already the largest
  // of the child and of the descendants it waited for.
  std::fprintf(report, "\tElapsed seconds: %.6f\n\tMaximum resident set size (kbytes): %ld\n", seconds,
               static_cast<long>(usage.ru_maxrss));
  if (reportPath) std::fclose(report);
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}
