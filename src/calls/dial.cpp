// DialOut and AnswerCall: the call list and node data lookups, the transfer
// program's command lines, the attempts with their pauses, success by the
// send file. The dispatcher unbundles after a call that got through.
#include "calls/dial.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <utility>

#include "calls/binkp_call.h"
#include "run/file_probe.h"
#include "run/net_clock.h"
#include "run/net_files.h"
#include "network/network_step.h"
#include "run/network_busy.h"
#include "formats/numbers.h"
#include "run/run_log.h"
#include "formats/bytes.h"
#include "formats/node_list.h"
#include "formats/node_record.h"

namespace kelp {
namespace {

struct CallEntry {
  bool found = false;
  std::string percentCode;
  std::string password = "-";  // the quoted field; "-" when none
};

// The first CALLOUT.NET line whose columns 2 to 6 read as the node number.
CallEntry FindCallEntry(Run& run, int32_t node) {
  CallEntry e;
  for (const std::string& line : ReadTextLines(run.dos, NetFileToRead(run, kCallOutNet))) {
    std::string_view cols = line.size() > 1 ? std::string_view(line).substr(1, 5) : std::string_view();
    if (ReadNumber(cols) != node) continue;
    e.found = true;
    size_t percent = line.find('%');
    if (percent != std::string::npos) e.percentCode = line.substr(percent + 1, 2);
    const size_t quote = line.find('"');
    if (quote != std::string::npos) {
      const size_t end = line.find('"', quote + 1);
      const std::string pw = line.substr(quote + 1, end == std::string::npos ? std::string::npos : end - quote - 1);
      if (!pw.empty()) e.password = pw;
    }
    break;
  }
  return e;
}

// The phone text (12 bytes as stored) of the node's first BBSDATA.NET
// record; false when no record names the node. A missing file is created.
bool FindPhone(Run& run, int16_t node, std::string* phone) {
  DosFile data(run.dos, NetFileToRead(run, kBbsDataNet), OpenMode::kReadWrite);
  const int64_t count = data.Size() / static_cast<int64_t>(kNodeRecordSize);
  std::string bytes(static_cast<size_t>(count) * kNodeRecordSize, '\0');
  data.ReadAt(1, bytes.data(), bytes.size());
  for (NodeRecord& rec : DecodeNodeRecords(bytes)) {
    // The dialled node is a 16-bit signed number: compared as one.
    if (static_cast<int16_t>(rec.node) == node) {
      *phone = std::move(rec.phone);
      return true;
    }
  }
  return false;
}

// Characters that a command processor would take as redirection or a pipe.
bool SafeForCommandLine(std::string_view s) {
  return s.find_first_of("<>|") == std::string_view::npos;
}

// A phone field that dials: before its first NUL (the command processor
// drops the rest of that argument) only the characters of a dial string,
// and no blank anywhere, since a blank would start an argument of its own.
bool DialablePhone(std::string_view field) {
  if (field.find(' ') != std::string_view::npos) return false;
  std::string_view phone = field.substr(0, field.find('\0'));
  return phone.find_first_not_of("0123456789-+,*#") == std::string_view::npos;
}

// Four seconds, or until a key: a key already waiting is discarded first.
// Returns true when a key ended the pause.
bool PauseBetweenAttempts(Dos& dos) {
  dos.TakeKey();
  const double start = std::nearbyint(SecondsSinceMidnight(dos.Now()));
  for (;;) {
    if (dos.TakeKey()) return true;
    if (std::fabs(start - SecondsSinceMidnight(dos.Now())) >= 4.0) return false;
    dos.Sleep(10);
  }
}

void RecordCallDate(Run& run, int32_t node) {
  LocalTime now = run.dos.Now();
  char line[16];
  std::snprintf(line, sizeof line, "%02d%02d%02d\r\n", now.year % 100, now.month, now.day);
  DosFile v(run.dos, NetFile(run, CallDateName(node)), OpenMode::kReadWrite);
  v.Truncate(0);
  v.WriteAt(1, line, 8);
}

}  // namespace

namespace {

// A call that was not made or did not get through: the run ends with its
// work undone, and the log says why.
bool CallUndone(Run& run, const std::string& line) {
  run.workLeftUndone = true;
  RunLog(run, line);
  return false;
}

}  // namespace

// D and Z over KELP's own BinkP: the node's host from binkp.net instead of
// a phone from BBSDATA.NET, a session per attempt judged by its M_GOTs.
bool BinkpDialOut(Run& run) {
  const double number = RoundHalfEven(ReadNumber(std::string_view(run.commandWord).substr(1)));
  const int32_t node = number >= 0 && number <= 65535 ? static_cast<int32_t>(number) : -1;
  const std::string callTo = "Call to " + (node >= 0 ? PlainDecimal(node) : std::string(run.commandWord.substr(1)));
  CallEntry entry = node >= 1 ? FindCallEntry(run, node) : CallEntry{};
  if (!entry.found) return CallUndone(run, callTo + ": node not in CALLOUT.NET");
  std::optional<BinkpHost> host = FindBinkpHost(run, node);
  if (!host) return CallUndone(run, callTo + ": node not in binkp.net");

  int attempt = 0;
  int attempts = 0;
  CallOutcome outcome = CallOutcome::kFailed;
  std::string reason;
  do {
    ++attempt;
    ++attempts;
    PrintLine(run.dos, "Attempt:" + ConsoleNumber(attempt));
    WaitForNetworkPrograms(run);
    outcome = BinkpCallOnce(run, node, *host, entry.password, &reason);
    if (PauseBetweenAttempts(run.dos)) attempt = run.host.maxAttempts;
  } while (outcome == CallOutcome::kFailed && attempt < run.host.maxAttempts);

  if (outcome != CallOutcome::kDone) {
    if (outcome == CallOutcome::kGiveUp) return CallUndone(run, callTo + ": " + reason);
    return CallUndone(run, callTo + " failed after " + PlainDecimal(attempts) + " attempts");
  }
  RecordCallDate(run, node);
  RunNetworkStep(run, "NETWORK1");
  return true;
}

bool DialOut(Run& run, char variant) {
  if (run.binkp) return BinkpDialOut(run);
  const int16_t node = ToInt16(ReadNumber(std::string_view(run.commandWord).substr(1)), "dial node");
  const std::string callTo = "Call to " + PlainDecimal(node);
  CallEntry entry = FindCallEntry(run, node);
  if (!entry.found) return CallUndone(run, callTo + ": node not in CALLOUT.NET");
  std::string phone;
  if (!FindPhone(run, node, &phone)) return CallUndone(run, callTo + ": node not in BBSDATA.NET");
  if (!DialablePhone(phone) || !SafeForCommandLine(phone) || !SafeForCommandLine(entry.percentCode))
    return CallUndone(run, callTo + ": phone number refused");

  const std::string nodeText = PlainDecimal(node);
  std::string sendFile = NetFile(run, SendFileName('z', node));
  if (FileProbe(run.dos, sendFile) == 0) {
    sendFile = NetFile(run, SendFileName('s', node));
    FileProbe(run.dos, sendFile);
  }

  int attempt = 0;
  int attempts = 0;  // made, also when a key cut the series short
  int64_t size = 0;
  bool programFound = true;
  do {
    ++attempt;
    ++attempts;
    PrintLine(run.dos, "Attempt:" + ConsoleNumber(attempt));
    // Before the stamp, which the transfer program's line carries.
    WaitForNetworkPrograms(run);
    const int32_t stamp = NetClock(run.dos);
    std::string line = "NETWORK /N" + nodeText + " /A1 /P" + phone +
                       (variant == 'Z' ? " /S0.000 /T" : " /C0.000 /T") + PlainDecimal(stamp);
    if (!entry.percentCode.empty()) line += " /M" + entry.percentCode;
    PrintLine(run.dos, line);
    // A program that is not there will not be there for the next attempt
    // either, and a send file it never saw proves no call.
    programFound = RunProgramLine(run, line) != ProgramEnd::kNotFound;
    if (!programFound) break;
    size = FileProbe(run.dos, sendFile);
    if (PauseBetweenAttempts(run.dos)) attempt = run.host.maxAttempts;
  } while (size != 0 && attempt < run.host.maxAttempts);

  if (size != 0 || !programFound)
    return CallUndone(run, callTo + " failed after " + PlainDecimal(attempts) + " attempts");
  RecordCallDate(run, node);
  RunNetworkStep(run, "NETWORK1");
  return true;
}

bool AnswerCall(Run& run) {
  RunLog(run, run.IsLink() ? "Answering WWIVLink call" : "Answering WWIVnet call");
  if (run.binkp) {
    // NETWORK1 and the unbundle take whatever is there, also after a
    // refused or failed session.
    if (!BinkpAnswerOnce(run)) run.workLeftUndone = true;
    RunNetworkStep(run, "NETWORK1");
    return true;
  }
  WaitForNetworkPrograms(run);
  const int32_t stamp = NetClock(run.dos);
  const ProgramEnd end = RunProgramLine(run, "NETWORK /B /T" + PlainDecimal(stamp));
  if (end == ProgramEnd::kNotFound) return false;
  // Nothing else tells whether the answer went well.
  if (end == ProgramEnd::kFailed) run.workLeftUndone = true;
  RunNetworkStep(run, "NETWORK1");
  return true;
}

}  // namespace kelp
