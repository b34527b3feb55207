// Closing steps of the unbundle.
#include "inbound/closing.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "inbound/keep.h"
#include "run/node_index.h"
#include "formats/numbers.h"
#include "run/previous_checkpoints.h"
#include "run/run_log.h"
#include "formats/bytes.h"
#include "formats/stats_record.h"
#include "netprog/run_command_line.h"
#include "network/network_step.h"
#include "run/network_busy.h"
#include "run/batch.h"
#include "run/net_files.h"
#include "platform/dos_path.h"

namespace kelp {

void RestoreStatistics(Run& run, WalkState& cp) {
  if (cp.phase != WalkPhase::kStatsIntent) return;
  // The stopped run's write landed when the counters hold the record's as
  // they were plus this walk's counts; else the counts are still to add, to
  // the record as it is now (the BBS may have written it meanwhile).
  DosFile stats(run.dos, StatisticsPath(run), OpenMode::kReadWrite);
  uint8_t now[kStatsRecordSize] = {};
  stats.ReadAt(1, now, sizeof now);
  const int32_t posts = run.totals.postsReceived - cp.statsPosts, emails = run.totals.emailsReceived - cp.statsEmails;
  const StatsCounters is = DecodeStatsCounters(now), was = DecodeStatsCounters(cp.statsBefore.data()),
                      add = StatsAdditions(posts, emails);
  bool landed = true;
  for (size_t i = 0; i < kStatsCounterCount; ++i) landed = landed && is[i] == was[i] + add[i];
  if (landed) {
    cp.statsPosts = run.totals.postsReceived;
    cp.statsEmails = run.totals.emailsReceived;
  }
  cp.phase = WalkPhase::kWalked;
}

namespace {

// The lines for the walk's oddities: one for deadmail, one per kind of
// e-mail to an unknown user, and what lies beyond the listed ones.
void AddOddityLines(const WalkState& cp, std::vector<std::string>& lines) {
  if (!cp.deadmail.empty()) {
    std::string line = "Deadmail:";
    for (const auto& [what, n] : cp.deadmail.entries) line += " " + what + " x" + std::to_string(n) + ",";
    if (cp.deadmail.others != 0) line += " others x" + std::to_string(cp.deadmail.others) + ",";
    line.pop_back();
    lines.push_back(std::move(line));
  }
  for (const auto& [what, n] : cp.unknownMail.entries)
    lines.push_back("E-mail to unknown user " + what + (n > 1 ? " x" + std::to_string(n) : ""));
  if (cp.unknownMail.others != 0)
    lines.push_back("... and " + std::to_string(cp.unknownMail.others) + " more e-mail to unknown users");
}

// The closing's log lines: each area's count, the totals, the oddities.
// Given one at a time: a table of tens of thousands of areas has as many.
void ForEachTotalsLine(const Run& run, const WalkState& cp, const std::function<void(std::string_view)>& take) {
  for (int i = 1; i <= run.AreaCount(); ++i) {
    const int32_t received = run.areas.Received(static_cast<size_t>(i));
    if (received != 0)
      take("Subtype" + SignedDecimal(run.areas.Subtype(static_cast<size_t>(i))) + SignedDecimal(received));
  }
  take("Mail Received: Local" + SignedDecimal(run.totals.imported) + " Sent" + SignedDecimal(run.totals.redistributed) +
       " Halcyon Email Routed" + SignedDecimal(run.totals.routed));
  std::vector<std::string> oddities;
  AddOddityLines(cp, oddities);
  for (const std::string& line : oddities) take(line);
  take(" ");
}

std::vector<std::string> TotalsLines(const Run& run, const WalkState& cp) {
  std::vector<std::string> lines;
  ForEachTotalsLine(run, cp, [&lines](std::string_view line) { lines.emplace_back(line); });
  return lines;
}

// The walk's counts go to the statistics record, and its totals lines to
// the log, as one batch with the state that says both are there: a stop
// anywhere adds the counts once and writes the lines once. Only what this
// walk has not added yet is added, to the record as it is found. `totalsLogged`:
// a stopped run's batch left its lines in the log, another writer's after
// them, and they are not written again.
void LandStatisticsAndTotals(Run& run, WalkState& cp, WalkCheckpoint& writer, bool totalsLogged) {
  BatchTarget stats;
  stats.Open(run.dos, StatisticsPath(run));
  Batch batch;
  const int32_t posts = run.totals.postsReceived - cp.statsPosts, emails = run.totals.emailsReceived - cp.statsEmails;
  const StatsCounters add = StatsAdditions(posts, emails);
  for (size_t i = 0; i < kStatsCounterCount; ++i)
    batch.AddTo(stats, static_cast<int64_t>(kStatsCounterAt[i]) + 1, add[i]);
  BatchTarget log;
  LogLines lines;
  if (!totalsLogged) {
    log.Open(run.dos, kRunLogFile);
    lines = LinesToLog(run, log.File(), [&run, &cp](const std::function<void(std::string_view)>& take) {
      ForEachTotalsLine(run, cp, take);
    });
    // The log ends at an end-of-file mark near its end, as RunLog reads
    // it: cut there, as the first line of any run would.
    if (lines.keep < log.File().Size()) log.File().Truncate(lines.keep);
    batch.AppendView(log, lines.append);  // kept until the batch has landed
  }
  std::string before, after;
  EncodeWalkState(cp, before);
  cp.statsPosts = run.totals.postsReceived;
  cp.statsEmails = run.totals.emailsReceived;
  cp.phase = WalkPhase::kLogged;
  cp.logSizeBefore = -1;
  EncodeWalkState(cp, after);
  BatchWriter(writer.File()).Land(batch, before, after);
  if (!totalsLogged) run.logHeaderWritten = true;
}

}  // namespace

namespace {

// The give-back's checkpoint holds one mark (LOCAL.NET, a path of at most
// 32 + 10 characters) and a state of one byte: a slot of its own size,
// whatever the area table.
constexpr size_t kGiveBackSlotSize = 512;
// Its state: whether kelpu.sav's bytes are in LOCAL.NET (only the delete of
// kelpu.sav may be left) or not yet.
constexpr std::string_view kNotGivenBack = "0", kGivenBack = "1";

// A mark the give-back writes: an append to LOCAL.NET (any spelling).
bool IsGiveBackMark(const FileMark& m) {
  const size_t slash = m.path.find_last_of("\\/");
  return m.patches.empty() && EqualsIgnoreAsciiCase(std::string_view(m.path).substr(slash + 1), kLocalNet);
}

// A rename of the hand-off: local.net set aside as kelpu.sav, or kelpu.sav
// given back as LOCAL.NET (any spellings).
bool IsHandOffRename(const FileRename& n) {
  auto named = [](const std::string& path, const char* name) {
    return EqualsIgnoreAsciiCase(std::string_view(path).substr(path.find_last_of("\\/") + 1), name);
  };
  return (named(n.from, kLocalNet) && named(n.to, kSetAsideLocalNet)) ||
         (named(n.from, kSetAsideLocalNet) && named(n.to, kLocalNet));
}

// Renames `from` to `to` as a batch of its own behind the give-back's
// checkpoint, which is then removed: a stop at any point leaves the file
// under one of the names, and a file that has the target's name by then is
// never replaced.
void RenameBehindCheckpoint(Run& run, const std::string& from, const std::string& to) {
  CheckpointFile checkpoint(run.dos, NetFile(run, kGiveBackCheckpoint), kGiveBackSlotSize);
  Batch batch;
  batch.Rename(from, to);
  BatchWriter(checkpoint).Land(batch, kNotGivenBack, kNotGivenBack);
  checkpoint.Remove();
}

// Deletes kelpu.sav once its bytes are in LOCAL.NET, then the checkpoint.
void FinishGiveBack(Run& run, CheckpointFile& checkpoint) {
  const std::string setAside = NetFile(run, kSetAsideLocalNet);
  if (run.dos.FileSize(setAside)) run.dos.Delete(setAside);
  checkpoint.Remove();
}

// True when LOCAL.NET holds, at the room a stopped give-back took, the
// set-aside's bytes up to some point and zeros after it (what the room
// holds until filled), and then fills the rest of the room from the
// set-aside. Anything else there is another writer's: left alone.
bool FillRoom(Run& run, const FileMark& m) {
  const std::string setAside = NetFile(run, kSetAsideLocalNet);
  const int64_t room = m.sizeAfter - m.sizeBefore;
  const std::optional<int64_t> size = run.dos.FileSize(m.path);
  if (!size || *size < m.sizeAfter || run.dos.FileSize(setAside) != std::optional<int64_t>(room)) return false;
  DosFile from(run.dos, setAside, OpenMode::kReadWrite);
  DosFile to(run.dos, m.path, OpenMode::kReadWrite);
  constexpr size_t kPiece = size_t{1} << 20;
  std::string want(kPiece, '\0'), there(kPiece, '\0');
  int64_t filledTo = -1;  // where the zeros begin, once found
  for (int64_t done = 0; done < room;) {
    const auto n = static_cast<size_t>(std::min<int64_t>(room - done, kPiece));
    if (from.ReadAt(done + 1, want.data(), n) != n || to.ReadAt(m.sizeBefore + done + 1, there.data(), n) != n)
      return false;
    for (size_t i = 0; i < n; ++i) {
      if (filledTo < 0 && there[i] != want[i]) filledTo = done + static_cast<int64_t>(i);
      if (filledTo >= 0 && there[i] != '\0') return false;
    }
    done += static_cast<int64_t>(n);
  }
  if (filledTo < 0) return true;
  for (int64_t done = filledTo; done < room;) {
    const auto n = static_cast<size_t>(std::min<int64_t>(room - done, kPiece));
    if (from.ReadAt(done + 1, want.data(), n) != n) return false;
    to.WriteAt(m.sizeBefore + done + 1, want.data(), n);
    done += static_cast<int64_t>(n);
  }
  return true;
}

// A give-back that a stopped run left: finished when its append landed
// whole (LOCAL.NET holds the set-aside's bytes up to the size the
// checkpoint names, whatever network1 added after them) or once its room
// is filled; when it had not taken its room yet, nothing of it is in
// LOCAL.NET (what network1 added since stays) and the set-aside is given
// back whole again. A checkpoint torn before its first slot landed, or none
// of the give-back's, had nothing appended yet.
void SettleGiveBack(Run& run, CheckpointFile& checkpoint) {
  if (!run.dos.FileSize(checkpoint.Path())) return;
  if (std::optional<CheckpointRecord> stopped = checkpoint.Load()) {
    if (!stopped->renames.empty()) {
      // A set-aside or a give-back by rename: done unless a file has the
      // target's name by then; what stays set aside is given back by append.
      if (stopped->marks.empty() && stopped->replaces.empty())
        SettleCheckpoint(run.dos, *stopped, [](const BatchEffect& e) {
          return e.rename && IsHandOffRename(*e.rename) ? TargetPolicy::kWholeFile : TargetPolicy::kNotOurs;
        });
      checkpoint.Remove();
      return;
    }
    const std::vector<FileMark>& marks = stopped->marks;
    const bool given =
        std::all_of(marks.begin(), marks.end(), IsGiveBackMark) &&
        (marks.empty() ? stopped->state == kGivenBack
                       : marks.size() == 1 && (AppendLandedWhole(run.dos, marks[0]) || FillRoom(run, marks[0])));
    if (given) {
      FinishGiveBack(run, checkpoint);
      return;
    }
  }
  checkpoint.Remove();
}

// Gives a set-aside local.net back: it becomes LOCAL.NET, or is appended to
// the one the network programs made meanwhile, as one batch behind its own
// checkpoint, so that a stop at any point gives it back once.
void GiveBackSetAside(Run& run) {
  CheckpointFile checkpoint(run.dos, NetFile(run, kGiveBackCheckpoint), kGiveBackSlotSize);
  SettleGiveBack(run, checkpoint);
  const std::string setAside = NetFile(run, kSetAsideLocalNet);
  if (!run.dos.FileSize(setAside)) return;
  if (!run.dos.FileSize(NetFile(run, kLocalNet))) {
    RenameBehindCheckpoint(run, setAside, NetFile(run, kLocalNet));
    // Still there: network1 made a LOCAL.NET meanwhile, which it joins.
    if (!run.dos.FileSize(setAside)) return;
  }
  {
    DosFile from(run.dos, setAside, OpenMode::kReadWrite);
    BatchTarget to;
    to.Open(run.dos, NetFile(run, kLocalNet));
    to.ReserveRoom();
    Batch batch;
    batch.AppendRange(to, from, 1, from.Size());
    BatchWriter(checkpoint).Land(batch, kNotGivenBack, kGivenBack);
  }
  FinishGiveBack(run, checkpoint);
}

// Sets a local.net that network1 left aside, for the give-back.
void SetAside(Run& run) { RenameBehindCheckpoint(run, NetFile(run, kHandOffLocalNet), NetFile(run, kSetAsideLocalNet)); }

}  // namespace

void SettleStoppedGiveBack(Run& run) {
  CheckpointFile checkpoint(run.dos, NetFile(run, kGiveBackCheckpoint), kGiveBackSlotSize);
  SettleGiveBack(run, checkpoint);
}

void TakeBackSetAside(Run& run) { GiveBackSetAside(run); }

void CloseUnbundle(Run& run, int64_t p1Size, int64_t loSize, WalkState& cp, WalkCheckpoint& writer,
                   bool totalsLogged) {
  const bool keptBefore = cp.phase == WalkPhase::kLogged;  // a stopped run may have kept the walked file
  if (cp.phase == WalkPhase::kWalked) LandStatisticsAndTotals(run, cp, writer, totalsLogged);
  if (cp.phase == WalkPhase::kStatsDone) {
    // An earlier build's state: the statistics written, the lines maybe.
    if (!EarlierTotalsLogged(run.dos, kRunLogFile, cp.logSizeBefore)) RunLog(run, TotalsLines(run, cp));
    cp.phase = WalkPhase::kLogged;
    writer.Save(cp);
  }
  PrintLine(run.dos, ConsoleNumber(run.totals.imported) + "mail received by TARN.");

  KeepWalkedFile(run, NetFile(run, kClaimedLocalNet), keptBefore);
  run.dos.Delete(NetFile(run, kClaimedLocalNet));
  writer.Remove();

  // A network program that is not there leaves its files for a later run;
  // a second run now would only walk them again.
  bool allFound = p1Size == 0 || RunNetworkStep(run, "network1");
  // A LOCAL.NET there now (another spelling that was there from the start,
  // or mail network1 has just delivered) is walked by a second run at once.
  bool secondRun = run.dos.FileSize(NetFile(run, kLocalNet)).has_value();
  if (loSize != 0) {
    // No network program may be running while LO.NET becomes local.net.
    WaitForNetworkPrograms(run);
    // network1 may just have put mail for this node in local.net: moving
    // LO.NET there must not replace it. It waits beside until network2 is
    // done, then goes back for the second run.
    if (run.dos.FileSize(NetFile(run, kHandOffLocalNet))) SetAside(run);
    run.dos.Rename(NetFile(run, kHandOffLoNet), NetFile(run, kHandOffLocalNet));
    allFound = RunNetworkStep(run, "network2") && allFound;
    allFound = RunNetworkStep(run, "network3 Y") && allFound;
    BuildNodeIndex(run);
    GiveBackSetAside(run);
    secondRun = true;
  }
  if (!secondRun || !allFound) return;
  if (run.round >= kMaxHandOffRound) {
    RunLog(run, "Hand-off stopped after 10 rounds");
  } else {
    // The second run stays on this run's network.
    if (RunCommandLine(run.dos, "KELP U " + run.homeDir + (run.IsLink() ? " /LINK" : ""),
                       {{"KELP_ROUND", std::to_string(run.round + 1)}})) {
      run.secondRunStatus = run.dos.LastProgramStatus();
      // Killed, it logged nothing itself: the status 1 it passes on would
      // have no line to explain it.
      if (const int signal = run.dos.LastProgramSignal(); signal != 0)
        RunLog(run, "KELP ended by signal " + std::to_string(signal));
    }
  }
}

}  // namespace kelp
