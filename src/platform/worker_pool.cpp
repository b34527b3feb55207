/*
 * Spreads an indexed loop over helper threads plus the caller, and separately runs single jobs one
 * after another on one background thread. In both, a mutex guards the shared state, one condition
 * variable announces work and another its end. The loop returns only when all helpers have left
 * the round; a background job's exception is kept until the next Wait or Start.
 */
#include "platform/worker_pool.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace kelp {

struct WorkerPool::Shared {
  std::mutex mutex;
  std::condition_variable wake, done;
  std::vector<std::thread> threads;
  // The round in progress: its tasks, the next index to take, and how many
  // helpers are still inside it.
  const std::function<void(size_t)>* task = nullptr;
  size_t count = 0;
  std::atomic<size_t> next{0};
  unsigned round = 0;
  int busy = 0;
  bool stop = false;

  void Drain() {
    // Each fetch_add hands out an index once. With count 3 and two threads, 0, 1 and 2 are shared
    // out, then each thread draws 3 or 4 and stops.
    for (size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) (*task)(i);
  }

  void Helper() {
    unsigned seen = 0;
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      wake.wait(lock, [&] { return stop || round != seen; });
      if (stop) return;
      seen = round;
      lock.unlock();
      Drain();
      lock.lock();
      if (--busy == 0) done.notify_one();
    }
  }
};

WorkerPool::WorkerPool(int threads) : shared_(new Shared) {
  for (int i = 0; i < threads; ++i) shared_->threads.emplace_back([s = shared_.get()] { s->Helper(); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->stop = true;
  }
  shared_->wake.notify_all();
  for (std::thread& t : shared_->threads) t.join();
}

int WorkerPool::Threads() const { return static_cast<int>(shared_->threads.size()); }

void WorkerPool::ForEach(size_t count, const std::function<void(size_t)>& task) {
  Shared& s = *shared_;
  if (s.threads.empty() || count <= 1) {
    for (size_t i = 0; i < count; ++i) task(i);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.task = &task;
    s.count = count;
    s.next.store(0);
    s.busy = static_cast<int>(s.threads.size());
    // Every helper must enter and leave each round, even if no index remains, because busy counts
    // them all. The changed number also lets a helper that was not yet waiting notice the round.
    ++s.round;
  }
  s.wake.notify_all();
  s.Drain();
  std::unique_lock<std::mutex> lock(s.mutex);
  // A helper may still be running its last index or only waking up, and task belongs to the
  // caller, so returning earlier would leave it a dangling pointer.
  s.done.wait(lock, [&] { return s.busy == 0; });
  s.task = nullptr;
}

struct JobThread::Shared {
  std::mutex mutex;
  std::condition_variable wake, done;
  std::function<void()> job;  // the job given, until the thread takes it
  bool busy = false;          // from Start until the job has returned
  std::exception_ptr error;
  bool stop = false;
  std::thread thread;

  void Loop() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      wake.wait(lock, [&] { return stop || busy; });
      // Testing busy rather than stop means a job already handed over still runs before the thread
      // ends.
      if (!busy) return;  // stopped with nothing left to run
      std::function<void()> run = std::move(job);
      job = nullptr;
      lock.unlock();
      std::exception_ptr e;
      try {
        run();
      } catch (...) {
        e = std::current_exception();
      }
      // Done before busy is cleared, so captured objects are gone by the time Wait returns.
      run = nullptr;  // what the job holds goes on this thread
      lock.lock();
      error = e;
      busy = false;
      done.notify_all();
    }
  }
};

JobThread::JobThread(bool background) : shared_(new Shared) {
  if (background) shared_->thread = std::thread([s = shared_.get()] { s->Loop(); });
}

JobThread::~JobThread() {
  Shared& s = *shared_;
  if (!s.thread.joinable()) return;
  {
    std::unique_lock<std::mutex> lock(s.mutex);
    s.done.wait(lock, [&] { return !s.busy; });
    s.stop = true;
  }
  s.wake.notify_all();
  s.thread.join();
}

void JobThread::Wait() {
  Shared& s = *shared_;
  std::unique_lock<std::mutex> lock(s.mutex);
  s.done.wait(lock, [&] { return !s.busy; });
  if (s.error) {
    std::exception_ptr e = s.error;
    // Cleared first so that one failure is thrown only once.
    s.error = nullptr;
    std::rethrow_exception(e);
  }
}

void JobThread::Start(std::function<void()> job) {
  // Holds to one job at a time; if the previous job failed, its exception leaves here and the new
  // job is not started.
  Wait();
  Shared& s = *shared_;
  // Without a background thread the job runs on the caller, and its exception comes straight out
  // of Start.
  if (!s.thread.joinable()) {
    job();
    return;
  }
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.job = std::move(job);
    s.busy = true;
  }
  s.wake.notify_one();
}

}  // namespace kelp
