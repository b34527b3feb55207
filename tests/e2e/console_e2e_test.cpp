// The console of a run that nobody watches: "Hit any key" ends by itself,
// lines are not held back from a file or a pipe when the run is killed, and
// a closed console does not end the run. Through the real binary, with its
// standard descriptors set up as a scheduler or a terminal would leave them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/memory_dos.h"
#include "support/in_process.h"
#include "support/packets.h"
#include "support/sandbox.h"

#ifndef KELP_BINARY
#define KELP_BINARY "kelp"
#endif

namespace kelp {
namespace {

using test::Sandbox;

const std::string kBannerHead = "TARN <--> WWIVnet/WWIVLink Interface Utility\nVersion 5.31\n";

// Starts the real binary as Sandbox::Start does (in <root>/cwd, the stubs
// first on PATH, C: in the box), after `setUp` has arranged the child's
// standard descriptors, session and limits.
pid_t Launch(const Sandbox& box, const std::vector<std::string>& args, const std::function<void()>& setUp) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid != 0) return pid;
  setUp();
  if (chdir(box.Path("cwd").c_str()) != 0) _exit(127);
  setenv("PATH", (box.root() + "/bin:/usr/bin:/bin").c_str(), 1);
  setenv("KELP_DRIVE_C", box.Path("c").c_str(), 1);
  unsetenv("KELP_ROUND");
  std::vector<std::string> words = {KELP_BINARY};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  execv(KELP_BINARY, argv.data());
  _exit(127);
}

void StdinFromDevNull() {
  const int in = open("/dev/null", O_RDONLY);
  dup2(in, 0);
  close(in);
}

int WaitFor(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// --- "Hit any key" after a fatal error. ---

// In-process: the wait passes on the MemoryDos clock, up to its bound, or
// ends when a key arrives; off a terminal there is none.
TEST(ConsoleWait, FatalReportWaitsForAKeyAtMostTheBound) {
  const int64_t kBoundMs = int64_t{kWaitKeySeconds} * 1000;
  const struct {
    const char* name;
    bool inputTty, outputTty;
    int keyAfterMs;  // -1: no key
    bool prompt;
    int64_t waitedMs;
  } cases[] = {
      {"terminal, nobody there", true, true, -1, true, kBoundMs},
      {"terminal, a key after 4 s", true, true, 4000, true, 4000},
      {"terminal, a key only after the bound", true, true, 45000, true, kBoundMs},
      {"output to a file", true, false, -1, false, 0},
      {"input from a file", false, true, 4000, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryDos dos;
    dos.SetTerminal(c.inputTty, c.outputTty);
    if (c.keyAfterMs >= 0) dos.PushKeys(1, c.keyAfterMs);
    auto r = test::RunIn(dos, "U C:\\NOWHERE");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.console.find("Path not found in module KELP"), std::string::npos) << r.console;
    EXPECT_EQ(r.console.find("Hit any key to return to system\n") != std::string::npos, c.prompt) << r.console;
    EXPECT_EQ(dos.SleptMs(), c.waitedMs);
  }
}

// A pseudo-terminal as the controlling terminal of a session of its own.
// The test keeps the terminal's end open too, so that its modes can be
// read once the run is over.
class Pty {
 public:
  Pty() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(master_, 0);
    EXPECT_EQ(grantpt(master_), 0);
    EXPECT_EQ(unlockpt(master_), 0);
    terminal_ = open(ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(terminal_, 0);
  }
  ~Pty() {
    close(master_);
    close(terminal_);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  // In the child: a new session whose controlling terminal this is, on
  // standard input, output and error.
  void BecomeTerminalOfChild() const {
    setsid();
    ioctl(terminal_, TIOCSCTTY, 0);
    for (int fd = 0; fd <= 2; ++fd) dup2(terminal_, fd);
  }
  tcflag_t LocalModes() const {
    termios t{};
    EXPECT_EQ(tcgetattr(terminal_, &t), 0);
    return t.c_lflag;
  }
  // Reads what the program wrote, for up to `ms` milliseconds.
  void ReadScreen(int ms) {
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, ms) != 1) return;
    char buf[4096];
    const ssize_t n = read(master_, buf, sizeof buf);
    if (n > 0) screen_.append(buf, static_cast<size_t>(n));
  }
  void Type(char key) { EXPECT_EQ(write(master_, &key, 1), 1); }
  const std::string& Screen() const { return screen_; }

 private:
  int master_ = -1;
  int terminal_ = -1;
  std::string screen_;
};

// On a real terminal a key typed during the wait ends the run at once, and
// the terminal gets its modes back. That the wait ends by itself is checked
// on the memory host's clock above (the run asks for its bound) and on a
// terminal of PosixDos's own with a short bound, not by sitting it out.
TEST(ConsoleWait, KeyOnATerminalEndsTheWaitAtOnce) {
  Sandbox box;
  Pty pty;
  const tcflag_t before = pty.LocalModes();
  const pid_t pid = Launch(box, {"U", "C:\\NOWHERE"}, [&] { pty.BecomeTerminalOfChild(); });
  // Only tells a run that ended from one that sat out the whole wait.
  const auto bound = std::chrono::seconds(kWaitKeySeconds / 2);
  const auto start = std::chrono::steady_clock::now();
  std::optional<int> status;
  while (!status && std::chrono::steady_clock::now() - start < bound) {
    pty.ReadScreen(100);
    // The run drops keys typed before it waits: one a tenth of a second
    // until it ends makes sure that one comes during the wait.
    if (pty.Screen().find("Hit any key to return to system") != std::string::npos) pty.Type('k');
    int s = 0;
    if (waitpid(pid, &s, WNOHANG) == pid) status = s;
  }
  if (!status) {
    kill(pid, SIGKILL);
    WaitFor(pid);
    FAIL() << "still waiting after " << bound.count() << " s; the screen: " << pty.Screen();
  }
  pty.ReadScreen(100);
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 1);
  EXPECT_NE(pty.Screen().find("Path not found in module KELP"), std::string::npos) << pty.Screen();
  EXPECT_NE(pty.Screen().find("Hit any key to return to system"), std::string::npos) << pty.Screen();
  EXPECT_EQ(pty.LocalModes(), before) << "echo and line editing are given back";
}

// The wait comes after the failed run is done with the BBS: its empty
// leftovers are gone by then, and what the next run makes empty while the
// failed one waits stays. Here the test is that next run: it takes the lock
// and opens P1.NET as a U does before its first packet.
TEST(ConsoleWait, FailedRunWaitingForAKeyLeavesTheNextRunsFilesAlone) {
  Sandbox box;
  box.Write("c/NET/bbsdata.idx", "123456");
  std::filesystem::remove_all(box.Path("c/TARN/MSGS"));
  box.Write("c/NET/LOCAL.NET", test::Packet(test::Hdr(kEmail, 0, 1234, 1, 99), {},
                                            test::MessageText("Hi", "JOE #7 @99", "Mon Jan 07 14:05:33 1991", "b")));
  Pty pty;
  const pid_t pid = Launch(box, {"U", "C:\\TARN"}, [&] { pty.BecomeTerminalOfChild(); });
  const auto start = std::chrono::steady_clock::now();
  while (pty.Screen().find("Hit any key to return to system") == std::string::npos &&
         std::chrono::steady_clock::now() - start < std::chrono::seconds(kWaitKeySeconds))
    pty.ReadScreen(100);
  ASSERT_NE(pty.Screen().find("Hit any key to return to system"), std::string::npos) << pty.Screen();
  EXPECT_FALSE(box.Exists("c/NET/p1.net")) << "removed before the wait";
  EXPECT_FALSE(box.Exists("c/NET/lo.net")) << "removed before the wait";

  const int lock = open(box.Path("c/TARN/DATA/kelp.lck").c_str(), O_RDWR);
  ASSERT_GE(lock, 0);
  EXPECT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0) << "the waiting run holds the BBS no longer";
  const int p1 = open(box.Path("c/NET/p1.net").c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(p1, 0);
  pty.Type('k');
  const int status = WaitFor(pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_TRUE(box.Exists("c/NET/p1.net")) << "the next run's P1.NET was deleted under it";
  close(p1);
  close(lock);
}

// --- Console lines of a run that is killed. ---

// kelp B with standard output to a file, killed inside the write phase of
// its third area: the host's file size limit stops it at the write that
// takes P0.NET past the limit (SIGXFSZ, whose default action ends the
// process, as a kill would). The lines it printed before that write are in
// the file: the banner, the line of the area it had finished, and the name
// of the area it was in.
TEST(ConsoleE2E, LinesBeforeAKillAreOutWhenOutputIsAFile) {
  constexpr int kMessages = 250;
  constexpr rlim_t kLimit = rlim_t{1536} << 10;  // P0.NET passes it in the third area only
  test::TarnSetup setup;
  setup.bases = {{"EMAIL", 0, 0}, {"GENERAL", 10, 0}, {"SECOND", 11, 0}, {"THIRD", 12, 0}};
  Sandbox box(setup);
  box.Write("c/NET/bbsdata.idx", "123456");
  box.AddStub("network1");
  for (const char* base : {"general", "second", "third"}) {
    std::string dat, bin;
    for (int i = 0; i < kMessages; ++i) {
      MessageRecord r;
      r.authorUser = 1;
      r.originSystem = 1;
      r.title = test::Field(std::string(base) + std::to_string(i), 64);
      test::AppendMessage(dat, bin, r, std::string(4000, 'y'));
    }
    box.Write(std::string("c/TARN/MSGS/") + base + ".dat", dat);
    box.Write(std::string("c/TARN/MSGS/") + base + ".bin", bin);
  }
  for (const char* list : {"n10.net", "n11.net", "n12.net"}) box.Write(std::string("c/NET/") + list, "5\r\n");
  const std::string capture = box.Path("capture.txt");

  const pid_t pid = Launch(box, {"B", "C:\\TARN"}, [&] {
    StdinFromDevNull();
    const int out = open(capture.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    close(out);
    const rlimit size{kLimit, kLimit}, noCore{0, 0};
    setrlimit(RLIMIT_FSIZE, &size);
    setrlimit(RLIMIT_CORE, &noCore);
    signal(SIGXFSZ, SIG_DFL);
  });
  const int status = WaitFor(pid);
  const std::string out = box.Read("capture.txt");
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "status " << status << "; output: " << out;
  EXPECT_EQ(std::filesystem::file_size(box.Path("c/NET/p0.net")), kLimit) << "stopped at the limit";
  EXPECT_EQ(out.substr(0, kBannerHead.size()), kBannerHead) << out;
  EXPECT_NE(out.find("C:\\TARN\\MSGS\\GENERAL --> 10   250 sent.\n"), std::string::npos) << out;
  const std::string inFlight = "\nC:\\TARN\\MSGS\\SECOND --> 11  ";
  EXPECT_TRUE(out.ends_with(inFlight)) << "the area in flight is named, with no count yet: " << out;
}

// --- A console that was closed. ---

// Started by a scheduler whose reader went away, or with standard output
// closed, kelp U still imports everything, hands the network data on, and
// ends with status 0; its child programs get the default action for a
// broken pipe back. No console byte lands in a file of the BBS.
TEST(ConsoleE2E, ClosedConsoleDoesNotEndTheRun) {
  const std::string kDate = "Mon Jan 07 14:05:33 1991";
  constexpr int kPosts = 200;  // their console lines are more than 8 KB
  std::string local;
  for (int i = 0; i < kPosts; ++i) {
    local += test::Packet(test::Hdr(kPost, 10, 0, 0, 99), {},
                          test::MessageText("t" + std::to_string(i), "ANN #7 @99", kDate, "body " + std::to_string(i)));
  }
  local += test::Packet(test::Hdr(kSubsFile, 1, 0, 0, 1), {}, "subs");  // passed on: network2 and a second run
  const struct {
    const char* name;
    std::function<void()> stdoutSetUp;
  } cases[] = {
      {"a pipe whose reader has gone",
       [] {
         int fds[2];
         if (pipe(fds) != 0) _exit(126);
         close(fds[0]);
         dup2(fds[1], 1);
         close(fds[1]);
       }},
      {"standard output closed", [] { close(1); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box(test::StandardTarnSetup());
    box.Write("c/NET/bbsdata.idx", "123456");
    box.Write("c/NET/LOCAL.NET", local);
    box.AddStub("network2", "grep SigIgn /proc/self/status > \"" + box.Path("sigign.txt") + "\"; mv \"" +
                                box.Path("c/NET/local.net") + "\" \"" + box.Path("lo.sent") + "\"");
    box.AddStub("network3");
    const pid_t pid = Launch(box, {"U", "C:\\TARN"}, [&] {
      StdinFromDevNull();
      signal(SIGPIPE, SIG_DFL);
      c.stdoutSetUp();
    });
    const int status = WaitFor(pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);

    auto general = test::ParseBase(box.Read("c/TARN/MSGS/general.dat"), box.Read("c/TARN/MSGS/general.bin"));
    ASSERT_EQ(general.size(), static_cast<size_t>(kPosts));
    for (int i = 0; i < kPosts; ++i) EXPECT_EQ(general[static_cast<size_t>(i)].body, "\nbody " + std::to_string(i));
    EXPECT_FALSE(box.Exists("c/NET/LOCAL.NET"));
    EXPECT_EQ(test::ParsePackets(box.Read("lo.sent")).size(), 1u);
    EXPECT_EQ(box.Calls(), "network2 \nnetwork3 Y\n");
    EXPECT_NE(box.Read("cwd/kelp.log").find("Mail Received: Local 200 "), std::string::npos);

    std::istringstream sigign(box.Read("sigign.txt"));
    std::string label, hex;
    ASSERT_TRUE(sigign >> label >> hex) << box.Read("sigign.txt");
    EXPECT_EQ(std::stoull(hex, nullptr, 16) & (1ULL << (SIGPIPE - 1)), 0u) << "SIGPIPE ignored in the child";

    for (const auto& e : std::filesystem::recursive_directory_iterator(box.root())) {
      if (!e.is_regular_file()) continue;
      EXPECT_EQ(box.Read(e.path().lexically_relative(box.root()).string()).find("Interface Utility"),
                std::string::npos)
          << e.path();
    }
  }
}

}  // namespace
}  // namespace kelp
