// One step of a kill sweep: a command run over a fault-injecting layer
// that ends the process at the k-th change of a file.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/faulty_dos.h"

namespace kelp::test {

// Runs `step` over `inner`, killed at its k-th change; true when the kill
// came (false: the step finished before its k-th change, the sweep is done).
inline bool KilledAtChange(Dos& inner, int64_t k, const std::function<void(Dos&)>& step) {
  FaultyDos faulty(inner);
  FaultPlan plan;
  plan.ops = kFaultChanges;
  plan.failAt = k;
  plan.kill = true;
  faulty.SetPlan(plan);
  try {
    step(faulty);
  } catch (const FaultKill&) {
  }
  return faulty.Fired();
}

}  // namespace kelp::test
