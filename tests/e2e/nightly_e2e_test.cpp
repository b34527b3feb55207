// The nightly job as a sysop sets it up: the README's crontab line pasted as
// it stands, and the examples' wrapper, each run as cron runs a job (/bin/sh,
// a bare environment with no KELP_DRIVE_C and a PATH of /usr/bin:/bin with
// kelp installed there) on a sandbox BBS whose B ends with status 3.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/packets.h"
#include "support/sandbox.h"

#ifndef KELP_BINARY
#define KELP_BINARY "kelp"
#endif
#ifndef KELP_SOURCE_DIR
#define KELP_SOURCE_DIR "."
#endif

namespace kelp {
namespace {

using test::Sandbox;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void ReplaceAll(std::string& s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
}

// The command of the README's crontab line: the code span that starts with
// the schedule "0 3 * * * ", without the schedule.
std::string ReadmeCronCommand() {
  const std::string readme = ReadFile(std::string(KELP_SOURCE_DIR) + "/README.md");
  const std::string start = "`0 3 * * * ";
  const size_t at = readme.find(start);
  if (at == std::string::npos) return "";
  const size_t end = readme.find('`', at + 1);
  if (end == std::string::npos) return "";
  return readme.substr(at + start.size(), end - at - start.size());
}

// Runs `command` through /bin/sh with only `env`, as cron does; returns the
// exit status and leaves the output in <root>/cron.out.
int RunAsCron(const Sandbox& box, const std::string& command, const std::vector<std::string>& env) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(box.Path("cron.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    if (chdir(box.root().c_str()) != 0) _exit(126);
    std::vector<std::string> words = {"/bin/sh", "-c", command};
    std::vector<char*> argv, envp;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    std::vector<std::string> vars = env;
    for (std::string& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    execve("/bin/sh", argv.data(), envp.data());
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A BBS with a local post for B to send (no network1 anywhere, so B ends
// with status 3) and an e-mail in LOCAL.NET for U to import; kelp
// "installed" in <root>/usr/bin, the network programs' directory empty.
void SetUpNight(const Sandbox& box) {
  box.Write("c/NET/bbsdata.idx", "123456");
  box.Write("c/NET/n10.net", "5\r\n");
  std::string dat, bin;
  MessageRecord r;
  r.authorUser = 1;
  r.originSystem = 1;
  r.title = test::Field("Tonight's post", 64);
  test::AppendMessage(dat, bin, r, "post");
  box.Write("c/TARN/MSGS/general.dat", dat);
  box.Write("c/TARN/MSGS/general.bin", bin);
  box.Write("c/NET/LOCAL.NET", test::Packet(test::Hdr(kEmail, 0, 1234, 1, 99), {},
                                            test::MessageText("Hi", "JOE #7 @99", "Mon Jan 07 14:05:33 1991", "mail")));
  std::filesystem::create_directories(box.Path("c/NET/bin"));
  std::filesystem::create_directories(box.Path("usr/bin"));
  std::filesystem::create_symlink(std::filesystem::absolute(KELP_BINARY), box.Path("usr/bin/kelp"));
}

// Both commands ran, each with the drive mapping: B's packet waits in
// P0.NET for the missing network1, and U imported the e-mail after it.
void ExpectBothRan(const Sandbox& box, const std::string& logRel) {
  const std::string out = box.Read("cron.out");
  const std::string log = box.Read(logRel);
  EXPECT_NE(log.find("network1 not found on PATH"), std::string::npos) << log << out;
  EXPECT_EQ(test::ParsePackets(box.Read("c/NET/p0.net")).size(), 1u) << out;
  const auto email = test::ParseBase(box.Read("c/TARN/MSGS/email.dat"), box.Read("c/TARN/MSGS/email.bin"));
  ASSERT_EQ(email.size(), 1u) << "U did not run after B: " << out;
  EXPECT_EQ(email[0].body, "\nmail");
  EXPECT_FALSE(box.Exists("c/NET/LOCAL.NET")) << out;
}

TEST(NightlyE2E, ReadmeCronLineRunsBothCommandsWhenPasted) {
  std::string command = ReadmeCronCommand();
  ASSERT_FALSE(command.empty()) << "no crontab line \"0 3 * * * ...\" in README.md";
  Sandbox box(test::StandardTarnSetup());
  SetUpNight(box);
  // What the README asks the sysop to adjust: the directory of drive C:,
  // and the directory kelp was installed in when it is not /usr/bin.
  ReplaceAll(command, "/srv/dos", box.Path("c"));
  ReplaceAll(command, "/usr/local/bin", box.Path("usr/bin"));
  const int status = RunAsCron(box, command, {"PATH=" + box.Path("usr/bin") + ":/usr/bin:/bin", "HOME=" + box.root(),
                                              "SHELL=/bin/sh", "LOGNAME=bbs"});
  EXPECT_EQ(status, 0) << command << "\n" << box.Read("cron.out");
  ExpectBothRan(box, "c/TARN/kelp.log");
}

// The wrapper with its settings given in the environment; its status is
// U's when that is not 0, B's otherwise.
TEST(NightlyE2E, ExampleWrapperRunsUAfterBWhateverBEndedWith) {
  Sandbox box(test::StandardTarnSetup());
  SetUpNight(box);
  const std::string script = std::string(KELP_SOURCE_DIR) + "/examples/kelp-nightly.sh";
  const int status = RunAsCron(box, "'" + script + "'",
                               {"PATH=/usr/bin:/bin", "HOME=" + box.root(), "KELP_DRIVE_C=" + box.Path("c"),
                                "KELP_WORKDIR=" + box.Path("cwd"), "KELP_NETPROGS=" + box.Path("c/NET/bin"),
                                "KELP_BINDIR=" + box.Path("usr/bin")});
  EXPECT_EQ(status, 3) << box.Read("cron.out");
  ExpectBothRan(box, "cwd/kelp.log");
}

}  // namespace
}  // namespace kelp
