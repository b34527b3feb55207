// replay FILE --import: a real U on a packet file (a kept LOCAL.NET, say).
// Under the run lock, FILE's bytes join LOCAL.NET as a set-aside local.net
// is given back (renamed in where there is none, else appended behind
// kelpu.chk), so that a stop anywhere adds them once or not at all; then U
// runs as kelp runs it, under the same lock. FILE itself is only read.
#include <string>
#include <vector>

#include "command/kelp_main.h"
#include "inbound/closing.h"
#include "platform/dos_path.h"
#include "platform/forwarding_dos.h"
#include "run/file_copy.h"
#include "run/net_files.h"
#include "tool/tool.h"

namespace kelp::tool {
namespace {

// kelp's run under the lock replay holds: it takes none of its own, as the
// hand-off's second run takes none under its parent's.
class UnderHeldLock : public ForwardingDos {
 public:
  using ForwardingDos::ForwardingDos;
  std::optional<std::string> GetEnv(std::string_view name) override {
    if (name == "KELP_ROUND") return inner_.GetEnv(name).value_or("0");
    return inner_.GetEnv(name);
  }
};

// FILE is one of the files the replay itself adds to or walks, by any
// spelling, path or second name: its bytes would go in twice. Or it is the
// replay's own copy, which a stale one is deleted as.
bool IsWalkedHere(Run& run, const std::string& file) {
  const std::string host = run.dos.HostPathOf(file);
  for (const char* name : {kLocalNet, kClaimedLocalNet, kSetAsideLocalNet, kReplayCopy}) {
    const std::string path = NetFile(run, name);
    if (EqualsIgnoreAsciiCase(host, run.dos.HostPathOf(path)) || run.dos.SameFile(file, path)) return true;
  }
  return false;
}

}  // namespace

int Replay(const Output& out, const ReplayOptions& o) {
  Dos& dos = out.dos;
  Run run(dos);
  LoadBbs(run, o.tarnDir, o.link);
  if (!dos.FileSize(o.file)) return out.Error("no file " + VisibleText(o.file), kToolFailed);
  if (IsWalkedHere(run, o.file))
    return out.Error(VisibleText(o.file) + " is what U walks itself: replay a copy of it", kToolFailed);
  std::unique_ptr<DosLock> lock;
  if (const std::optional<int> busy = HoldBbs(out, run, lock)) return *busy;
  // What a stopped hand-off set aside goes back first, so kelpu.sav is free.
  TakeBackSetAside(run);
  const std::string copy = NetFile(run, kReplayCopy);
  if (dos.FileSize(copy)) dos.Delete(copy);  // a replay stopped while copying
  CopyToNewFile(dos, o.file, copy);
  dos.Rename(copy, NetFile(run, kSetAsideLocalNet));
  TakeBackSetAside(run);
  std::vector<std::string> args = {"U", o.tarnDir};
  if (o.link) args.emplace_back("/LINK");
  UnderHeldLock kelpDos(dos);
  return RunKelp(args, kelpDos);
}

bool IsHandOffRun(const std::vector<std::string>& args, bool roundSet) {
  return roundSet && !args.empty() && args[0] == "U";
}

}  // namespace kelp::tool
