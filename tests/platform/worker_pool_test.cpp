#include "platform/worker_pool.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <stdexcept>
#include <string>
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

// Jobs run one at a time and in the order given; a job's error comes out of
// the next Wait or Start, once, and later jobs still run. Inline, Start
// runs the job before it returns.
TEST(JobThread, RunsJobsInOrderAndPassesOnTheirErrors) {
  for (bool background : {false, true}) {
    SCOPED_TRACE(background);
    std::vector<int> order;  // written by the jobs only, read after Wait
    JobThread jobs(background);
    for (int i = 0; i < 100; ++i) jobs.Start([&order, i] { order.push_back(i); });
    jobs.Wait();
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], i);

    bool thrown = false;
    try {
      jobs.Start([] { throw std::runtime_error("job 1"); });
      jobs.Wait();
    } catch (const std::runtime_error& e) {
      thrown = true;
      EXPECT_EQ(std::string(e.what()), "job 1");
    }
    EXPECT_TRUE(thrown);
    jobs.Wait();  // the error is not passed on twice
    jobs.Start([&order] { order.push_back(100); });
    jobs.Wait();
    EXPECT_EQ(order.back(), 100);
  }
}

// A job that is still running when the object goes is waited for.
TEST(JobThread, EndsOnlyAfterTheJobInFlight) {
  std::atomic<bool> finished{false};
  {
    JobThread jobs(true);
    jobs.Start([&finished] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      finished.store(true);
    });
  }
  EXPECT_TRUE(finished.load());
}

}  // namespace
}  // namespace kelp
