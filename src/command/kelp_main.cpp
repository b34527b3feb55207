// The run: banner, command line, configuration, mode line, node index,
// dispatch, end of run, and the one place that turns a DosError into the
// fatal report.
#include "command/kelp_main.h"

#include <cstdlib>
#include <memory>
#include <new>

#include "calls/binkp_call.h"
#include "calls/dial.h"
#include "run/node_index.h"
#include "command/command_line.h"
#include "run/file_probe.h"
#include "run/host_config.h"
#include "run/net_files.h"
#include "run/network_busy.h"
#include "formats/numbers.h"
#include "run/run.h"
#include "inbound/closing.h"
#include "inbound/retoss.h"
#include "inbound/unbundle.h"
#include "platform/dos_path.h"
#include "platform/naming_dos.h"
#include "run/run_log.h"
#include "run/version.h"
#include "network/network_step.h"
#include "run/wwiv5.h"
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

// --help: the full usage as it stands, then what it leaves out.
void PrintHelp(Dos& dos) {
  PrintFullUsage(dos);
  PrintLine(dos, "Z#### Dial as D#### with the transfer program's other option");
  PrintLine(dos, "/LINK after the TARN directory: WWIVLink instead of WWIVnet");
  PrintLine(dos, "--version prints the version");
  PrintLine(dos, "The manual: man kelp");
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

// Exit statuses, for cron and the BBS's event scripts.
constexpr int kDoneStatus = 0;
constexpr int kFatalStatus = 1;
constexpr int kUsageStatus = 2;     // the usage texts
constexpr int kUndoneStatus = 3;    // finished, but work was left undone
constexpr int kBusyStatus = 75;     // another run or a network program holds the BBS: try later

bool IsHelpRequest(const std::vector<std::string>& args) {
  if (args.empty()) return false;
  const std::string& a = args[0];
  return a == "--help" || a == "-h" || a == "/?" || a == "-?";
}

bool IsVersionRequest(const std::vector<std::string>& args) { return !args.empty() && args[0] == "--version"; }

// The command letters and what they run; anything else shows the usage.
// Returns the exit status.
int DispatchCommand(Run& run) {
  char letter = run.commandWord.empty() ? '\0' : run.commandWord[0];
  switch (letter) {
    case 'D':
    case 'Z':
      if (DialOut(run, letter)) Unbundle(run);
      break;
    case 'A':
      if (AnswerCall(run)) Unbundle(run);
      break;
    case 'U': Unbundle(run); break;
    case 'B': BundleMail(run); break;
    default: PrintFullUsage(run.dos); return kUsageStatus;
  }
  if (run.secondRunStatus == kFatalStatus || run.secondRunStatus == kUndoneStatus || run.secondRunStatus == kBusyStatus)
    return run.secondRunStatus;
  if (run.secondRunStatus != 0) return kFatalStatus;
  return run.workLeftUndone ? kUndoneStatus : kDoneStatus;
}

void EndRun(Run& run) {
  for (const char* name : {kP0Net, kP1Net, kP2Net, kLoNet})
    FileProbe(run.dos, NetFile(run, name));
}

// Files a run may create empty on its way and that mean nothing empty; a
// failed run removes those it created (see RemoveEmptyLeftovers).
constexpr const char* kLeftoverNames[] = {kP0Net, kP1Net, kLoNet, kP0Chk, kLocalChk, kCountsJournal};

// Only a help for the sysop after a failure, so it never fails the run: a
// file it cannot look at is not noted (and so never removed), and what is
// wrong with NetDir is left for the run's own file operations to report.
void NoteMissingFiles(Run& run, std::vector<std::string>& missing) {
  for (const char* name : kLeftoverNames) {
    const std::string path = NetFile(run, name);
    try {
      if (!run.dos.FileSize(path)) missing.push_back(path);
    } catch (const DosError&) {
    }
  }
}

void PrintBanner(Dos& dos) {
  dos.ClearScreen();
  PrintLine(dos, "TARN <--> WWIVnet/WWIVLink Interface Utility");
  PrintLine(dos, std::string("Version ") + kVersion);
  PrintLine(dos, "Copyright (c) 2026 The KELP developers");
  PrintLine(dos);
  PrintLine(dos, std::to_string(dos.FreeMemory() / 1024) + "k Free");
  PrintLine(dos);
}

// The command line as one DOS tail, as the shell would have passed it.
CommandLine ParseArguments(const std::vector<std::string>& args) {
  std::string tail;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i) tail += ' ';
    tail += args[i];
  }
  return ParseCommandLine(tail);
}

// The run's command and the switches of its environment.
void TakeCommandLine(Run& run, const CommandLine& cl) {
  run.commandWord = cl.commandWord;
  run.homeDir = cl.homeDir;
  run.mode = cl.mode;
  run.round = RoundFromEnvironment(run.dos);
  run.totals = RunTotals{};
  ReadWwiv5Switch(run);
  ReadNetworkSwitch(run);
  ReadTransportSwitch(run);
}

// A BinkP answer has its caller on standard input, or nothing to do: the
// exit status then.
std::optional<int> TakeAnswerStream(Run& run) {
  if (run.net) run.answerStream = run.net->TakeStandardInputSocket();
  if (run.answerStream) return std::nullopt;
  PrintLine(run.dos, "kelp A answers BinkP on a socket given as standard input");
  run.dos.PrintError("kelp: kelp A answers BinkP on a socket given as standard input");
  return kUsageStatus;
}

// One run at a time per BBS: the runs share the bases and STATTARN.DAT.
// The hand-off's second run starts while its parent holds the lock. A
// BinkP caller waits for no one: it gives up after about 10 seconds. The
// exit status when the run may not go on.
std::optional<int> WaitForTurn(Run& run, std::unique_ptr<DosLock>& lock, bool binkpAnswer) {
  Dos& dos = run.dos;
  const LocalTime waitBegan = dos.Now();
  const int waitSeconds = binkpAnswer ? 0 : LockWaitSeconds(dos);
  if (!dos.GetEnv("KELP_ROUND")) {
    lock = dos.Lock(run.host.dataDir + "KELP.LCK", waitSeconds);
    if (!lock) {
      if (binkpAnswer) BinkpAnswerBusy(run, "Busy, try again later");
      // No KELP.LOG line: the run that holds the lock holds the log too.
      PrintLine(dos, "KELP is already running on this BBS");
      dos.PrintError("kelp: KELP is already running on this BBS; try again later");
      return kBusyStatus;
    }
  }
  // Nor while a network program works in NetDir, within the same wait. The
  // hand-off's second run waits as any run does: its parent waits for each
  // program it starts to end, so a fresh mark is another process's.
  if (binkpAnswer) {
    if (std::optional<std::string> busy = FreshBusyFile(run)) {
      BinkpAnswerBusy(run, "Busy, try again later");
      throw NetworkBusy(*busy);
    }
  }
  WaitForNetworkPrograms(run, waitSeconds, waitBegan);
  return std::nullopt;
}

void PrintModeLine(Run& run) {
  PrintLine(run.dos, std::string(run.IsLink() ? "Running WWIVLink Mode " : "Running WWIVnet Mode ") +
                         "@" + PlainDecimal(run.host.netNode) + " " + run.host.netDir +
                         (run.wwiv5 ? " (WWIV 5 types)" : "") + (run.binkp ? " (BinkP)" : ""));
  PrintLine(run.dos);
}

int RunCommand(const std::vector<std::string>& args, Run& run, std::unique_ptr<DosLock>& lock,
               std::vector<std::string>& missingAtStart) {
  Dos& dos = run.dos;
  PrintBanner(dos);
  const CommandLine cl = ParseArguments(args);
  if (cl.commandWord.empty() || cl.homeDir.empty()) {
    PrintShortUsage(dos);
    PauseOneSecond(dos);
    return kUsageStatus;
  }
  TakeCommandLine(run, cl);
  const bool binkpAnswer = run.binkp && run.commandWord[0] == 'A';
  if (binkpAnswer) {
    if (const std::optional<int> status = TakeAnswerStream(run)) return *status;
  }
  LoadHostConfiguration(run);
  LoadAreaTags(run);
  if (const std::optional<int> status = WaitForTurn(run, lock, binkpAnswer)) return *status;
  PrintModeLine(run);
  NoteMissingFiles(run, missingAtStart);

  if (FileProbe(dos, NetFile(run, kBbsDataIdx)) == 0 || NodeIndexIsShort(run)) BuildNodeIndex(run);
  SettleStoppedBundle(run);
  SettleStoppedGiveBack(run);
  SettleStoppedRetoss(run);
  SettleStoppedSessions(run);
  const int status = DispatchCommand(run);
  EndRun(run);
  return status;
}

// After a fatal error: the files the run created that hold nothing are
// removed, so that no empty packet or checkpoint file is left to puzzle the
// sysop or a network program. A file that holds data stays for the resume.
void RemoveEmptyLeftovers(Run& run, const std::vector<std::string>& missingAtStart) {
  for (const std::string& path : missingAtStart) {
    try {
      if (run.dos.FileSize(path) == std::optional<int64_t>(0)) run.dos.Delete(path);
    } catch (const DosError&) {
      // The report already names what failed.
    }
  }
}

void ReportFatal(Run& run, DosCode code, const std::string& address, const DosError* e) {
  Dos& dos = run.dos;
  const std::string message(DosMessage(code));
  PrintLine(dos);
  PrintLine(dos, message + " in module KELP     at address " + address);
  // Beside the DOS line: what failed, on which file, for the sysop and the log.
  std::string error = "kelp: " + message;
  std::string logged = "Stopped: " + message;
  if (e && e->verb() != DosVerb::kNone) {
    const std::string what = std::string(VerbText(e->verb())) + " " + VisibleText(e->dosPath());
    error += ": " + what + " (" + dos.HostPathOf(e->dosPath()) + ")";
    logged += " (" + what + ")";
  } else if (e && !e->site().empty()) {
    error += " (" + e->site() + ")";
  }
  dos.PrintError(error);
  try {
    RunLog(run, logged);
  } catch (const std::exception&) {
    // The log cannot be written (the disk is full, say): the lines above stand.
  }
  dos.Flush();
}

// "Hit any key" after the fatal report, once the run has let go of the BBS.
void WaitAfterFatal(Dos& dos) {
  if (dos.InputIsTerminal() && dos.OutputIsTerminal()) {
    PrintLine(dos);
    PrintLine(dos, "Hit any key to return to system");
    dos.Flush();
    while (dos.TakeKey()) {
    }
    dos.WaitKey(kWaitKeySeconds * 1000);
    PrintLine(dos);
  }
  dos.Flush();
}

}  // namespace

int RunKelp(const std::vector<std::string>& args, Dos& host, DosNet* net) {
  // Every error leaves the platform layer naming its operation and path.
  NamingDos dos(host);
  if (IsHelpRequest(args)) {
    PrintHelp(dos);
    dos.Flush();
    return kDoneStatus;
  }
  if (IsVersionRequest(args)) {
    PrintLine(dos, std::string("kelp ") + kVersion);
    dos.Flush();
    return kDoneStatus;
  }
  Run run(dos);
  run.net = net;
  std::unique_ptr<DosLock> lock;
  std::vector<std::string> missingAtStart;
  try {
    int status = RunCommand(args, run, lock, missingAtStart);
    dos.Flush();
    return status;
  } catch (const StartupRefused& e) {
    PrintLine(dos, e.what());
    dos.PrintError(std::string("kelp: ") + e.what());
    dos.Flush();
    return kFatalStatus;
  } catch (const NetworkBusy& e) {
    PrintLine(dos, "A network program is running (" + e.file() + ")");
    dos.PrintError("kelp: a network program is running (" + e.file() + "); try again later");
    dos.Flush();
    return kBusyStatus;
  } catch (const DosError& e) {
    ReportFatal(run, e.code(), e.Address(), &e);
  } catch (const std::bad_alloc&) {
    ReportFatal(run, DosCode::kOutOfMemory, DosError(DosCode::kOutOfMemory, "memory").Address(), nullptr);
  }
  // Under the lock still: once it is gone, the next run may be making the
  // same files, empty at first.
  RemoveEmptyLeftovers(run, missingAtStart);
  lock.reset();
  WaitAfterFatal(dos);
  return kFatalStatus;
}

}  // namespace kelp
