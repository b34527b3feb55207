// A few threads that share out independent tasks: the writes of a batch to
// its many files, which the kernel serves in parallel when they go to
// different files.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace kelp {

class WorkerPool {
 public:
  // `threads` helpers beside the caller; with 0 every task runs inline.
  explicit WorkerPool(int threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  int Threads() const;
  // Calls task(i) for every i in [0, count) on the helpers and the caller,
  // and returns when every call has returned. Tasks must not throw; the
  // order in which they run is not fixed.
  void ForEach(size_t count, const std::function<void(size_t)>& task);

 private:
  struct Shared;
  std::unique_ptr<Shared> shared_;
};

}  // namespace kelp
