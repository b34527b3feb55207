// The run: banner, command line, configuration, mode line, node index,
// dispatch, end of run, and the one place that turns a DosError into the
// fatal report.
#include "app/kelp_main.h"

#include <cstdlib>
#include <memory>
#include <new>

#include "calls/dial.h"
#include "run/node_index.h"
#include "app/command_line.h"
#include "run/file_probe.h"
#include "run/host_config.h"
#include "run/network_busy.h"
#include "formats/numbers.h"
#include "run/run.h"
#include "inbound/unbundle.h"
#include "outbound/bundle.h"

namespace kelp {
namespace {

void PrintShortUsage(Dos& dos) {
  PrintLine(dos, "Usage:");
  PrintLine(dos, "KELP <command> <full path to TARN directory>");
}

void PrintFullUsage(Dos& dos) {
  PrintShortUsage(dos);
  PrintLine(dos);
  PrintLine(dos, "Commands:");
  PrintLine(dos, "B     Bundle mail for WWIV");
  PrintLine(dos, "U     Unbundle mail to TARN");
  PrintLine(dos, "D#### Dial WWIV System # & unbundle if successful");
  PrintLine(dos, "A     Answer WWIVnet & unbundle if successful");
  PrintLine(dos);
}

// One second, ended early by a key.
void PauseOneSecond(Dos& dos) {
  for (int waited = 0; waited < 1000; waited += 10) {
    if (dos.TakeKey()) return;
    dos.Sleep(10);
  }
}

int RoundFromEnvironment(Dos& dos) {
  std::optional<std::string> v = dos.GetEnv("KELP_ROUND");
  if (!v) return 0;
  return std::atoi(v->c_str());
}

// The exit status of a run that found the BBS busy: the run lock held, or a
// network program running.
constexpr int kBusyStatus = 1;

// The command letters and what they run; anything else shows the usage.
void DispatchCommand(Run& run) {
  char letter = run.commandWord.empty() ? '\0' : run.commandWord[0];
  switch (letter) {
    case 'D':
    case 'Z':
      if (DialOut(run, letter)) Unbundle(run);
      break;
    case 'A':
      AnswerCall(run);
      Unbundle(run);
      break;
    case 'U': Unbundle(run); break;
    case 'B': BundleMail(run); break;
    default: PrintFullUsage(run.dos); break;
  }
}

void EndRun(Run& run) {
  for (const char* name : {"P0.NET", "P1.NET", "P2.NET", "LO.NET"})
    FileProbe(run.dos, run.host.netDir + name);
}

int RunCommand(const std::vector<std::string>& args, Dos& dos) {
  dos.ClearScreen();
  PrintLine(dos, "TARN <--> WWIVnet/WWIVLink Interface Utility");
  PrintLine(dos, "Version 5.31");
  PrintLine(dos, "Copyright (c) 2026 The KELP developers");
  PrintLine(dos);
  PrintLine(dos, std::to_string(dos.FreeMemory() / 1024) + "k Free");
  PrintLine(dos);

  std::string tail;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i) tail += ' ';
    tail += args[i];
  }
  CommandLine cl = ParseCommandLine(tail);
  if (cl.commandWord.empty() || cl.homeDir.empty()) {
    PrintShortUsage(dos);
    PauseOneSecond(dos);
    return 0;
  }

  Run run(dos);
  run.commandWord = cl.commandWord;
  run.homeDir = cl.homeDir;
  run.mode = cl.mode;
  run.round = RoundFromEnvironment(dos);
  run.totals = RunTotals{};
  LoadHostConfiguration(run);

  // One run at a time per BBS: the runs share the bases and STATTARN.DAT.
  // The hand-off's second run starts while its parent holds the lock.
  const LocalTime waitBegan = dos.Now();
  const int waitSeconds = LockWaitSeconds(dos);
  std::unique_ptr<DosLock> lock;
  if (!dos.GetEnv("KELP_ROUND")) {
    lock = dos.Lock(run.host.dataDir + "KELP.LCK", waitSeconds);
    if (!lock) {
      PrintLine(dos, "KELP is already running on this BBS");
      return kBusyStatus;
    }
  }
  // Nor while a network program works in NetDir, within the same wait. The
  // hand-off's second run waits as any run does: its parent waits for each
  // program it starts to end, so a fresh mark is another process's.
  WaitForNetworkPrograms(run, waitSeconds, waitBegan);

  PrintLine(dos, std::string(run.IsLink() ? "Running WWIVLink Mode " : "Running WWIVnet Mode ") +
                     "@" + PlainDecimal(run.host.netNode) + " " + run.host.netDir);
  PrintLine(dos);

  if (FileProbe(dos, run.host.netDir + "BBSDATA.IDX") == 0 || NodeIndexIsShort(run)) BuildNodeIndex(run);
  SettleStoppedBundle(run);
  DispatchCommand(run);
  EndRun(run);
  return 0;
}

void ReportFatal(Dos& dos, std::string_view message, const std::string& address) {
  PrintLine(dos);
  PrintLine(dos, std::string(message) + " in module KELP     at address " + address);
  if (dos.InputIsTerminal() && dos.OutputIsTerminal()) {
    PrintLine(dos);
    PrintLine(dos, "Hit any key to return to system");
    dos.Flush();
    while (dos.TakeKey()) {
    }
    dos.WaitKey();
    PrintLine(dos);
  }
  dos.Flush();
}

}  // namespace

int RunKelp(const std::vector<std::string>& args, Dos& dos) {
  try {
    int status = RunCommand(args, dos);
    dos.Flush();
    return status;
  } catch (const NetworkBusy& e) {
    PrintLine(dos, "A network program is running (" + e.file() + ")");
    dos.Flush();
    return kBusyStatus;
  } catch (const DosError& e) {
    ReportFatal(dos, DosMessage(e.code()), e.Address());
  } catch (const std::bad_alloc&) {
    ReportFatal(dos, DosMessage(DosCode::kOutOfMemory), DosError(DosCode::kOutOfMemory, "memory").Address());
  }
  return 1;
}

}  // namespace kelp
