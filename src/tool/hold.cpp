// The run lock for kelptool's subcommands that change the BBS: taken as kelp
// takes it, so that no run works on the same files meanwhile.
#include "inbound/retoss.h"
#include "outbound/bundle.h"
#include "run/network_busy.h"
#include "tool/tool.h"

namespace kelp::tool {

std::optional<int> HoldBbs(const Output& out, Run& run, std::unique_ptr<DosLock>& lock) {
  Dos& dos = out.dos;
  const LocalTime waitBegan = dos.Now();
  const int waitSeconds = LockWaitSeconds(dos);
  lock = dos.Lock(run.host.dataDir + "KELP.LCK", waitSeconds);
  if (!lock) return out.Error("KELP is already running on this BBS; try again later", kToolBusy);
  try {
    WaitForNetworkPrograms(run, waitSeconds, waitBegan);
  } catch (const NetworkBusy& e) {
    lock.reset();
    return out.Error("a network program is running (" + e.file() + "); try again later", kToolBusy);
  }
  run.writesFiles = true;
  // The positions go behind P0.CHK: a batch that a stopped B left there
  // is finished or undone first, as every kelp run does.
  SettleStoppedBundle(run);
  // So is a stopped re-toss of the dead-mail ledger.
  SettleStoppedRetoss(run);
  return std::nullopt;
}

}  // namespace kelp::tool
