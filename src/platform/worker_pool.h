// A few threads that share out independent tasks: the writes of a batch to
// its many files, which the kernel serves in parallel when they go to
// different files. And one kept thread that runs jobs one after another,
// for work that overlaps the caller's (a batch landing while the next one
// is composed).
#pragma once

#include <cstddef>
#include <exception>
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

// Runs jobs one at a time and in order, on a thread of its own that lives
// as long as the object (a new thread per job is often not scheduled until
// its creator blocks), or inline when made without one.
class JobThread {
 public:
  explicit JobThread(bool background);
  // Waits for the job in flight; an error of its that nobody waited for
  // is dropped (the owner is unwinding from an error of its own).
  ~JobThread();
  JobThread(const JobThread&) = delete;
  JobThread& operator=(const JobThread&) = delete;

  // Waits for the job in flight, and passes on what it threw.
  void Wait();
  // Waits for the job in flight (passing on its error), then starts `job`.
  void Start(std::function<void()> job);

 private:
  struct Shared;
  std::unique_ptr<Shared> shared_;
};

}  // namespace kelp
