// kelp's BinkP against real peers on 127.0.0.1: WWIV 5's networkb (from
// ../shared/wwiv-binkp/, made a node by its wwiv-binkp-node) and Debian's
// binkd (taken out of its package into <build>/binkd-root by
// tools/fetch-binkd.sh). Where either is missing its tests are skipped.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "formats/contact_record.h"
#include "support/packets.h"
#include "support/sandbox.h"

namespace kelp {
namespace {

// The build supplies KELP_SOURCE_DIR and KELP_BUILD_DIR as string macros. The peers are looked up
// from these two directories and not through PATH, so a copy installed on the machine is not
// picked up by accident.
const std::string kBinkpTools = std::string(KELP_SOURCE_DIR) + "/../shared/wwiv-binkp";
const std::string kNodeTool = kBinkpTools + "/wwiv-binkp-node";
const std::string kBinkd = std::string(KELP_BUILD_DIR) + "/binkd-root/usr/sbin/binkd";

// Single quotes carry blanks, $ and the backslash of C:\TARN through the shell unchanged. The text
// itself must hold no single quote, since that would end the quoting early.
std::string Quoted(const std::string& s) { return "'" + s + "'"; }

// A status of -1 means that the shell could not be started or did not exit normally; otherwise it
// is the exit status. `out` holds standard output and standard error in one string.
struct ToolRun {
  int status = -1;
  std::string out;
};

// Reads until the end of the pipe, which comes only when every process holding its write end has
// closed it. A caller that starts something with & must therefore send its output to a file, or
// Shell would block until that process ends. The redirections are added at the end of the line, so
// in "cd X && tool" they apply to the tool.
ToolRun Shell(const std::string& line) {
  ToolRun r;
  FILE* p = popen((line + " 2>&1 </dev/null").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int status = pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// A missing file gives a marker text and not an empty string, so a test can tell it from an empty
// file, and WaitFor can poll a file that is yet to be made. Binary mode keeps the bytes as they
// are for comparing packets.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<missing>";
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A port nobody listens on now, on 127.0.0.1.
int FreePort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // sin_port is still 0 from the {} above, which asks the kernel to choose a free port;
  // getsockname then tells which one it took.
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  // The socket has to be closed before the number is handed out, or the server meant for this port
  // could not bind it.
  close(s);
  return ntohs(a.sin_port);
}

// Waits until `path` holds `text` (up to `seconds`).
bool WaitFor(const std::string& path, const std::string& text, int seconds) {
  // Ten looks a second, so 30 seconds are 300 looks. Each look reads the whole file again, so text
  // written before the call is found at once.
  for (int i = 0; i < seconds * 10; ++i) {
    if (ReadFile(path).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// What inetd does for one connection: accepts on 127.0.0.1:port and runs
// a program with the socket as standard input and output: by default
// `kelp A C:\TARN` in the sandbox.
class InetdOnce {
 public:
  // The socket listens before the fork, so a peer may connect as soon as the constructor returns:
  // its connection waits in the queue until the child reaches accept. `env` is the program's whole
  // environment apart from PATH and KELP_DRIVE_C, which the child adds; nothing is inherited from
  // the test. Call Wait once afterwards to collect the child.
  InetdOnce(const test::Sandbox& box, int port, std::vector<std::string> env, std::vector<std::string> argv = {}) {
    // execve does no PATH search, so the first element must be a path to the program and not a
    // bare name.
    if (argv.empty()) argv = {KELP_BINARY, "A", "C:\\TARN"};
    listen_ = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    // Lets bind succeed while an earlier connection on the same port is still in TIME_WAIT.
    setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listen_, 1);
    pid_ = fork();
    if (pid_ == 0) {
      // A pending alarm survives execve, so the 150 seconds cover both the wait for a caller and
      // the program's run, unless the program sets an alarm of its own. If it goes off, the child
      // dies of the signal and Wait returns -1.
      alarm(150);
      const int c = accept(listen_, nullptr, nullptr);
      dup2(c, 0);
      dup2(c, 1);
      close(c);
      close(listen_);
      // Standard error goes to a file in the sandbox. On the socket, its text would land in the
      // middle of the BinkP stream.
      const int err = open(box.Path("inetd.err").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      dup2(err, 2);
      // _exit and not exit: the forked child must not run the test program's exit handlers or
      // flush its copied stdio buffers. 126 and 127 tell a failed chdir from a failed execve.
      if (chdir(box.Path("cwd").c_str()) != 0) _exit(126);
      // The sandbox's bin comes first, so that its stubs are found before any system program of
      // the same name.
      env.push_back("PATH=" + box.Path("bin") + ":/usr/bin:/bin");
      env.push_back("KELP_DRIVE_C=" + box.Path("c"));
      // The pointers lead into the strings of `env`, so `env` must not grow once this list is
      // being filled. execve needs the null pointer at the end of both lists.
      std::vector<char*> envp;
      for (std::string& e : env) envp.push_back(e.data());
      envp.push_back(nullptr);
      std::vector<char*> args;
      for (std::string& arg : argv) args.push_back(arg.data());
      args.push_back(nullptr);
      execve(args[0], args.data(), envp.data());
      _exit(127);
    }
    // The child has its own copy and goes on listening. A copy kept here would hold the port open
    // after the child is done.
    close(listen_);
  }
  // The program's exit status.
  int Wait() {
    // Blocks until the program ends. A program killed by a signal, the alarm included, gives -1,
    // which no exit status can equal.
    int status = 0;
    waitpid(pid_, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  int listen_ = -1;
  pid_t pid_ = -1;
};

// A TARN BBS @2 whose NETWORK1 takes what came in (p*.net) to local.net, as
// network1 does for mail to this node; and a WWIV node @1 beside it.
class BinkpWithWwiv : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(kBinkpTools + "/bin/networkb"))
      GTEST_SKIP() << "WWIV's networkb is not in " << kBinkpTools << "; skipping";
    test::TarnSetup setup = test::StandardTarnSetup();
    setup.host.netNode = 2;
    setup.host.maxAttempts = 1;
    box = std::make_unique<test::Sandbox>(setup);
    // Where no pkb*.net exists the shell leaves the pattern as it stands, and the -f test then
    // keeps cat and rm from running on that name. Packets are appended, so mail already in
    // local.net is kept.
    box->AddStub("NETWORK1", "cd " + Quoted(box->Path("c/NET")) +
                                 " && for f in pkb*.net; do [ -f \"$f\" ] && cat \"$f\" >> local.net && rm \"$f\"; done");
    box->AddStub("network2");
    box->AddStub("network3");
    wwiv = box->Path("wwiv");
    port = FreePort();
  }
  // Makes node 1 in `wwiv` with TARN as its peer. The argument is the peer's number and options,
  // such as "2,pw=sekrit12" or "2" for no password. It goes to the shell unquoted, so it must hold
  // no blanks or shell characters. Call this before anything that queues a packet at the node or
  // reads its lists.
  void SetUpWwiv(const std::string& peerArgument) {
    ToolRun r = Shell(Quoted(kNodeTool) + " setup " + Quoted(wwiv) + " 1 --peer " + peerArgument);
    ASSERT_EQ(r.status, 0) << r.out;
  }
  // A type-2 e-mail from TARN @2 user 1 to WWIV's user 1 @1.
  std::string OurPacket() {
    // With a fixed date the packet comes out the same at every call. Tests depend on that when
    // they compare a file with a fresh OurPacket() after the session.
    NetHeader h = test::Hdr(2, 0, 1, 1, 2, 1);
    h.date = 1798065000;
    return test::Packet(h, {}, test::MessageText("From TARN", "Sysop #1 @2", "Wed Dec 23 21:07:33 2026", "Hello WWIV\r\n"));
  }
  // Starts the node in the background and returns once its log says that it is answering, so a
  // call made next finds a listener. It takes one session per start. With skipNet the tests look
  // for the raw packet in p1-0-0.net; without it they look for the delivered mail in network2.log.
  void StartWwivAnswering(bool skipNet) {
    Shell(Quoted(kNodeTool) + " answer " + Quoted(wwiv) + " --port " + std::to_string(port) +
          " --sessions 1 --timeout 120" + (skipNet ? " --skip-net" : "") + " > " + Quoted(box->Path("answer.log")) +
          " 2>&1 &");
    ASSERT_TRUE(WaitFor(box->Path("answer.log"), "answering on", 30)) << ReadFile(box->Path("answer.log"));
  }
  // kelp may exit while the WWIV side is still sorting its mail, so a test must wait for this
  // before it reads the files that the node writes after the session.
  bool WwivAnswerDone() { return WaitFor(box->Path("answer.log"), "networkb exit", 120); }
  std::vector<std::pair<std::string, std::string>> Env() { return {{"KELP_TRANSPORT", "binkp"}}; }

  std::unique_ptr<test::Sandbox> box;
  // Directory of the WWIV node. A test may point it elsewhere before SetUpWwiv to get a fresh
  // node, as the refusal rows do.
  std::string wwiv;
  int port = 0;
};

TEST_F(BinkpWithWwiv, KelpCallsWwivAndMailGoesBothWays) {
  SetUpWwiv("2,pw=sekrit12");
  Shell(Quoted(kNodeTool) + " packet " + Quoted(wwiv) + " --to 2 --bytes 20000");
  // Has to be read before the call, since the session may take the file away. It serves only to
  // show below that WWIV had something to send.
  const std::string fromWwiv = ReadFile(wwiv + "/wwivnet/s2.net");
  // The quoted password must match the pw= given to SetUpWwiv. CALLOUT.NET says that node 1 may be
  // called and with which password, while binkp.net gives the address to connect to.
  box->Write("c/NET/CALLOUT.NET", "@1 \"sekrit12\"\r\n");
  box->Write("c/NET/binkp.net", "@1 127.0.0.1:" + std::to_string(port) + "\r\n");
  const std::string ours = OurPacket();
  box->Write("c/NET/s1.NET", ours);
  StartWwivAnswering(false);
  auto r = box->Run({"D1", "C:\\TARN"}, Env());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  ASSERT_TRUE(WwivAnswerDone()) << ReadFile(box->Path("answer.log"));
  // A part of a k counts as a whole one: our short packet shows as 1k, and 20000 bytes, about 19.5
  // k, show as 20k.
  EXPECT_NE(r.out.find("BinkP call to 1: sent 1k, got 20k, "), std::string::npos) << r.out;
  // WWIV's mail reached TARN's e-mail base through NETWORK1 and U.
  EXPECT_FALSE(box->Exists("c/NET/s1.NET"));
  EXPECT_FALSE(box->Exists("c/NET/kb1.snd"));
  EXPECT_NE(r.out.find("1 mail received by TARN."), std::string::npos) << r.out;
  EXPECT_FALSE(fromWwiv.empty());
  // Ours went through WWIV's networkc, network1 and network2 to its user.
  EXPECT_NE(ReadFile(wwiv + "/logs/network2.log").find("From TARN"), std::string::npos)
      << ReadFile(wwiv + "/logs/network2.log");
  EXPECT_NE(box->Read("c/NET/net.log").find(" To     1, S:   1k, R:  20k"), std::string::npos) << box->Read("c/NET/net.log");
}

// The same exchange as above, but with the stubs deleted, so the mail can only arrive if kelp
// sorts it itself. KELP_NETWORK=builtin selects that, and the node lists copied from the hub give
// it the routes.
TEST_F(BinkpWithWwiv, NothingButKelpExchangesMailWithWwiv) {
  // No network program on PATH: KELP's own router and transport.
  for (const char* p : {"NETWORK1", "network2", "network3"}) std::filesystem::remove(box->Path(std::string("bin/") + p));
  SetUpWwiv("2,pw=sekrit12");
  Shell(Quoted(kNodeTool) + " packet " + Quoted(wwiv) + " --to 2 --bytes 2000");
  box->Write("c/NET/CALLOUT.NET", "@1 \"sekrit12\"\r\n");
  box->Write("c/NET/binkp.net", "@1 127.0.0.1:" + std::to_string(port) + "\r\n");
  box->Write("c/NET/s1.NET", OurPacket());
  // The network's node list and links, as every node of it has them.
  for (const char* f : {"bbslist.net", "connect.net"}) box->Write(std::string("c/NET/") + f, ReadFile(wwiv + "/wwivnet/" + f));
  StartWwivAnswering(false);
  auto r = box->Run({"D1", "C:\\TARN"}, {{"KELP_TRANSPORT", "binkp"}, {"KELP_WWIV5", "1"}, {"KELP_NETWORK", "builtin"}});
  EXPECT_EQ(r.status, 0) << r.out << box->Read("cwd/kelp.log");
  ASSERT_TRUE(WwivAnswerDone());
  EXPECT_NE(r.out.find("1 mail received by TARN."), std::string::npos) << r.out << box->Read("cwd/kelp.log");
  EXPECT_NE(ReadFile(wwiv + "/logs/network2.log").find("From TARN"), std::string::npos);
}

// A post written on TARN, bundled by B and routed by KELP's own router,
// goes over BinkP to the WWIV node that hosts its area and into its sub.
TEST_F(BinkpWithWwiv, APostFromTarnReachesTheWwivNodesSub) {
  const std::string tools = std::string(KELP_SOURCE_DIR) + "/../shared/wwiv";
  // new-node comes first, since SetUpWwiv then adds the network to the same directory. The sub it
  // makes is where the post has to end up.
  ToolRun made = Shell(Quoted(tools + "/new-node") + " " + Quoted(wwiv) + " 1 --sub HOSTED 0");
  ASSERT_EQ(made.status, 0) << made.out;
  SetUpWwiv("2,pw=sekrit12");
  // The area has to be known at both ends: the host's nHOSTED.net lists node 2 as a subscriber,
  // and TARN's NNHOSTED.NET below names node 1 as the host.
  box->Write("wwiv/wwivnet/nHOSTED.net", "2\r\n");
  for (const char* p : {"NETWORK1", "network2", "network3"}) std::filesystem::remove(box->Path(std::string("bin/") + p));
  for (const char* f : {"bbslist.net", "connect.net"}) box->Write(std::string("c/NET/") + f, ReadFile(wwiv + "/wwivnet/" + f));
  box->Write("c/NET/KELPTAGS.NET", "23 HOSTED\r\n");
  box->Write("c/NET/NNHOSTED.NET", "1\r\n");
  box->Write("c/NET/CALLOUT.NET", "@1 \"sekrit12\"\r\n");
  box->Write("c/NET/binkp.net", "@1 127.0.0.1:" + std::to_string(port) + "\r\n");
  MessageRecord m;
  m.authorUser = 1;
  m.authorName = test::Field("Sysop", 16);
  m.originSystem = 1;
  m.title = test::Field("Gated over BinkP", 64);
  m.dateText = "Wed Dec 23  2026";
  m.timeText = "21:07";
  std::string dat, bin;
  // One message is spread over both strings, so the .dat and .bin files must be written as a pair
  // from the same calls.
  test::AppendMessage(dat, bin, m, "Body of the post\r\nsecond line\r\n");
  box->Write("c/TARN/MSGS/hosted.dat", dat);
  box->Write("c/TARN/MSGS/hosted.bin", bin);
  const std::vector<std::pair<std::string, std::string>> env = {
      {"KELP_TRANSPORT", "binkp"}, {"KELP_WWIV5", "1"}, {"KELP_NETWORK", "builtin"}};
  auto b = box->Run({"B", "C:\\TARN"}, env);
  ASSERT_EQ(b.status, 0) << b.out << box->Read("cwd/kelp.log");
  // B must have made the packet file before the dial. Stopping here keeps a bundling failure from
  // showing up later as a transport failure.
  ASSERT_TRUE(box->Exists("c/NET/s1.net")) << box->Read("cwd/kelp.log");
  StartWwivAnswering(false);
  auto r = box->Run({"D1", "C:\\TARN"}, env);
  EXPECT_EQ(r.status, 0) << r.out;
  ASSERT_TRUE(WwivAnswerDone());
  ToolRun sub = Shell("cd " + Quoted(wwiv) + " && HOME=" + Quoted(wwiv) + " " + Quoted(tools + "/bin/wwivutil") +
                      " --bbsdir=" + Quoted(wwiv) + " messages dump SUB0");
  ASSERT_EQ(sub.status, 0) << sub.out;
  // The tool's output may end its lines with CR LF. The expected texts use a bare \n, so the CRs
  // are taken out first.
  std::erase(sub.out, '\r');
  for (const char* shown : {"'SUB0' has 1 messages.", "title: Gated over BinkP\n", "\nBody of the post\nsecond line\n"})
    EXPECT_NE(sub.out.find(shown), std::string::npos) << shown << "\n" << sub.out << ReadFile(wwiv + "/logs/network2.log");
}

// What the issue asks of a new leaf: made by kelptool join, with nothing
// of WWIV on PATH, it trades a post and an e-mail each way with a WWIV 5
// hub over BinkP and takes the hub's node-list update, after which mail
// that had no route goes out.
TEST_F(BinkpWithWwiv, AJoinedLeafTradesPostsMailAndUpdatesWithAWwivHub) {
  const std::string tools = std::string(KELP_SOURCE_DIR) + "/../shared/wwiv";
  if (!std::filesystem::exists(tools + "/bin/wwivutil")) GTEST_SKIP() << "no WWIV tools in " << tools << "; skipping";
  // Runs wwivutil on the hub's directory. HOME is set there too, so whatever the tool keeps under
  // HOME stays inside the sandbox. `args` is pasted in as it is, and the caller quotes what needs
  // it.
  const auto wwivutil = [&](const std::string& args) {
    return Shell("cd " + Quoted(wwiv) + " && HOME=" + Quoted(wwiv) + " " + Quoted(tools + "/bin/wwivutil") +
                 " --bbsdir=" + Quoted(wwiv) + " " + args);
  };
  ToolRun made = Shell(Quoted(tools + "/new-node") + " " + Quoted(wwiv) + " 1 --sub HOSTED 0");
  ASSERT_EQ(made.status, 0) << made.out;
  SetUpWwiv("2,pw=sekrit12");
  box->Write("wwiv/wwivnet/nHOSTED.net", "2\r\n");

  // The leaf: nothing but kelp and kelptool.
  for (const char* p : {"NETWORK1", "network2", "network3"}) std::filesystem::remove(box->Path(std::string("bin/") + p));
  // join takes the place of the CALLOUT.NET, binkp.net and node lists that the other tests write
  // by hand. Only the two area files below are added to what it makes.
  ToolRun join = Shell("cd " + Quoted(box->Path("cwd")) + " && KELP_DRIVE_C=" + Quoted(box->Path("c")) + " " +
                       Quoted(KELPTOOL_BINARY) + " join 'C:\\TARN' --node 2 --hub 1 --host 127.0.0.1:" +
                       std::to_string(port) + " --password sekrit12");
  ASSERT_EQ(join.status, 0) << join.out;
  EXPECT_NE(join.out.find("KELP_WWIV5=WWIVNET KELP_TRANSPORT=binkp KELP_NETWORK=builtin"), std::string::npos) << join.out;
  box->Write("c/NET/KELPTAGS.NET", "23 HOSTED\r\n");
  box->Write("c/NET/NNHOSTED.NET", "1\r\n");
  MessageRecord m;
  m.authorUser = 1;
  m.authorName = test::Field("Sysop", 16);
  m.originSystem = 2;
  m.title = test::Field("Post from TARN", 64);
  m.dateText = "Wed Dec 23  2026";
  m.timeText = "21:07";
  std::string dat, bin, edat, ebin;
  test::AppendMessage(dat, bin, m, "Body of the post\r\n");
  box->Write("c/TARN/MSGS/hosted.dat", dat);
  box->Write("c/TARN/MSGS/hosted.bin", bin);
  m.title = test::Field("Mail from TARN", 64);
  // TARN's bases hold a network node as 10000 plus its number: 10001 is the hub @1, and 10003
  // further down is @3. Mail coming in from the hub is checked against the same rule at the end.
  m.destSystem = 10001;
  m.addresseeUser = 1;
  test::AppendMessage(edat, ebin, m, "Hello hub sysop\r\n");
  // To @3, whom the lists join wrote do not know: it waits for a route.
  m.title = test::Field("Mail for node 3", 64);
  m.destSystem = 10003;
  // `m` is reused, so this mail keeps the sender and the addressee of the one before. It goes
  // behind that one in the same two strings, which leaves two messages in the e-mail base before
  // the call.
  test::AppendMessage(edat, ebin, m, "Hello node 3\r\n");
  box->Write("c/TARN/MSGS/email.dat", edat);
  box->Write("c/TARN/MSGS/email.bin", ebin);

  // The hub's side: a post in its sub, an e-mail, and a node-list update
  // (as its coordinator sends one) bringing @3 behind the hub.
  box->Write("hubpost.txt", "Hello from the hub\r\n");
  ToolRun posted = wwivutil("messages post --title='Post from WWIV' --from_usernum=1 SUB0 " +
                            Quoted(box->Path("hubpost.txt")));
  ASSERT_EQ(posted.status, 0) << posted.out;
  // Posting alone does not queue anything for the leaf; network1 routes the post into s2.net, the
  // file waiting for node 2. The check below makes sure that it did.
  ToolRun routed = Shell("cd " + Quoted(wwiv) + " && HOME=" + Quoted(wwiv) + " " + Quoted(tools + "/bin/network1") +
                         " --bbsdir=" + Quoted(wwiv) + " --net=0");
  ASSERT_EQ(routed.status, 0) << routed.out;
  ASSERT_TRUE(std::filesystem::exists(wwiv + "/wwivnet/s2.net")) << routed.out;
  Shell(Quoted(kNodeTool) + " packet " + Quoted(wwiv) + " --to 2 --bytes 300");
  // The update carries the complete list and not just the new line, because the test later expects
  // TARN's file to equal this string.
  const std::string bbslist = ReadFile(wwiv + "/wwivnet/bbslist.net") + "@3 *555-555-0003 #33600 | \"Leaf 3\"\r\n";
  // The hub's own line gains the link: only a node's first line counts.
  std::string connect = ReadFile(wwiv + "/wwivnet/connect.net");
  // The link is inserted before the first line end, so the first line has to be that of @1 or the
  // link would go to another node.
  ASSERT_EQ(connect.rfind("@1 ", 0), 0u) << connect;
  connect.insert(connect.find_first_of("\r\n"), " 3=1.00");
  // The link is stated from both sides: 1 to 3 above and 3 to 1 here, each at a cost of 1.00.
  connect += "@3 1=1.00\r\n";
  {
    // Opened for appending, so the post and the e-mail already queued for node 2 stay in front of
    // the update.
    std::ofstream s2(wwiv + "/wwivnet/s2.net", std::ios::binary | std::ios::app);
    // The two headers differ only in their second value: 1 goes with bbslist.net and 2 with
    // connect.net.
    s2 << test::Packet(test::Hdr(1, 1, 2, 0, 1, 1), {}, bbslist) << test::Packet(test::Hdr(1, 2, 2, 0, 1, 1), {}, connect);
  }

  const std::vector<std::pair<std::string, std::string>> env = {
      {"KELP_TRANSPORT", "binkp"}, {"KELP_WWIV5", "WWIVNET"}, {"KELP_NETWORK", "builtin"}};
  // B has to run before the call, while the lists still lack @3. It bundles the post and the hub's
  // mail into s1.net and finds no route for the third message, which gives the session's update
  // something to release.
  auto b = box->Run({"B", "C:\\TARN"}, env);
  ASSERT_EQ(b.status, 0) << b.out << box->Read("cwd/kelp.log");
  ASSERT_TRUE(box->Exists("c/NET/s1.net")) << box->Read("cwd/kelp.log");
  EXPECT_NE(box->Read("cwd/kelp.log").find("No route to @3"), std::string::npos) << box->Read("cwd/kelp.log");
  StartWwivAnswering(false);
  auto z = box->Run({"Z1", "C:\\TARN"}, env);
  EXPECT_EQ(z.status, 0) << z.out << box->Read("cwd/kelp.log");
  ASSERT_TRUE(WwivAnswerDone()) << ReadFile(box->Path("answer.log"));
  const std::string log = box->Read("cwd/kelp.log");

  // TARN's post and e-mail reached the hub's sub and mailbox.
  ToolRun sub = wwivutil("messages dump SUB0");
  std::erase(sub.out, '\r');
  for (const char* shown : {"'SUB0' has 2 messages.", "title: Post from TARN\n", "\nBody of the post\n"})
    EXPECT_NE(sub.out.find(shown), std::string::npos) << shown << "\n" << sub.out << ReadFile(wwiv + "/logs/network2.log");
  ToolRun mail = wwivutil("email dump");
  std::erase(mail.out, '\r');
  for (const char* shown : {"Mail from TARN", "Hello hub sysop"})
    EXPECT_NE(mail.out.find(shown), std::string::npos) << shown << "\n" << mail.out << ReadFile(wwiv + "/logs/network2.log");

  // The hub's post and e-mail reached TARN's bases.
  const auto hosted = test::ParseBase(box->Read("c/TARN/MSGS/hosted.dat"), box->Read("c/TARN/MSGS/hosted.bin"));
  // Index 0 is the post written on TARN and index 1 the one that came from the hub.
  ASSERT_EQ(hosted.size(), 2u) << log;
  EXPECT_NE(hosted[1].rec.title.find("Post from WWIV"), std::string::npos);
  EXPECT_NE(hosted[1].body.find("Hello from the hub"), std::string::npos);
  const auto email = test::ParseBase(box->Read("c/TARN/MSGS/email.dat"), box->Read("c/TARN/MSGS/email.bin"));
  // The two mails written above are still in the base, and the hub's is appended as the third,
  // hence index 2.
  ASSERT_EQ(email.size(), 3u) << log;
  EXPECT_EQ(email[2].rec.addresseeUser, 1);
  EXPECT_EQ(email[2].rec.originSystem, 10001);

  // The update replaced the lists whole and the routes were computed
  // again: the mail for @3 left the no-route file for the hub's.
  EXPECT_EQ(box->Read("c/NET/bbslist.net"), bbslist);
  EXPECT_EQ(box->Read("c/NET/connect.net"), connect);
  EXPECT_NE(log.find("Routes: "), std::string::npos) << log;
  bool clean = false;
  const auto waiting = test::ParsePackets(box->Read("c/NET/s1.net"), &clean);
  EXPECT_TRUE(clean);
  // The call emptied s1.net, and the update then put the mail for @3 into it. The file is named
  // after the next hop, node 1, while the packet in it is still addressed to node 3.
  ASSERT_EQ(waiting.size(), 1u) << log;
  EXPECT_EQ(waiting[0].toSystem, 3);
  EXPECT_EQ(box->Read("c/NET/noroute.net"), "<missing>");

  // The session is on record as WWIV's tools keep it in the directory.
  EXPECT_NE(box->Read("c/NET/net.log").find(" To     1, S:   1k, R:   2k"), std::string::npos) << box->Read("c/NET/net.log");
  const std::string contact = box->Read("c/NET/contact.net");
  // One node was called, so the file holds exactly one record. The size is checked first because
  // DecodeContact gets a bare pointer and no length.
  ASSERT_EQ(contact.size(), kContactRecordSize);
  const ContactRecord c = DecodeContact(reinterpret_cast<const uint8_t*>(contact.data()));
  EXPECT_EQ(c.node, 1);
  EXPECT_EQ(c.contacts, 1);
  EXPECT_EQ(c.fails, 0);
  EXPECT_GT(c.bytesSent, 0u);
  EXPECT_GT(c.bytesReceived, 0u);
}

// Neither side has a password: the peer argument is just "2" and the CALLOUT.NET line ends after
// the node number. The node's own sorting is skipped, so the packet it received can be compared
// byte for byte.
TEST_F(BinkpWithWwiv, KelpCallsWwivWithoutAPassword) {
  SetUpWwiv("2");
  box->Write("c/NET/CALLOUT.NET", "@1\r\n");
  box->Write("c/NET/binkp.net", "@1 127.0.0.1:" + std::to_string(port) + "\r\n");
  box->Write("c/NET/s1.NET", OurPacket());
  StartWwivAnswering(true);
  auto r = box->Run({"D1", "C:\\TARN"}, Env());
  EXPECT_EQ(r.status, 0) << r.out;
  ASSERT_TRUE(WwivAnswerDone());
  EXPECT_EQ(ReadFile(wwiv + "/wwivnet/p1-0-0.net"), OurPacket());
  EXPECT_FALSE(box->Exists("c/NET/s1.NET"));
}

// In the first row the hub knows node 2 but under another password; in the second it knows only
// node 3. In both, kelp must end with 3, log the peer's reason and leave s1.NET unchanged for a
// later call.
TEST_F(BinkpWithWwiv, WrongPasswordAndUnlistedNodeAreRefusedAndNothingIsLost) {
  struct Row {
    const char* peer;
    const char* callout;
    const char* log;
  } rows[] = {
      {"2,pw=sekrit12", "@1 \"guess\"\r\n", "BinkP call to 1 failed: M_ERR from the peer: Incorrect password"},
      {"3,pw=x", "@1\r\n", "BinkP call to 1 failed: M_ERR from the peer: Error (NETWORKB-0004)"},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.peer);
    // Each row gets a node directory of its own, and a new port at the end of the loop, so
    // settings or a listener from the row before cannot affect it.
    wwiv = box->Path("wwiv" + std::to_string(++n));
    SetUpWwiv(row.peer);
    box->Write("c/NET/CALLOUT.NET", row.callout);
    box->Write("c/NET/binkp.net", "@1 127.0.0.1:" + std::to_string(port) + "\r\n");
    box->Write("c/NET/s1.NET", OurPacket());
    StartWwivAnswering(true);
    auto r = box->Run({"D1", "C:\\TARN"}, Env());
    EXPECT_EQ(r.status, 3) << r.out;
    // Only waits for the peer to finish. Its result is not checked, since the outcome is judged on
    // kelp's side.
    WwivAnswerDone();
    EXPECT_NE(box->Read("cwd/kelp.log").find(row.log), std::string::npos) << box->Read("cwd/kelp.log");
    EXPECT_EQ(box->Read("c/NET/s1.NET"), OurPacket());
    port = FreePort();
  }
}

// The roles are turned round: the hub dials, so its peer entry needs the port, and TARN needs no
// binkp.net. InetdOnce must exist before the call, as it is what listens there. Shell returns when
// the hub is done, and Wait then fetches kelp's own exit status.
TEST_F(BinkpWithWwiv, WwivCallsKelpAnsweringUnderInetd) {
  SetUpWwiv("2,port=" + std::to_string(port) + ",pw=sekrit12");
  Shell(Quoted(kNodeTool) + " packet " + Quoted(wwiv) + " --to 2 --bytes 3000");
  box->Write("c/NET/CALLOUT.NET", "@1 \"sekrit12\"\r\n");
  box->Write("c/NET/s1.NET", OurPacket());
  InetdOnce inetd(*box, port, {"KELP_TRANSPORT=binkp"});
  ToolRun call = Shell(Quoted(kNodeTool) + " call " + Quoted(wwiv) + " --node 2 --skip-net --timeout 90");
  EXPECT_EQ(inetd.Wait(), 0) << box->Read("cwd/kelp.log") << box->Read("inetd.err")
                             << ReadFile(wwiv + "/logs/networkb.log");
  EXPECT_NE(box->Read("cwd/kelp.log").find("BinkP from 1: sent 1k, got 3k, "), std::string::npos)
      << box->Read("cwd/kelp.log") << call.out;
  EXPECT_FALSE(box->Exists("c/NET/s1.NET"));
  EXPECT_EQ(ReadFile(wwiv + "/wwivnet/p1-0-0.net"), OurPacket());
  // WWIV's mail went through NETWORK1 into LOCAL.NET and U imported it.
  EXPECT_NE(box->Read("cwd/kelp.log").find("Mail Received: Local 1 "), std::string::npos);
  // The console went nowhere: nothing of it reached WWIV's stream.
  EXPECT_EQ(ReadFile(wwiv + "/logs/networkb.log").find("TARN <-->"), std::string::npos);
}

// A TARN BBS @2 and a binkd @1 beside it (its files under <root>/bd).
class BinkpWithBinkd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(kBinkd)) GTEST_SKIP() << "no binkd in " << kBinkd << " (tools/fetch-binkd.sh)";
    test::TarnSetup setup = test::StandardTarnSetup();
    setup.host.netNode = 2;
    setup.host.maxAttempts = 1;
    box = std::make_unique<test::Sandbox>(setup);
    // Unlike the stub in BinkpWithWwiv, this one is given no script that moves packets, so a
    // received file stays as pkb1.net for the test to read.
    box->AddStub("NETWORK1");
    box->AddStub("network2");
    box->AddStub("network3");
    bd = box->Path("bd");
    // These are the directories that binkd.conf names: the outbound, the two inbounds with and
    // without a password, the temporary inbound, and the box of files for node 2.
    for (const char* d : {"out", "in", "inu", "tmp", "box"}) std::filesystem::create_directories(bd + "/" + d);
    port = FreePort();
    // binkd listens on `port`, and `kelpPort` is where it expects to find kelp when it does the
    // calling.
    kelpPort = FreePort();
    box->Write("c/NET/binkp.net", "@1 127.0.0.1:" + std::to_string(port) + "\r\n");
  }
  void TearDown() override {
    // `box` is null when SetUp skipped the test, and the pid file is missing when no server was
    // started; neither case may run kill.
    if (box) Shell("[ -f " + Quoted(bd + "/binkd.pid") + " ] && kill $(cat " + Quoted(bd + "/binkd.pid") + ")");
  }
  // binkd.conf for node @2 with `password` ("-": none) and `extra` lines;
  // `how` is how binkd reaches it (its address, or a -pipe).
  void Configure(const std::string& password, const std::string& extra = "", std::string how = "") {
    if (how.empty()) how = "127.0.0.1:" + std::to_string(kelpPort);
    // The stream closes at the end of the function, which puts the whole file on disk before any
    // binkd is started with it.
    std::ofstream conf(bd + "/binkd.conf");
    // `extra` is written directly before the node line, so it must end with its own line end. The
    // last field of the node line is the outgoing box: what a test puts into bd/box is sent to
    // node 2, and tests expect it to be gone afterwards.
    conf << "domain wwivnet " << bd << "/out 20000\n"
         << "address 20000:20000/1@wwivnet\nsysname \"test hub\"\nsysop \"test\"\nlocation \"loopback\"\nnodeinfo 115200,TCP,BINKP\n"
         << "listen 127.0.0.1:" << port << "\noport " << kelpPort << "\n"
         << "timeout 30s\nconnect-timeout 10s\ncall-delay 1\nrescan-delay 3\ntry 1\n"
         << "log " << bd << "/binkd.log\nloglevel 10\nconlog 0\npid-file " << bd << "/binkd.pid\n"
         << "inbound " << bd << "/in\ninbound-nonsecure " << bd << "/inu\ntemp-inbound " << bd << "/tmp\n"
         << extra << "node 20000:20000/2@wwivnet " << how << " " << password << " - " << bd
         << "/box\n";
  }
  // binkd answering on 127.0.0.1:port, until TearDown (at most a minute).
  bool StartServer(const std::string& flags = "") {
    Shell("timeout 60 " + Quoted(kBinkd) + " -s " + flags + " " + Quoted(bd + "/binkd.conf") + " >" +
          Quoted(bd + "/stdout") + " 2>&1 &");
    // Tries to connect every 100 ms, 100 times, so for about ten seconds. A probe that gets
    // through is a real connection closed at once. binkd goes on serving after it, but InetdOnce
    // would have spent its only accept on it, so do not probe that one this way.
    for (int i = 0; i < 100; ++i) {
      // A new socket for each try, since one whose connect has failed cannot portably be used
      // again.
      const int s = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(static_cast<uint16_t>(port));
      const bool up = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
      close(s);
      if (up) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ADD_FAILURE() << "binkd did not listen: " << ReadFile(bd + "/binkd.log");
    return false;
  }
  std::string Log() { return box->Read("cwd/kelp.log") + ReadFile(bd + "/binkd.log"); }
  std::vector<std::pair<std::string, std::string>> Env(bool plain = false) {
    std::vector<std::pair<std::string, std::string>> env = {{"KELP_TRANSPORT", "binkp"}};
    if (plain) env.emplace_back("KELP_BINKP_PLAIN", "1");
    return env;
  }
  std::unique_ptr<test::Sandbox> box;
  std::string bd;
  int port = 0, kelpPort = 0;
};

// The two files have different lengths and letters, so a mix-up of the directions would show. The
// 40000 bytes from binkd exceed the 32767 that one BinkP frame can hold, so kelp has to join
// several frames into pkb1.net.
TEST_F(BinkpWithBinkd, KelpCallsBinkdUnderCramBothWays) {
  Configure("sekrit12");
  box->Write("bd/box/s2.net", std::string(40000, 'b'));
  box->Write("c/NET/CALLOUT.NET", "@1 \"sekrit12\"\r\n");
  box->Write("c/NET/s1.NET", std::string(30000, 'k'));
  ASSERT_TRUE(StartServer());
  auto r = box->Run({"D1", "C:\\TARN"}, Env());
  EXPECT_EQ(r.status, 0) << r.out << Log();
  EXPECT_EQ(ReadFile(bd + "/in/s1.net"), std::string(30000, 'k')) << Log();
  EXPECT_EQ(box->Read("c/NET/pkb1.net"), std::string(40000, 'b'));
  EXPECT_FALSE(box->Exists("bd/box/s2.net"));
  EXPECT_FALSE(box->Exists("c/NET/s1.NET"));
  EXPECT_NE(ReadFile(bd + "/binkd.log").find("secure"), std::string::npos);
}

// Two calls to the same server. In the first kelp itself gives up, because no CRAM-MD5 is offered,
// and its mail stays queued. The second differs only in KELP_BINKP_PLAIN=1 and delivers that same
// mail.
TEST_F(BinkpWithBinkd, PlainPasswordsOnlyWhenAllowed) {
  Configure("sekrit12");
  box->Write("c/NET/CALLOUT.NET", "@1 \"sekrit12\"\r\n");
  box->Write("c/NET/s1.NET", "mail");
  ASSERT_TRUE(StartServer("-m"));
  auto r = box->Run({"D1", "C:\\TARN"}, Env());
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(box->Read("cwd/kelp.log").find("Call to 1: no CRAM-MD5 offered; not sending the password in the clear"),
            std::string::npos)
      << Log();
  EXPECT_EQ(box->Read("c/NET/s1.NET"), "mail");
  r = box->Run({"D1", "C:\\TARN"}, Env(true));
  EXPECT_EQ(r.status, 0) << Log();
  EXPECT_EQ(ReadFile(bd + "/in/s1.net"), "mail");
}

TEST_F(BinkpWithBinkd, BinkdsEmptyFileAndASkippedFile) {
  // binkd skips what it is sent; it sends an empty file.
  Configure("-", "skip all 0 *\n");
  box->Write("bd/box/empty.net", "");
  box->Write("c/NET/CALLOUT.NET", "@1\r\n");
  box->Write("c/NET/s1.NET", "mail");
  ASSERT_TRUE(StartServer());
  auto r = box->Run({"D1", "C:\\TARN"}, Env());
  // The file the peer skipped was not delivered, so the call counts as failed, although the other
  // direction went through, and s1.net is kept.
  EXPECT_EQ(r.status, 3) << Log();
  EXPECT_NE(box->Read("cwd/kelp.log").find("the peer skipped s1.net"), std::string::npos) << Log();
  EXPECT_EQ(box->Read("c/NET/s1.net"), "mail");
  // An empty file must still be created on arrival; here the empty string means present with no
  // bytes.
  EXPECT_EQ(box->Read("c/NET/pkb1.net"), "");
  EXPECT_FALSE(box->Exists("bd/box/empty.net"));
}

TEST_F(BinkpWithBinkd, AfterACutBinkdAsksForTheRestAndGetsTheWholeFileOnce) {
  const std::string proxyScript = kBinkpTools + "/binkp-proxy.py";
  if (!std::filesystem::exists(proxyScript)) GTEST_SKIP() << "no frame proxy in " << kBinkpTools << "; skipping";
  Configure("sekrit12");
  box->Write("c/NET/CALLOUT.NET", "@1 \"sekrit12\"\r\n");
  // The halves differ, so a resume at the wrong offset would show: bytes sent twice or left out
  // change the length or move the border between x and y.
  const std::string ours = std::string(30000, 'x') + std::string(30000, 'y');
  box->Write("c/NET/s1.NET", ours);
  ASSERT_TRUE(StartServer());
  // The first call goes through a proxy that cuts it after 20000 bytes of data.
  const int proxy = FreePort();
  Shell("python3 " + Quoted(proxyScript) + " " + std::to_string(proxy) + " " +
        std::to_string(port) + " " + Quoted(bd + "/proxy.log") + " --drop-after 20000 --timeout 30 >/dev/null 2>&1 &");
  ASSERT_TRUE(WaitFor(bd + "/proxy.log", "started", 20));
  box->Write("c/NET/binkp.net", "@1 127.0.0.1:" + std::to_string(proxy) + "\r\n");
  auto r = box->Run({"D1", "C:\\TARN"}, Env());
  EXPECT_EQ(r.status, 3) << r.out << Log();
  // The cut must cost nothing on kelp's side: the file is still there in full, ready to be offered
  // again.
  EXPECT_EQ(box->Read("c/NET/s1.net"), ours);
  // binkd keeps the part it had and asks for the rest.
  box->Write("c/NET/binkp.net", "@1 127.0.0.1:" + std::to_string(port) + "\r\n");
  r = box->Run({"D1", "C:\\TARN"}, Env());
  EXPECT_EQ(r.status, 0) << r.out << Log();
  EXPECT_EQ(ReadFile(bd + "/in/s1.net"), ours) << Log();
  // This line in binkd's log shows that the second call really resumed. Without it, a plain second
  // transfer from the start would pass the checks too.
  EXPECT_NE(ReadFile(bd + "/binkd.log").find("send message GET s1.net 60000"), std::string::npos);
  EXPECT_FALSE(box->Exists("c/NET/s1.net"));
}

TEST_F(BinkpWithBinkd, BinkdCallsKelpAnswering) {
  Configure("sekrit12");
  box->Write("bd/box/s2.net", "from binkd");
  box->Write("c/NET/CALLOUT.NET", "@1 \"sekrit12\"\r\n");
  box->Write("c/NET/s1.NET", "from kelp");
  InetdOnce inetd(*box, kelpPort, {"KELP_TRANSPORT=binkp"});
  // -P asks for a poll of node 2, and -p makes binkd end after this one round of calls, so Shell
  // returns when the session is over.
  ToolRun call = Shell("timeout 60 " + Quoted(kBinkd) + " -p -P 20000:20000/2@wwivnet " + Quoted(bd + "/binkd.conf"));
  EXPECT_EQ(inetd.Wait(), 0) << box->Read("cwd/kelp.log") << Log() << call.out;
  EXPECT_EQ(ReadFile(bd + "/in/s1.net"), "from kelp");
  EXPECT_NE(box->Read("cwd/kelp.log").find("BinkP from 1: sent 1k, got 1k, "), std::string::npos) << Log();
  EXPECT_EQ(box->Read("c/NET/pkb1.net"), "from binkd");
  // calls.log records the stubs that were run, so this shows that kelp handed what it received to
  // NETWORK1.
  EXPECT_NE(box->Read("calls.log").find("NETWORK1"), std::string::npos);
}

TEST_F(BinkpWithBinkd, KelpCallsBinkdAnsweringOnStandardInput) {
  // binkd -i: one answering session on the connection inetd gives it.
  Configure("sekrit12");
  box->Write("bd/box/s2.net", "from binkd");
  box->Write("c/NET/CALLOUT.NET", "@1 \"sekrit12\"\r\n");
  box->Write("c/NET/s1.NET", "from kelp");
  // Here the program on the socket is binkd and not kelp, and it listens on the port that
  // binkp.net already gives for node 1.
  InetdOnce inetd(*box, port, {}, {kBinkd, "-i", bd + "/binkd.conf"});
  auto r = box->Run({"D1", "C:\\TARN"}, Env());
  EXPECT_EQ(r.status, 0) << r.out << Log();
  // binkd may still be putting the received file into its inbound when kelp has ended, so wait for
  // it before reading bd/in.
  inetd.Wait();
  EXPECT_EQ(ReadFile(bd + "/in/s1.net"), "from kelp") << Log();
  EXPECT_EQ(box->Read("c/NET/pkb1.net"), "from binkd");
}

TEST_F(BinkpWithBinkd, APipeIsNoSocketForKelpA) {
  // binkd's -pipe gives its program two pipes, not a connection: kelp A
  // answers only a socket.
  box->Write("kelp-a", "#!/bin/sh\ncd " + Quoted(box->Path("cwd")) + " && KELP_TRANSPORT=binkp KELP_DRIVE_C=" +
                           Quoted(box->Path("c")) + " PATH=" + Quoted(box->Path("bin")) + ":/usr/bin:/bin " +
                           Quoted(KELP_BINARY) + " A 'C:\\TARN' 2>" + Quoted(box->Path("kelp-a.err")) +
                           "; echo $? > " + Quoted(box->Path("kelp-a.status")) + "\n");
  // binkd starts the script as a program, so it needs the execute bit.
  Shell("chmod +x " + Quoted(box->Path("kelp-a")));
  Configure("sekrit12", "", "-pipe \"" + box->Path("kelp-a") + "\" 127.0.0.1");
  box->Write("c/NET/CALLOUT.NET", "@1 \"sekrit12\"\r\n");
  box->Write("c/NET/s1.NET", "from kelp");
  Shell("timeout 60 " + Quoted(kBinkd) + " -p -P 20000:20000/2@wwivnet " + Quoted(bd + "/binkd.conf"));
  EXPECT_EQ(box->Read("kelp-a.err"), "kelp: kelp A answers BinkP on a socket given as standard input\n") << Log();
  // binkd stands between the test and kelp, so the script saves the exit status in a file. Its
  // echo adds the line end.
  EXPECT_EQ(box->Read("kelp-a.status"), "2\n");
  EXPECT_EQ(box->Read("c/NET/s1.NET"), "from kelp");
}

}  // namespace
}  // namespace kelp
