#include "platform/worker_pool.h"

#include <atomic>
#include <vector>

#include <gtest/gtest.h>

namespace kelp {
namespace {

// Every index runs exactly once per round, round after round, with and
// without helper threads.
TEST(WorkerPool, RunsEveryTaskOncePerRound) {
  for (int threads : {0, 1, 7}) {
    SCOPED_TRACE(threads);
    WorkerPool pool(threads);
    for (size_t count : {size_t{0}, size_t{1}, size_t{2}, size_t{500}}) {
      for (int round = 0; round < 20; ++round) {
        std::vector<std::atomic<int>> ran(count);
        pool.ForEach(count, [&](size_t i) { ran[i].fetch_add(1); });
        for (size_t i = 0; i < count; ++i) ASSERT_EQ(ran[i].load(), 1) << "index " << i << " count " << count;
      }
    }
  }
}

}  // namespace
}  // namespace kelp
