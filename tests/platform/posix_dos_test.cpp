// The real host layer in a scratch directory: host-absolute paths, read-only
// files, the console, the clock, the PATH search and the run lock. The file
// rules that every Dos keeps are in dos_contract_test.cpp.
#include "run/net_clock.h"
#include "platform/posix_dos.h"

#include <fcntl.h>
#include <poll.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace kelp {
namespace {

using Names = std::vector<std::string>;

std::string ErrorOf(const std::function<void()>& op) {
  try {
    op();
  } catch (const DosError& e) {
    return e.what();
  }
  return "no error";
}

// Points a standard descriptor at a file for the life of the object.
class RedirectFd {
 public:
  RedirectFd(int fd, const std::string& path, int flags) : fd_(fd) {
    std::fflush(nullptr);
    saved_ = dup(fd);
    int file = open(path.c_str(), flags | O_CLOEXEC, 0644);
    EXPECT_GE(file, 0) << path;
    dup2(file, fd);
    close(file);
  }
  ~RedirectFd() {
    dup2(saved_, fd_);
    close(saved_);
  }

 private:
  int fd_;
  int saved_;
};

class PosixDosTest : public ::testing::Test {
 protected:
  PosixDosTest() {
    std::string pattern = ::testing::TempDir() + "kelp-posix-XXXXXX";
    EXPECT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    for (const char* name : {"KELP_DRIVE_C", "KELP_DRIVE_D", "PATH", "TZ", "KELP_TEST_VAR"}) {
      const char* v = getenv(name);
      savedEnv_[name] = v ? std::optional<std::string>(v) : std::nullopt;
    }
    char cwd[4096];
    EXPECT_NE(getcwd(cwd, sizeof cwd), nullptr);
    savedCwd_ = cwd;
    setenv("KELP_DRIVE_C", root_.c_str(), 1);
  }
  ~PosixDosTest() override {
    for (const auto& [name, value] : savedEnv_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
    tzset();
    EXPECT_EQ(chdir(savedCwd_.c_str()), 0);
    std::error_code ignored;
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(root_, ignored);
  }

  std::string Host(const std::string& rel) const { return root_ + "/" + rel; }
  void Seed(const std::string& rel, const std::string& bytes, mode_t mode = 0644) {
    std::filesystem::create_directories(std::filesystem::path(Host(rel)).parent_path());
    std::ofstream(Host(rel), std::ios::binary) << bytes;
    chmod(Host(rel).c_str(), mode);
  }
  std::optional<std::string> Slurp(const std::string& rel) const {
    std::ifstream in(Host(rel), std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The exact names in a scratch directory, sorted.
  Names Entries(const std::string& rel = "") const {
    Names out;
    for (const auto& e : std::filesystem::directory_iterator(rel.empty() ? root_ : Host(rel))) {
      out.push_back(e.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  void Script(const std::string& rel, const std::string& body, mode_t mode = 0755) {
    Seed(rel, "#!/bin/sh\n" + body + "\n", mode);
  }

  std::string root_;
  std::string savedCwd_;
  std::map<std::string, std::optional<std::string>> savedEnv_;
};

TEST_F(PosixDosTest, HostAbsolutePathsAreLookedUpWithoutRegardToCase) {
  Seed("Tarn/LOCAL.NET", "abc");
  PosixDos dos;
  // Upper-cased below the scratch root: the exact spelling fails, so every
  // part is matched against the listing of its directory.
  const std::string tarn = root_ + "/TARN";
  {
    DosFile f(dos, tarn + "\\local.net", OpenMode::kReadExisting);
    char buf[8];
    ASSERT_EQ(f.ReadAt(1, buf, sizeof buf), 3u);
    EXPECT_EQ(std::string(buf, 3), "abc");
  }
  DosFile(dos, tarn + "/P0.NET", OpenMode::kReadWrite);
  EXPECT_EQ(Entries("Tarn"), (Names{"LOCAL.NET", "p0.net"}));
  EXPECT_EQ(dos.FileSize(tarn + "/Local.Net"), 3);
  dos.Delete(tarn + "/local.net");
  EXPECT_EQ(Entries("Tarn"), Names{"p0.net"});
  EXPECT_EQ(ErrorOf([&] { dos.Delete(tarn + "/LOCAL.NET"); }), "File not found");
  EXPECT_EQ(ErrorOf([&] { dos.Open(tarn + "/NONE.TXT", OpenMode::kReadExisting); }), "File not found");
  EXPECT_EQ(ErrorOf([&] { dos.Open(root_ + "/NODIR/X.DAT", OpenMode::kReadWrite); }), "Path not found");
  EXPECT_EQ(ErrorOf([&] { dos.Open(tarn + "/p0.net/X.DAT", OpenMode::kReadWrite); }), "Path not found");
  EXPECT_EQ(ErrorOf([&] { dos.Open(tarn, OpenMode::kReadWrite); }), "Path/File access error")
      << "a directory is no file";
  EXPECT_EQ(Entries("Tarn"), Names{"p0.net"}) << "nothing created by the failures";
}

TEST_F(PosixDosTest, BytesLandAtPositionsCountedFromOne) {
  PosixDos dos;
  DosFile f(dos, "C:\\REC.DAT", OpenMode::kReadWrite);
  f.WriteAt(1, "hello");
  f.WriteAt(1, "J");
  f.WriteAt(8, "X");
  EXPECT_EQ(Slurp("rec.dat"), std::string("Jello\0\0X", 8)) << "written through at once, read back by the host";
  char buf[4];
  ASSERT_EQ(f.ReadAt(5, buf, sizeof buf), 4u);
  EXPECT_EQ(std::string(buf, 4), std::string("o\0\0X", 4));
  EXPECT_EQ(f.ReadAt(8, buf, sizeof buf), 1u);
  f.Truncate(2);
  EXPECT_EQ(Slurp("rec.dat"), "Je");
  EXPECT_EQ(f.Size(), 2);
  EXPECT_EQ(ErrorOf([&] { f.ReadAt(0, buf, 1); }), "Bad record number");
  EXPECT_EQ(ErrorOf([&] { f.WriteAt(0, "x"); }), "Bad record number");
}

TEST_F(PosixDosTest, RenameReplacesDifferentlyCasedTargetsAndLowerCasesTheName) {
  Seed("LO.NET", "new");
  Seed("LOCAL.NET", "old");
  Seed("Local.Net", "older");
  PosixDos dos;
  dos.Rename("C:\\lo.net", root_ + "/LOCAL.NET");
  EXPECT_EQ(Entries(), Names{"local.net"});
  EXPECT_EQ(Slurp("local.net"), "new");
  dos.Rename("C:\\LOCAL.NET", "C:\\local.NET");  // the source itself is never removed
  EXPECT_EQ(Entries(), Names{"local.net"});
  EXPECT_EQ(Slurp("local.net"), "new");
}

// Only regular files are files. The test holds both ends of the FIFO open
// itself, so that an open that waits for a writer cannot hang it.
// Across two file systems link(2) can only refuse: nothing is made, and
// the caller copies.
TEST_F(PosixDosTest, LinkToAnotherFileSystemIsNoLinkAndMakesNothing) {
  std::string other = "/dev/shm/kelp-link-XXXXXX";
  struct stat here {}, there {};
  if (!mkdtemp(other.data())) GTEST_SKIP() << "no /dev/shm to link across";
  ASSERT_EQ(stat(root_.c_str(), &here), 0);
  ASSERT_EQ(stat(other.c_str(), &there), 0);
  if (here.st_dev == there.st_dev) {
    rmdir(other.c_str());
    GTEST_SKIP() << "/dev/shm is on the scratch directory's file system";
  }
  setenv("KELP_DRIVE_D", other.c_str(), 1);
  Seed("LOCAL.NET", "packets");
  PosixDos dos;
  EXPECT_FALSE(dos.Link("C:\\LOCAL.NET", "D:\\KEPT.NET"));
  EXPECT_FALSE(std::filesystem::exists(other + "/kept.net"));
  EXPECT_EQ(Slurp("LOCAL.NET"), "packets");
  std::filesystem::remove_all(other);
}

TEST_F(PosixDosTest, WhatIsNoRegularFileIsAccessDenied) {
  Seed("NET/real.net", "bytes");
  Seed("REAL/X.DAT", "through a linked directory");
  ASSERT_EQ(mkfifo(Host("NET/CALLOUT.NET").c_str(), 0644), 0);
  const int fifo = open(Host("NET/CALLOUT.NET").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fifo, 0);
  ASSERT_EQ(symlink("real.net", Host("NET/LOCAL.NET").c_str()), 0);
  ASSERT_EQ(symlink("gone.net", Host("NET/P0.NET").c_str()), 0);
  ASSERT_EQ(symlink("REAL", Host("LINKED").c_str()), 0);
  setenv("KELP_DRIVE_D", "/dev", 1);
  PosixDos dos;
  struct Case {
    const char* path;
    const char* why;
  };
  const Case cases[] = {
      {"C:\\NET\\CALLOUT.NET", "a FIFO"},
      {"C:\\NET\\LOCAL.NET", "a symbolic link to a file"},
      {"C:\\NET\\local.net", "a symbolic link found without regard to case"},
      {"C:\\NET\\P0.NET", "a dangling symbolic link: nothing is made through it"},
      {"D:\\NULL", "a device through a drive mapping"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(ErrorOf([&] { dos.Open(c.path, OpenMode::kReadExisting); }), "Access denied");
    EXPECT_EQ(ErrorOf([&] { dos.Open(c.path, OpenMode::kReadWrite); }), "Access denied");
  }
  close(fifo);
  EXPECT_EQ(Entries("NET"), (Names{"CALLOUT.NET", "LOCAL.NET", "P0.NET", "real.net"})) << "nothing created";
  EXPECT_EQ(Slurp("NET/real.net"), "bytes");
  // A link on the way to a file is followed: only the last part must be
  // the file itself.
  DosFile f(dos, "C:\\LINKED\\X.DAT", OpenMode::kReadExisting);
  EXPECT_EQ(f.Size(), 26);
}

// Runs `probe` in a child process and returns what it returned.
std::string InChild(const std::function<std::string()>& probe) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::string result = probe();
    ssize_t ignored = write(fds[1], result.data(), result.size());
    (void)ignored;
    _exit(0);
  }
  close(fds[1]);
  std::string result;
  char buf[256];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) result.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return result;
}

// Runs `probe` as an unprivileged user (in a child process when the tests
// run as root, who may write anything) and returns what it returned.
std::string AsUnprivileged(const std::function<std::string()>& probe) {
  if (geteuid() != 0) return probe();
  return InChild([&] { return (setgid(65534) == 0 && setuid(65534) == 0) ? probe() : "setuid failed"; });
}

TEST_F(PosixDosTest, ReadOnlyFilesAreSharedForReadingAndRefuseWrites) {
  Seed("NODES.NET", "1\n2\n", 0444);
  std::filesystem::create_directories(Host("Locked"));
  chmod(root_.c_str(), 0755);
  chmod(Host("Locked").c_str(), 0555);
  std::string result = AsUnprivileged([&] {
    PosixDos dos;
    std::string out;
    std::unique_ptr<File> f = dos.Open("C:\\NODES.NET", OpenMode::kReadWrite);
    char buf[8];
    out += "read " + std::to_string(f->ReadAt(1, buf, sizeof buf)) + ";";
    out += " write " + ErrorOf([&] { f->WriteAt(1, "x", 1); }) + ";";
    out += " truncate " + ErrorOf([&] { f->Truncate(0); }) + ";";
    f.reset();
    out += " create " + ErrorOf([&] { dos.Open("C:\\LOCKED\\NEW.DAT", OpenMode::kReadWrite); });
    return out;
  });
  EXPECT_EQ(result,
            "read 4; write Permission denied; truncate Permission denied; create Permission denied");
  EXPECT_EQ(Slurp("NODES.NET"), "1\n2\n");
}

// WriteAccess answers for the user the process runs as, as an open would:
// a file it may only read, a directory it may not change, a link or
// device that Open refuses; without opening anything.
TEST_F(PosixDosTest, WriteAccessAnswersForThisUser) {
  Seed("RW.DAT", "x", 0644);
  Seed("RO.DAT", "x", 0444);
  Seed("OPEN/IN.DAT", "x", 0666);
  std::filesystem::create_directories(Host("Locked"));
  std::filesystem::create_symlink(Host("RW.DAT"), Host("LINK.DAT"));
  ASSERT_EQ(mkfifo(Host("FIFO").c_str(), 0666), 0);
  chmod(root_.c_str(), 0755);
  chmod(Host("OPEN").c_str(), 0777);
  chmod(Host("Locked").c_str(), 0555);
  const std::string result = AsUnprivileged([&] {
    PosixDos dos;
    std::string out;
    for (const char* path : {"C:\\RW.DAT", "C:\\RO.DAT", "C:\\OPEN\\IN.DAT", "C:\\OPEN", "C:\\LOCKED",
                             "C:\\LINK.DAT", "C:\\FIFO", "C:\\NONE.DAT"}) {
      const std::optional<bool> a = dos.WriteAccess(path);
      out += std::string(path + 3) + "=" + (a ? (*a ? "yes" : "no") : "none") + " ";
    }
    return out;
  });
  // RW.DAT belongs to root: the unprivileged user may not write it either.
  const std::string expected = geteuid() == 0
                                   ? "RW.DAT=no RO.DAT=no OPEN\\IN.DAT=yes OPEN=yes LOCKED=no LINK.DAT=no FIFO=no NONE.DAT=none "
                                   : "RW.DAT=yes RO.DAT=no OPEN\\IN.DAT=yes OPEN=yes LOCKED=no LINK.DAT=no FIFO=no NONE.DAT=none ";
  EXPECT_EQ(result, expected);
  EXPECT_EQ(Entries(), (Names{"FIFO", "LINK.DAT", "Locked", "OPEN", "RO.DAT", "RW.DAT"}));
}

// A file-size limit makes the host take part of a write and refuse the
// rest, as a disk that fills up does: a write that landed only in part is
// an error, never taken for a whole one.
TEST_F(PosixDosTest, WriteThatTheHostCutsShortIsAnError) {
  constexpr rlim_t kLimit = 1000;
  struct Case {
    bool gathered;
    std::vector<std::string> pieces;
    const char* why;
  };
  const Case cases[] = {
      {false, {std::string(3000, 'p')}, "plain write"},
      {true, {std::string(600, 'a'), std::string(600, 'b'), std::string(1800, 'c')},
       "gathered write, cut inside its second piece"},
      {true, std::vector<std::string>(2500, "x"), "gathered write of more pieces than one call takes"},
      {true, {std::string(300 << 10, 'g'), std::string(20, 'h')},
       "gathered write large enough to have its blocks reserved first"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::string joined;
    for (const std::string& p : c.pieces) joined += p;
    const std::vector<std::string_view> views(c.pieces.begin(), c.pieces.end());
    const std::string error = InChild([&] {
      // Past the limit the host sends SIGXFSZ, which would end the child.
      signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{kLimit, kLimit};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return std::string("setrlimit failed");
      PosixDos dos;
      DosFile f(dos, "C:\\CUT.DAT", OpenMode::kReadWrite);
      return ErrorOf([&] {
        if (c.gathered) {
          f.WriteGather(1, views);
        } else {
          f.WriteAt(1, joined);
        }
      });
    });
    EXPECT_TRUE(error == "Path/File access error" || error == "Disk full") << error;
    EXPECT_EQ(Slurp("cut.dat"), joined.substr(0, kLimit)) << "the host took the bytes up to its limit";
    std::filesystem::remove(Host("cut.dat"));
  }
}

TEST_F(PosixDosTest, ConsoleIsBufferedAndPlainWhenNotATerminal) {
  Seed("keys.txt", "k");
  {
    RedirectFd out(1, Host("console.txt"), O_WRONLY | O_CREAT | O_TRUNC);
    RedirectFd in(0, Host("keys.txt"), O_RDONLY);
    PosixDos dos;
    EXPECT_FALSE(dos.OutputIsTerminal());
    EXPECT_FALSE(dos.InputIsTerminal());
    dos.ClearScreen();
    dos.Print("one\n");
    EXPECT_EQ(Slurp("console.txt"), "") << "held until a flush";
    EXPECT_FALSE(dos.TakeKey()) << "a file on standard input has no keys waiting";
    EXPECT_EQ(lseek(0, 0, SEEK_CUR), 0) << "and nothing of it is read";
    dos.Print(std::string(10000, 'x'));
    EXPECT_GE(Slurp("console.txt")->size(), 10000u) << "a large buffer goes out by itself";
    dos.Print("two\n");
  }  // destruction flushes
  EXPECT_EQ(Slurp("console.txt"), "one\n" + std::string(10000, 'x') + "two\n") << "no screen clearing codes";
}

// Lines printed before a long write phase are out before it: a run killed
// in it has shown them. Looking at files changes none and writes nothing.
TEST_F(PosixDosTest, WaitingConsoleBytesGoOutBeforeEveryChangeToAFile) {
  const struct {
    const char* name;
    bool changes;
    std::function<void(PosixDos&)> op;
    const char* error = "no error";
  } cases[] = {
      {"open that creates", true, [](PosixDos& d) { DosFile f(d, "C:\\NEW.DAT", OpenMode::kReadWrite); }},
      {"lock that creates", true, [](PosixDos& d) { d.Lock("C:\\KELP.LCK", 0); }},
      {"write", true, [](PosixDos& d) { DosFile(d, "C:\\OLD.DAT", OpenMode::kReadWrite).WriteAt(4, "!"); }},
      {"gathered write", true,
       [](PosixDos& d) { DosFile(d, "C:\\OLD.DAT", OpenMode::kReadWrite).WriteGather(1, {"n", "ew"}); }},
      {"truncate", true, [](PosixDos& d) { DosFile(d, "C:\\OLD.DAT", OpenMode::kReadWrite).Truncate(1); }},
      {"delete", true, [](PosixDos& d) { d.Delete("C:\\old.dat"); }},
      {"rename", true, [](PosixDos& d) { d.Rename("C:\\OLD.DAT", "C:\\MOVED.DAT"); }},
      {"looking only", false,
       [](PosixDos& d) {
         DosFile f(d, "C:\\OLD.DAT", OpenMode::kReadWrite);
         char c = 0;
         f.ReadAt(1, &c, 1);
         DosFile text(d, "C:\\OLD.DAT", OpenMode::kReadExisting);
         d.FileSize("C:\\OLD.DAT");
         d.ListNames("C:\\NOSUCH");
         d.FileTime("C:\\OLD.DAT");
       }},
      {"a write that is refused", false,
       [](PosixDos& d) { DosFile(d, "C:\\OLD.DAT", OpenMode::kReadExisting).WriteAt(1, "x"); },
       "Permission denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Seed("OLD.DAT", "old");
    std::filesystem::remove(Host("new.dat"));
    std::filesystem::remove(Host("kelp.lck"));
    std::optional<std::string> held, after;
    std::string error;
    {
      RedirectFd out(1, Host("console.txt"), O_WRONLY | O_CREAT | O_TRUNC);
      PosixDos dos;
      dos.Print("line\n");
      held = Slurp("console.txt");
      error = ErrorOf([&] { c.op(dos); });
      after = Slurp("console.txt");
    }
    EXPECT_EQ(held, "") << "held while nothing changes";
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(after, c.changes ? "line\n" : "");
  }
}

// Without a change to a file the bytes still wait no longer than a second
// once the run prints again or reads a file (slow storage). (The sleeps only
// make sure that the second has passed; nothing is timed.)
TEST_F(PosixDosTest, ConsoleBytesASecondOldGoOutAtTheNextPrintOrRead) {
  Seed("OLD.DAT", "old");
  const std::vector<std::pair<const char*, std::function<void(PosixDos&)>>> nexts = {
      {"print", [](PosixDos& d) { d.Print("two"); }},
      {"read", [](PosixDos& d) {
         DosFile f(d, "C:\\OLD.DAT", OpenMode::kReadExisting);
         char c = 0;
         f.ReadAt(1, &c, 1);
       }},
      {"size", [](PosixDos& d) { d.FileSize("C:\\OLD.DAT"); }},
      {"list", [](PosixDos& d) { d.ListNames("C:\\NOSUCH"); }},
  };
  for (const auto& [name, next] : nexts) {
    SCOPED_TRACE(name);
    std::optional<std::string> held, shown;
    {
      RedirectFd out(1, Host("console.txt"), O_WRONLY | O_CREAT | O_TRUNC);
      PosixDos dos;
      dos.Print("one\n");
      next(dos);
      held = Slurp("console.txt");
      std::this_thread::sleep_for(std::chrono::milliseconds(1100));
      next(dos);
      shown = Slurp("console.txt");
    }
    EXPECT_EQ(held, "") << "not yet a second old";
    EXPECT_EQ(shown.value_or("").substr(0, 4), "one\n");
  }
}

// A pipe whose reader has gone: the console's writes fail, and the process
// goes on (a broken pipe does not end it) with its files.
TEST_F(PosixDosTest, ConsoleWithoutAReaderIsDroppedAndTheRunGoesOn) {
  struct sigaction before {};
  ASSERT_EQ(sigaction(SIGPIPE, nullptr, &before), 0);
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  close(pipeFds[0]);
  std::fflush(nullptr);
  const int savedOut = dup(1);
  dup2(pipeFds[1], 1);
  close(pipeFds[1]);
  bool ignoredMeanwhile = false;
  {
    PosixDos dos;
    struct sigaction during {};
    sigaction(SIGPIPE, nullptr, &during);
    ignoredMeanwhile = during.sa_handler == SIG_IGN;
    dos.Print(std::string(10000, 'x'));  // past 8 KB: written at once
    dos.Print("more\n");
    dos.Flush();
    DosFile f(dos, "C:\\AFTER.DAT", OpenMode::kReadWrite);
    f.WriteAt(1, "still here");
    dos.Print("and at the end\n");
  }
  dup2(savedOut, 1);
  close(savedOut);
  EXPECT_TRUE(ignoredMeanwhile);
  EXPECT_EQ(Slurp("after.dat"), "still here");
  struct sigaction after {};
  ASSERT_EQ(sigaction(SIGPIPE, nullptr, &after), 0);
  EXPECT_EQ(after.sa_handler, before.sa_handler) << "the disposition is given back with the Dos";
}

// Started with standard output closed, the run's first file would get its
// descriptor, and the console's bytes would land in it.
TEST_F(PosixDosTest, ClosedStandardOutputIsNoFilesDescriptor) {
  std::fflush(nullptr);
  const int savedOut = dup(1);
  close(1);
  {
    PosixDos dos;
    DosFile f(dos, "C:\\FIRST.DAT", OpenMode::kReadWrite);
    dos.Print("console\n");
    dos.Flush();
    f.WriteAt(1, "data");
  }
  dup2(savedOut, 1);
  close(savedOut);
  EXPECT_EQ(Slurp("first.dat"), "data");
}

// This process ignores a broken pipe; its child programs must not inherit
// that, nor lose the signals that their parent's caller had blocked. (The
// child is grep itself: a shell would clear its mask.)
TEST_F(PosixDosTest, ChildGetsTheDefaultBrokenPipeActionAndTheSignalMask) {
  setenv("PATH", "/usr/bin:/bin", 1);
  sigset_t blocked, old;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR2);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &old), 0);
  ProgramOutcome ran = ProgramOutcome::kNotFound;
  {
    RedirectFd out(1, Host("signals.txt"), O_WRONLY | O_CREAT | O_TRUNC);
    PosixDos dos;
    ran = dos.RunProgram({"grep", "-E", "^Sig(Ign|Blk):", "/proc/self/status"}, {});
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ASSERT_EQ(ran, ProgramOutcome::kRan);
  std::map<std::string, unsigned long long> masks;
  std::istringstream lines(Slurp("signals.txt").value_or(""));
  for (std::string name, hex; lines >> name >> hex;) masks[name] = std::stoull(hex, nullptr, 16);
  ASSERT_EQ(masks.size(), 2u) << Slurp("signals.txt").value_or("<none>");
  EXPECT_EQ(masks["SigIgn:"] & (1ULL << (SIGPIPE - 1)), 0u) << "a broken pipe ends the child as usual";
  EXPECT_NE(masks["SigBlk:"] & (1ULL << (SIGUSR2 - 1)), 0u) << "the mask is the caller's";
}

// A pseudo-terminal on standard input and output for the life of the object.
class OnTerminal {
 public:
  OnTerminal() {
    std::fflush(nullptr);
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(master_, 0);
    EXPECT_EQ(grantpt(master_), 0);
    EXPECT_EQ(unlockpt(master_), 0);
    int slave = open(ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(slave, 0);
    savedIn_ = dup(0);
    savedOut_ = dup(1);
    dup2(slave, 0);
    dup2(slave, 1);
    close(slave);
  }
  ~OnTerminal() {
    dup2(savedIn_, 0);
    dup2(savedOut_, 1);
    close(savedIn_);
    close(savedOut_);
    close(master_);
  }
  // Types a line and waits until the terminal hands it out.
  void Type(const std::string& line) {
    EXPECT_EQ(write(master_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    pollfd p{0, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 10000), 1);
  }
  // What the program wrote to the terminal so far.
  std::string Screen() {
    std::string out;
    pollfd p{master_, POLLIN, 0};
    char buf[256];
    while (poll(&p, 1, 200) == 1) {
      ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }

 private:
  int master_ = -1, savedIn_ = -1, savedOut_ = -1;
};

TEST_F(PosixDosTest, KeysAreTakenOneByOneFromATerminal) {
  OnTerminal tty;
  PosixDos dos;
  termios before;
  ASSERT_EQ(tcgetattr(0, &before), 0);
  EXPECT_TRUE(dos.InputIsTerminal());
  EXPECT_TRUE(dos.OutputIsTerminal());
  EXPECT_FALSE(dos.TakeKey()) << "nothing typed yet";
  tty.Type("a\n");
  EXPECT_TRUE(dos.TakeKey());
  EXPECT_TRUE(dos.TakeKey()) << "the line end is a key of its own";
  EXPECT_FALSE(dos.TakeKey());
  tty.Type("w\n");
  EXPECT_TRUE(dos.WaitKey(60000));
  EXPECT_TRUE(dos.TakeKey());
  EXPECT_FALSE(dos.TakeKey()) << "WaitKey took one key";
  // Nobody types: the wait ends by itself, not before its bound.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(dos.WaitKey(300));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  termios after;
  ASSERT_EQ(tcgetattr(0, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag) << "the terminal's modes are given back";
  dos.ClearScreen();
  dos.Print("hi\n");
  EXPECT_NE(tty.Screen().find("\x1b[H\x1b[2Jhi"), std::string::npos)
      << "a terminal is cleared and sees each line as it ends";
}

TEST_F(PosixDosTest, FreeMemoryIsBytesOfTheHostsMemory) {
  PosixDos dos;
  const uint64_t installed = static_cast<uint64_t>(sysconf(_SC_PHYS_PAGES)) *
                             static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  const uint64_t free = dos.FreeMemory();
  EXPECT_GT(free, 1024u * 1024u) << "counted in bytes, not kilobytes";
  EXPECT_LE(free, installed);
}

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

TEST_F(PosixDosTest, LocalTimeCarriesTheZoneOffset) {
  struct Case {
    const char* tz;
    int offset;
    const char* why;
  };
  const Case cases[] = {
      {"UTC0", 0, "UTC"},
      {"XXX-1", 3600, "one hour east of UTC"},
      {"YYY+5", -18000, "five hours west"},
      {"ZZZ-5:30", 19800, "half hours"},
  };
  PosixDos dos;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    setenv("TZ", c.tz, 1);
    tzset();
    time_t before = time(nullptr);
    LocalTime t = dos.Now();
    time_t after = time(nullptr);
    EXPECT_EQ(t.utcOffsetSeconds, c.offset);
    EXPECT_GE(t.hundredths, 0);
    EXPECT_LE(t.hundredths, 99);
    // The local fields less the offset are the host's UNIX time.
    int64_t unixTime = DaysFromCivil(t.year, t.month, t.day) * 86400 + t.hour * 3600 +
                       t.minute * 60 + t.second - t.utcOffsetSeconds;
    // time() may run on a coarser clock than the one Now() reads: a second of slack.
    EXPECT_GE(unixTime, before);
    EXPECT_LE(unixTime, after + 1);
    // NetClock of the real layer is UNIX time to the nearest second.
    int32_t stamp = NetClock(dos);
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, time(nullptr) + 2);
  }
}

TEST_F(PosixDosTest, ProgramsAreFoundOnPathExactlyThenWithoutCase) {
  const std::string out = Host("out.txt");
  for (const char* name : {"tool", "TOOL", "PICK", "Lower"}) {
    Script(std::string("bin/") + name, std::string("printf '%s:%s;' ") + name + " \"$1\" >> " + out);
  }
  Script("bin/pick", "printf 'wrong;' >> " + out, 0644);  // exact name, not executable
  Script("bin2/later", "printf 'later;' >> " + out);
  Script("bin/nonexec", "printf 'wrong;' >> " + out, 0644);
  Script("here", "printf 'here;' >> " + out);
  setenv("PATH", (Host("bin") + ":" + Host("bin2")).c_str(), 1);
  ASSERT_EQ(chdir(root_.c_str()), 0);
  PosixDos dos;
  struct Case {
    std::string name;
    ProgramOutcome outcome;
    const char* why;
  };
  const Case cases[] = {
      {"tool", ProgramOutcome::kRan, "exact name"},
      {"TOOL", ProgramOutcome::kRan, "exact name, not the first in byte order"},
      {"Tool", ProgramOutcome::kRan, "no exact name: TOOL < tool"},
      {"pick", ProgramOutcome::kRan, "the exact file is not executable: the next match runs"},
      {"LOWER", ProgramOutcome::kRan, "mixed-case file"},
      {"LATER", ProgramOutcome::kRan, "a later PATH directory"},
      {"nosuch", ProgramOutcome::kNotFound, "not anywhere"},
      {"NONEXEC", ProgramOutcome::kNotFound, "not executable"},
      {"here", ProgramOutcome::kNotFound, "the current directory is not on PATH"},
      {"", ProgramOutcome::kNotFound, "empty name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(dos.RunProgram({c.name, "$HOME;*|"}, {}), c.outcome);
  }
  EXPECT_EQ(Slurp("out.txt"),
            "tool:$HOME;*|;TOOL:$HOME;*|;TOOL:$HOME;*|;PICK:$HOME;*|;Lower:$HOME;*|;later;")
      << "arguments reach the program untouched by any shell";
  setenv("PATH", (Host("bin") + "::" + Host("bin2")).c_str(), 1);
  EXPECT_EQ(dos.RunProgram({"HERE"}, {}), ProgramOutcome::kRan) << "an empty PATH element names it";
  EXPECT_EQ(Slurp("out.txt")->substr(Slurp("out.txt")->size() - 5), "here;");
}

TEST_F(PosixDosTest, ExactNameOnAnyPathDirectoryComesBeforeEveryCaseVariant) {
  const std::string out = Host("out.txt");
  auto tool = [&](const std::string& rel, mode_t mode = 0755) {
    Script(rel, "printf '%s;' " + rel + " >> " + out, mode);
  };
  tool("bin1/NETWORK1");
  tool("bin2/network1");
  tool("bin2/NETWORK2");
  tool("bin3/network2");
  tool("bin1/NETWORK3");
  tool("bin2/network3", 0644);
  setenv("PATH", (Host("bin1") + ":" + Host("bin2") + ":" + Host("bin3")).c_str(), 1);
  PosixDos dos;
  struct Case {
    const char* name;
    const char* ran;
    const char* why;
  };
  const Case cases[] = {
      {"network1", "bin2/network1;", "the exact name in a later directory"},
      {"Network2", "bin2/NETWORK2;", "no exact name: the first directory with a match"},
      {"network3", "bin1/NETWORK3;", "the exact file is not executable: a case variant runs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::filesystem::remove(out);
    EXPECT_EQ(dos.RunProgram({c.name}, {}), ProgramOutcome::kRan);
    EXPECT_EQ(Slurp("out.txt"), c.ran);
  }
}

TEST_F(PosixDosTest, ChildGetsTheExtraVariablesAndTheConsoleAfterAFlush) {
  Script("bin/showenv", "printf '[%s]' \"$KELP_TEST_VAR\"\nprintf '%s' \"$KELP_TEST_VAR\" > " +
                            Host("env.txt") + "\nexit 3");
  setenv("PATH", Host("bin").c_str(), 1);
  setenv("KELP_TEST_VAR", "old", 1);
  {
    RedirectFd out(1, Host("console.txt"), O_WRONLY | O_CREAT | O_TRUNC);
    PosixDos dos;
    dos.Print("before");
    EXPECT_EQ(dos.RunProgram({"SHOWENV"}, {{"KELP_TEST_VAR", "replaced value"}}), ProgramOutcome::kRan)
        << "an exit status of 3 is not read";
    dos.Print("after");
  }
  EXPECT_EQ(Slurp("env.txt"), "replaced value");
  EXPECT_EQ(Slurp("console.txt"), "before[replaced value]after");
  EXPECT_STREQ(getenv("KELP_TEST_VAR"), "old") << "only the child's environment changes";
}

// How a child ended: its exit status, or the signal that ended it (status
// 1 then, which the hand-off's second run passes on as a failure).
TEST_F(PosixDosTest, LastProgramTellsTheExitStatusFromTheSignal) {
  Script("bin/ends", "[ \"$1\" = signal ] && kill -\"$2\" $$\nexit \"$2\"");
  setenv("PATH", (Host("bin") + ":/usr/bin:/bin").c_str(), 1);
  PosixDos dos;
  EXPECT_EQ(dos.LastProgramStatus(), 0) << "before any";
  EXPECT_EQ(dos.LastProgramSignal(), 0) << "before any";
  struct Case {
    std::vector<std::string> argv;
    int status;
    int signal;
  };
  const Case cases[] = {
      {{"ends", "status", "7"}, 7, 0},
      {{"ends", "signal", "9"}, 1, 9},
      {{"ends", "status", "0"}, 0, 0},
      {{"ends", "signal", "15"}, 1, 15},
      {{"ends", "status", "255"}, 255, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv[1] + " " + c.argv[2]);
    ASSERT_EQ(dos.RunProgram(c.argv, {}), ProgramOutcome::kRan);
    EXPECT_EQ(dos.LastProgramStatus(), c.status);
    EXPECT_EQ(dos.LastProgramSignal(), c.signal);
  }
}

// Started by a parent that ignores SIGCHLD, the kernel would reap each
// child itself: waitpid would find no status, and a failing program would
// pass for one that ended with 0. The Dos waits as with the default, and
// gives the disposition back.
TEST_F(PosixDosTest, LastProgramStatusIsReadWhenStartedWithChildSignalsIgnored) {
  Script("bin/fails", "exit 3");
  setenv("PATH", (Host("bin") + ":/usr/bin:/bin").c_str(), 1);
  struct sigaction ignore {}, before {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ASSERT_EQ(sigaction(SIGCHLD, &ignore, &before), 0);
  int status = -1;
  {
    PosixDos dos;
    ASSERT_EQ(dos.RunProgram({"fails"}, {}), ProgramOutcome::kRan);
    status = dos.LastProgramStatus();
  }
  struct sigaction after {};
  sigaction(SIGCHLD, nullptr, &after);
  sigaction(SIGCHLD, &before, nullptr);
  EXPECT_EQ(status, 3);
  EXPECT_EQ(after.sa_handler, SIG_IGN) << "the disposition is given back with the Dos";
}

TEST_F(PosixDosTest, OwnFilesStayClosedInTheChild) {
  Script("bin/fds", "ls -l /proc/$$/fd/ > " + Host("fds.txt"));
  setenv("PATH", (Host("bin") + ":/usr/bin:/bin").c_str(), 1);
  PosixDos dos;
  DosFile held(dos, "C:\\HELD.DAT", OpenMode::kReadWrite);
  std::unique_ptr<DosLock> lock = dos.Lock("C:\\KELP.LCK", 0);
  ASSERT_NE(lock, nullptr);
  ASSERT_EQ(dos.RunProgram({"fds"}, {}), ProgramOutcome::kRan);
  std::string fds = Slurp("fds.txt").value_or("");
  EXPECT_NE(fds.find(" -> "), std::string::npos) << "the listing was made: " << fds;
  EXPECT_EQ(fds.find("held.dat"), std::string::npos) << fds;
  EXPECT_EQ(fds.find("kelp.lck"), std::string::npos) << fds;
}

// A deleted large file's name goes at once and can be used again straight
// away.
TEST_F(PosixDosTest, DeletedLargeFileIsGoneAtOnce) {
  Seed("NET/LOCAL.NET", "x");
  std::filesystem::resize_file(Host("NET/LOCAL.NET"), std::uintmax_t{16} << 20);
  PosixDos dos;
  dos.Delete("C:\\NET\\local.net");
  EXPECT_EQ(Entries("NET"), Names{});
  EXPECT_FALSE(dos.FileSize("C:\\NET\\LOCAL.NET"));
  DosFile again(dos, "C:\\NET\\LOCAL.NET", OpenMode::kReadWrite);
  EXPECT_EQ(again.Size(), 0);
}

// The layer keeps the directory listings it read; the run's own creates,
// deletes and renames must show in them at once. Every name below is
// looked up in a case it does not have on disk, so each lookup goes
// through a kept listing.
TEST_F(PosixDosTest, KeptListingsSeeTheRunsOwnChangesAtOnce) {
  // A drive directory with a trailing "/" is the same directory as without.
  setenv("KELP_DRIVE_C", (root_ + "/").c_str(), 1);
  Seed("NET/DATA.TXT", "upper");
  Seed("NET/Data.txt", "mixed");
  Seed("NET/Old.Net", "o");
  PosixDos dos;
  auto read = [&](const std::string& path) {
    DosFile f(dos, path, OpenMode::kReadExisting);
    std::string bytes(static_cast<size_t>(f.Size()), '\0');
    bytes.resize(f.ReadAt(1, bytes.data(), bytes.size()));
    return bytes;
  };
  auto create = [&](const std::string& path, std::string_view bytes) {
    DosFile f(dos, path, OpenMode::kReadWrite);
    f.WriteAt(1, bytes);
  };
  // Read the listings of the drive and of NET.
  EXPECT_EQ(dos.FileSize("C:\\Top.Dat"), std::nullopt);
  EXPECT_EQ(dos.FileSize("C:\\net\\New.Dat"), std::nullopt);

  create("C:\\NET\\NEW.DAT", "n");
  EXPECT_EQ(dos.FileSize("C:\\net\\New.Dat"), 1) << "created";
  create("C:\\TOP.DAT", "t");
  EXPECT_EQ(dos.FileSize("C:\\Top.Dat"), 1) << "created in the drive directory, spelled with its \"/\"";
  create("C:\\NET\\..\\NET\\SIDE.DAT", "s");
  EXPECT_EQ(dos.FileSize("C:\\net\\Side.Dat"), 1) << "created through another spelling of NET";

  EXPECT_EQ(read("C:\\NET\\data.TXT"), "upper") << "DATA.TXT < Data.txt";
  dos.Delete("C:\\NET\\data.TXT");
  EXPECT_EQ(read("C:\\NET\\data.TXT"), "mixed") << "deleted: the other spelling is found";
  dos.Delete("C:\\NET\\data.TXT");
  EXPECT_EQ(dos.FileSize("C:\\NET\\data.TXT"), std::nullopt) << "both deleted";
  EXPECT_EQ(ErrorOf([&] { dos.Delete("C:\\NET\\data.TXT"); }), "File not found");

  dos.Rename("C:\\net\\New.Dat", "C:\\NET\\Old.Net");
  EXPECT_EQ(dos.FileSize("C:\\net\\New.Dat"), std::nullopt) << "renamed away";
  EXPECT_EQ(read("C:\\net\\OLD.NET"), "n") << "renamed over the file of that name";
  dos.Rename("C:\\net\\OLD.NET", "C:\\Net\\..\\NET\\MOVED.DAT");
  EXPECT_EQ(read("C:\\net\\Moved.Dat"), "n") << "renamed through another spelling of NET";
  EXPECT_EQ(dos.FileSize("C:\\net\\Old.Net"), std::nullopt);

  EXPECT_EQ(Entries("NET"), (Names{"moved.dat", "side.dat"}));
  EXPECT_EQ(Entries(), (Names{"NET", "top.dat"}));
}

// A listing kept from before does not hide what another program did since:
// an open finds a file made behind the run's back, in any spelling, and a
// file taken away is made anew.
TEST_F(PosixDosTest, KeptListingsGiveWayToChangesFromOutside) {
  setenv("KELP_DRIVE_C", root_.c_str(), 1);
  Seed("NET/GONE.NET", "old");
  PosixDos dos;
  auto contents = [&](const std::string& path) {
    DosFile f(dos, path, OpenMode::kReadWrite);
    std::string bytes(static_cast<size_t>(f.Size()), '\0');
    bytes.resize(f.ReadAt(1, bytes.data(), bytes.size()));
    return bytes;
  };
  EXPECT_EQ(contents("C:\\NET\\GONE.NET"), "old");  // NET is listed now
  Seed("NET/Late.Net", "late");
  std::filesystem::remove(root_ + "/NET/GONE.NET");
  EXPECT_EQ(contents("C:\\NET\\Late.Net"), "late") << "made outside, exact spelling";
  EXPECT_EQ(contents("C:\\NET\\LATE.NET"), "late") << "made outside, another spelling";
  EXPECT_EQ(contents("C:\\NET\\GONE.NET"), "") << "taken away outside: made anew, empty";
  EXPECT_TRUE(std::filesystem::exists(root_ + "/NET/gone.net"));
}

// A listing of names is read now, and the listings kept from before go with
// it: a file that another program made meanwhile is then found in any
// spelling. A file's time is its host modification time, in any zone.
TEST_F(PosixDosTest, NamesAreListedAfreshAndTimesAreTheHostsOwn) {
  Seed("NET/OLD.NET", "old");
  PosixDos dos;
  EXPECT_EQ(dos.FileSize("C:\\NET\\old.net"), 3);  // NET is listed now
  Seed("NET/LOCAL.NET", "late");
  EXPECT_EQ(dos.ListNames("C:\\net"), (Names{"LOCAL.NET", "OLD.NET"}));
  EXPECT_EQ(dos.FileSize("C:\\NET\\local.net"), 4) << "made outside while the listing was kept";

  for (const char* tz : {"UTC0", "XXX-1", "YYY+5:30"}) {
    SCOPED_TRACE(tz);
    setenv("TZ", tz, 1);
    const time_t stamp = 1798000000;  // 2026-12-23 in UTC
    const timespec times[2] = {{stamp, 0}, {stamp, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, Host("NET/OLD.NET").c_str(), times, 0), 0);
    std::optional<LocalTime> t = dos.FileTime("C:\\NET\\Old.Net");
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(NetClockAt(*t, -static_cast<int64_t>(t->utcOffsetSeconds)), stamp);
    EXPECT_EQ(t->utcOffsetSeconds, dos.Now().utcOffsetSeconds);
  }
}

TEST_F(PosixDosTest, KelpRunsThisVeryExecutable) {
  setenv("PATH", "", 1);
  PosixDos dos;
  const std::string report = Host("self.json");
  EXPECT_EQ(dos.RunProgram({"kElP", "--gtest_filter=NoSuchSuite.None", "--gtest_output=json:" + report}, {}),
            ProgramOutcome::kRan);
  EXPECT_NE(Slurp("self.json").value_or("").find("\"tests\": 0"), std::string::npos);
}

TEST_F(PosixDosTest, ProgramThatCannotStartIsIllegalFunctionCall) {
  Seed("bin/garbage", std::string("\x01\x02\x03\x04 not a program"), 0755);
  setenv("PATH", Host("bin").c_str(), 1);
  PosixDos dos;
  EXPECT_EQ(ErrorOf([&] { dos.RunProgram({"garbage"}, {}); }), "Illegal function call");
}

// Tries the lock from another process: true when it was taken there.
bool LockedInChild(const std::string& path, int waitSeconds) {
  pid_t pid = fork();
  if (pid == 0) {
    PosixDos dos;
    _exit(dos.Lock(path, waitSeconds) ? 0 : 1);
  }
  int status = -1;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(PosixDosTest, LockIsHeldAgainstOtherProcessesUntilReleased) {
  PosixDos dos;
  std::unique_ptr<DosLock> lock = dos.Lock("C:\\KELP.LCK", 0);
  ASSERT_NE(lock, nullptr);
  EXPECT_EQ(Entries(), Names{"kelp.lck"}) << "created with a lower-case name";
  EXPECT_FALSE(LockedInChild("C:\\kelp.lck", 0));
  EXPECT_EQ(dos.Lock("c:/Kelp.Lck", 0), nullptr) << "a second open of the file is another holder";
  lock.reset();
  EXPECT_TRUE(LockedInChild("C:\\KELP.LCK", 0));
  EXPECT_EQ(Entries(), Names{"kelp.lck"}) << "never removed";
}

// The probe sees another process's lock and takes none itself: the child's
// try, made while the probe's answer stands, still gets it.
TEST_F(PosixDosTest, LockHeldIsSeenWithoutTakingTheLock) {
  PosixDos dos;
  EXPECT_EQ(dos.LockHeld("C:\\KELP.LCK"), std::nullopt) << "no file";
  std::unique_ptr<DosLock> lock = dos.Lock("C:\\KELP.LCK", 0);
  ASSERT_NE(lock, nullptr);
  EXPECT_EQ(dos.LockHeld("c:/Kelp.Lck"), true);
  lock.reset();
  EXPECT_EQ(dos.LockHeld("C:\\KELP.LCK"), false);
  EXPECT_TRUE(LockedInChild("C:\\KELP.LCK", 0));
  Seed("OTHER.LCK", "");
  std::unique_ptr<DosLock> other = dos.Lock("C:\\OTHER.LCK", 0);
  EXPECT_EQ(dos.LockHeld("C:\\KELP.LCK"), false) << "another file's lock is not this one's";
}

TEST_F(PosixDosTest, LockWaitsForTheHolderToLetGo) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    PosixDos dos;
    std::unique_ptr<DosLock> lock = dos.Lock("C:\\KELP.LCK", 0);
    char c = lock ? 'y' : 'n';
    ssize_t ignored = write(ready[1], &c, 1);
    (void)ignored;
    usleep(300 * 1000);
    _exit(0);
  }
  close(ready[1]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  ASSERT_EQ(c, 'y');
  PosixDos dos;
  EXPECT_NE(dos.Lock("C:\\KELP.LCK", 10), nullptr);
  int status = 0;
  waitpid(pid, &status, 0);
}

}  // namespace
}  // namespace kelp
