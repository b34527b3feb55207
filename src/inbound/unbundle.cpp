// Unbundle: the walk of LOCAL.NET, packet by packet: each packet's
// routing decided (inbound/route.h) and delivered (inbound/deliver.h). The
// walk gathers the effects of a batch of packets and lands them behind
// LOCAL.CHK (run/batch.h), so that a stopped run resumes at the batch
// where it stopped.
#include "inbound/unbundle.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "formats/numbers.h"
#include "inbound/closing.h"
#include "inbound/deliver.h"
#include "inbound/walk.h"
#include "inbound/walk_state.h"
#include "run/batch.h"
#include "run/net_files.h"
#include "run/network_busy.h"
#include "run/run_log.h"

namespace kelp::walk {
namespace {

// A stopped run of the release before this one named the list waiting in
// kelpsub.new in its walk state, not in its batch.
void ReplaceListOfEarlierRelease(Run& run, const std::string& listPath) {
  const std::string fresh = NetFile(run, kNewList);
  if (run.dos.FileSize(fresh)) run.dos.Rename(fresh, listPath);
}

}  // namespace

void Walk::EndBatch(int64_t nextPos) {
  // Walked again, the stopped batch must be the same batch, or its bytes
  // would be checked against the wrong part of the files.
  if (stoppedBatchEnd != 0 && nextPos != stoppedBatchEnd)
    throw DosError(DosCode::kIllegalFunctionCall, "resume", "LOCAL.NET");
  GatherClaim();
  if (newList) {
    Gathering().Replace(newList->first, Path(kNewList), newList->second);
    newList.reset();
  }
  WalkState& state = position.State();
  if (state.counts) state.counts = counts.Gather(Gathering());
  batches.End(position.At(run, local.File(), nextPos));
  claimed = true;
  counts.Landed();
  if (!batchLog.empty()) {
    RunLog(run, batchLog);
    batchLog.clear();
  }
  stoppedBatchEnd = 0;
  landedBeforeOthers.clear();
  // Between batches, no gather refers to a base.
  if (out.bases.Full()) out.bases.CloseAll();
}

namespace {

// Keeps the unreadable rest of LOCAL.NET in LOCAL.BAD, so no byte is lost.
void KeepDamagedTail(Walk& w, int64_t pos) {
  Run& run = w.run;
  const int64_t n = w.localSize - pos + 1;
  if (!w.out.bad.IsOpen()) {
    w.out.bad.Open(run.dos, w.Path(kLocalBad));
    Bases::ResumeIfLanded(w.out.bad, w.landedBeforeOthers);
  }
  w.MakeRoom(pos, n);
  w.AddFromLocal(w.out.bad, pos, n, n);
  std::string line = "Damaged packet at byte " + PlainDecimal(pos) + " of LOCAL.NET: " +
                     PlainDecimal(n) + " bytes kept in LOCAL.BAD";
  PrintLine(run.dos, line);
  w.batchLog.push_back(std::move(line));
}

// Decides what becomes of packet `p` and carries it out.
void RoutePacket(Walk& w, const PacketAt& p) {
  Run& run = w.run;
  std::optional<LocalText> text;
  std::string_view firstField;
  if (ReadsFirstField(run, p.header.mainType)) firstField = text.emplace(w, p).FieldView(kFirstFieldBytes);
  Decide(p.header, firstField, RouteTable{run, w.areas.Posts()}, w.areas, w.action);
  Deliver(w, p, w.action);
}

// Walks LOCAL.NET from `pos` to its end as the walk knows it, batch by
// batch, and lands the last one.
void WalkToKnownEnd(Walk& w, int64_t& pos) {
  for (;;) {
    // A batch that changed a subscriber list ends with it: one list a batch.
    if (w.stoppedBatchEnd != 0 ? pos == w.stoppedBatchEnd
                               : w.batches.Full() || w.out.bases.Full() ||
                                     w.newList.has_value()) {
      w.EndBatch(pos);
    }
    w.MakeRoom(pos, std::min<int64_t>(kNetHeaderSize, w.localSize - pos + 1));
    const int64_t headerBytes = std::min<int64_t>(kNetHeaderSize, w.localSize - pos + 1);
    PacketAt p;
    const PacketRead got =
        DecodePacketAt(w.local.Holds(pos, headerBytes) ? w.local.View(pos, headerBytes) : std::string_view(), pos,
                       w.localSize, &p);
    if (got != PacketRead::kPacket && w.Grew()) continue;
    if (got == PacketRead::kEnd) break;
    if (got == PacketRead::kDamaged) {
      KeepDamagedTail(w, pos);
      pos = w.localSize + 1;
      break;
    }
    w.MakeRoom(p.pos, p.next - p.pos);
    RoutePacket(w, p);
    w.batches.CountPacket();
    w.position.Walked(p);
    pos = p.next;
  }
  w.EndBatch(pos);
}

// Walks LOCAL.NET from the state's position to its end.
void WalkPackets(Walk& w) {
  int64_t pos = w.position.State().walkPos;
  w.batches.Begin(w.position.At(w.run, w.local.File(), pos));
  // The last batch may hold the claim: what network1 added before its
  // rename is in the claimed file, and is walked before the closing
  // deletes it.
  do {
    WalkToKnownEnd(w, pos);
  } while (w.Grew());
}

// The state to start from: a stopped run's, taken up with its counters, or
// a fresh one.
void ResumeOrBegin(Walk& w, WalkCheckpoint& checkpoint) {
  Run& run = w.run;
  WalkState& state = w.position.State();
  state = WalkState{};
  if (std::optional<WalkState> s = checkpoint.Resume(w.local.File())) {
    state = std::move(*s);
    RunLog(run, "Resumed LOCAL.NET at byte " + PlainDecimal(state.walkPos));
    // The list that the stopped run's last batch changed, maybe not yet
    // in place.
    if (!state.listToReplace.empty()) {
      ReplaceListOfEarlierRelease(run, state.listToReplace);
      state.listToReplace.clear();
      checkpoint.Save(state);  // before a batch can make a kelpsub.new of its own
    }
    run.totals = state.totals;
    const std::vector<int32_t> counts = CountsForTable(state, run);
    for (size_t i = 0; i < run.areas.size(); ++i) run.areas.SetReceived(i, counts[i]);
    RestoreStatistics(run, state);
    w.counts.Start(run, state, false);
    // Packets the network programs added since go through the walk too.
    if (state.phase != WalkPhase::kWalking && w.localSize > state.walkPos - 1) {
      state.phase = WalkPhase::kWalking;
      state.logSizeBefore = -1;
    }
  } else {
    checkpoint.Remove();  // a stale checkpoint of another LOCAL.NET, and its counts
    w.counts.Start(run, state, true);
  }
}

}  // namespace
}  // namespace kelp::walk

namespace kelp {

void Unbundle(Run& run) {
  // No network program may be writing LOCAL.NET or a file set aside while
  // the walk takes it.
  WaitForNetworkPrograms(run);
  WalkCheckpoint checkpoint(run);
  walk::Walk w(run, checkpoint);
  TakeBackSetAside(run);
  // A file that a stopped run claimed is walked before any newer LOCAL.NET.
  // A stopped first batch may hold the claim: its settle, which needs the
  // file open, finishes the claim (the open file goes with it) or leaves
  // LOCAL.NET unclaimed, and the walk goes on under the name it then has.
  w.claimed = run.dos.FileSize(w.Path(kClaimedLocalNet)).has_value();
  w.local.Open(run.dos, w.Path(w.claimed ? kClaimedLocalNet : kLocalNet), walk::WindowFor(run));
  w.localSize = w.local.File().Size();
  walk::ResumeOrBegin(w, checkpoint);
  w.claimed = w.claimed || run.dos.FileSize(w.Path(kClaimedLocalNet)).has_value();

  w.landedBeforeOthers = checkpoint.LandedBeforeOthers();
  w.stoppedBatchEnd = checkpoint.StoppedBatchEnd();
  // A smaller window than the stopped run's would end its batch early.
  if (w.stoppedBatchEnd != 0) w.local.Widen(kLargeLocalWindow);
  w.out.bases.resume = &w.landedBeforeOthers;
  w.out.keepLedger = run.dos.GetEnv("KELP_DEADMAIL_LEDGER").value_or("") == "1";
  w.out.bases.FitTo(run.dos.OpenFileLimit());
  if (w.stoppedBatchEnd != 0) w.out.bases.CheckRoomForStoppedBatch(checkpoint.StoppedBatchBases(), run.dos.OpenFileLimit());
  w.out.p1.Open(run.dos, w.Path(kP1Net));
  w.out.lo.Open(run.dos, w.Path(kLoNet));
  walk::Bases::ResumeIfLanded(w.out.p1, w.landedBeforeOthers);
  walk::Bases::ResumeIfLanded(w.out.lo, w.landedBeforeOthers);
  WalkState& state = w.position.State();
  if (state.phase == WalkPhase::kWalking) {
    walk::WalkPackets(w);
    state.phase = WalkPhase::kWalked;
    checkpoint.Save(state);
  }

  w.ClaimAt(state);
  // The totals lines of a stopped closing that stay in the log, another
  // writer's lines after them, when no walk came between.
  const bool totalsLogged = w.landedBeforeOthers.count(BaseKey(kRunLogFile)) != 0;
  const int64_t p1Size = w.out.p1.LandedSize();
  const int64_t loSize = w.out.lo.LandedSize();
  w.out.bases.CloseAll();
  w.local.Close();
  w.out.p1.Close();
  w.out.lo.Close();
  w.out.bad.Close();
  w.out.dead.Close();
  w.out.ledger.Close();
  w.counts.Close();
  w.users.Close();
  CloseUnbundle(run, p1Size, loSize, state, checkpoint, totalsLogged);
}

}  // namespace kelp
