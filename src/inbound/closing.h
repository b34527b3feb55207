// The closing steps of an unbundle: statistics, log and console totals, the
// deletion of LOCAL.NET and the hand-off to the network programs.
#pragma once

#include <cstdint>

#include "run/run.h"
#include "inbound/walk_state.h"

namespace kelp {

// `p1Size` and `loSize` are the sizes of P1.NET and LO.NET at the end of the
// walk; every walk file is closed by then. The checkpoint goes through the
// closing phases, so a resumed run does each step once. `totalsLogged`: the
// stopped run's closing left its totals lines in the log, with another
// writer's lines after them (see WalkCheckpoint::LandedBeforeOthers).
void CloseUnbundle(Run& run, int64_t p1Size, int64_t loSize, WalkState& cp, WalkCheckpoint& writer,
                   bool totalsLogged);

// Takes up a state that an earlier build left while it wrote the statistics
// record (it kept the record as it was in the state, where this build's
// batch keeps the fields it adds to), so the counts are added once.
void RestoreStatistics(Run& run, WalkState& cp);

// Gives back to LOCAL.NET what a hand-off that was stopped had set aside.
void TakeBackSetAside(Run& run);

// Finishes or undoes a give-back that a stopped run left in flight, so that
// no network program adds to LOCAL.NET behind a part of it.
void SettleStoppedGiveBack(Run& run);

// Rounds of hand-off after which a run starts no further second run.
inline constexpr int kMaxHandOffRound = 9;

}  // namespace kelp
