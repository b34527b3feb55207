// Closing steps of the unbundle.
#include "inbound/closing.h"

#include <string>

#include "calls/node_index.h"
#include "control/numbers.h"
#include "control/run_log.h"
#include "formats/bytes.h"
#include "netprog/run_command_line.h"

namespace kelp {

// STATTARN.DAT record 1 (76 bytes): the BBS's own 60 bytes, then two
// 32-bit counters of posts received (offsets 60, 64) and two of e-mails
// (68, 72), each pair given the same addition.
void UpdateStatistics(Run& run) {
  constexpr size_t kStatsRecordSize = 76;
  DosFile stats(run.dos, run.host.dataDir + "STATTARN.DAT", OpenMode::kReadWrite);
  uint8_t rec[kStatsRecordSize] = {};
  stats.ReadAt(1, rec, sizeof rec);  // an empty file reads as zeros
  auto add = [&rec](size_t off, int32_t v) {
    PutU32(rec + off, GetU32(rec + off) + static_cast<uint32_t>(v));
  };
  add(60, run.totals.postsReceived);
  add(64, run.totals.postsReceived);
  add(68, run.totals.emailsReceived);
  add(72, run.totals.emailsReceived);
  stats.WriteAt(1, rec, sizeof rec);
}

void CloseUnbundle(Run& run, int64_t p1Size, int64_t loSize) {
  UpdateStatistics(run);

  for (int i = 1; i <= run.AreaCount(); ++i) {
    const AreaEntry& a = run.areas[static_cast<size_t>(i)];
    if (a.received != 0) RunLog(run, "Subtype" + SignedDecimal(a.subtype) + SignedDecimal(a.received));
  }
  RunLog(run, "Mail Received: Local" + SignedDecimal(run.totals.imported) + " Sent" +
                  SignedDecimal(run.totals.redistributed) + " Halcyon Email Routed" +
                  SignedDecimal(run.totals.routed));
  RunLog(run, " ");
  PrintLine(run.dos, ConsoleNumber(run.totals.imported) + "mail received by TARN.");

  run.dos.Delete(run.host.netDir + "local.net");

  if (p1Size != 0) RunCommandLine(run.dos, "network1");
  if (loSize != 0) {
    run.dos.Rename(run.host.netDir + "lo.net", run.host.netDir + "local.net");
    RunCommandLine(run.dos, "network2");
    RunCommandLine(run.dos, "network3 Y");
    BuildNodeIndex(run);
    if (run.round >= kMaxHandOffRound) {
      RunLog(run, "Hand-off stopped after 10 rounds");
    } else {
      // The second run stays on this run's network.
      RunCommandLine(run.dos, "KELP U " + run.homeDir + (run.IsLink() ? " /LINK" : ""),
                     {{"KELP_ROUND", std::to_string(run.round + 1)}});
    }
  }
}

}  // namespace kelp
