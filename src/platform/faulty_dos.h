// A wrapper around any Dos that fails chosen operations: the k-th counted
// file operation, once or from then on, with a chosen DOS error, optionally
// only on paths that contain a text, optionally writing part of the bytes
// first. Every operation of the files it opens goes through it, gathered
// writes and scattered reads included. The fault sweeps of the tests are
// built on it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/forwarding_dos.h"

namespace kelp {

enum FaultOp : unsigned {
  kFaultOpen = 1u << 0,
  kFaultRead = 1u << 1,
  kFaultWrite = 1u << 2,
  kFaultRename = 1u << 3,
  kFaultDelete = 1u << 4,
  kFaultTruncate = 1u << 5,
  kFaultSize = 1u << 6,  // File::Size and Dos::FileSize
  kFaultRun = 1u << 7,   // RunProgram
  kFaultLink = 1u << 8,
  kFaultFileOps = kFaultOpen | kFaultRead | kFaultWrite | kFaultRename | kFaultDelete | kFaultLink,
  // What changes the files: where a killed process can have stopped.
  kFaultChanges = kFaultWrite | kFaultRename | kFaultDelete | kFaultTruncate | kFaultRun | kFaultLink,
  kFaultAll = kFaultFileOps | kFaultTruncate | kFaultSize,
};

struct FaultPlan {
  unsigned ops = kFaultFileOps;  // which operations are counted
  int64_t failAt = 0;            // the k-th counted operation (from 1) fails; 0: none
  bool persistent = false;       // every counted operation from the k-th on fails
  DosCode code = DosCode::kDiskFull;
  std::string pathContains;      // when set, only operations on such paths count (any case)
  bool partialWrite = false;     // a failing write (gathered too) first writes half of its bytes
  // The chosen operation ends the process instead: FaultKill is thrown,
  // which no handler of the program catches, so nothing of the run happens
  // after it.
  bool kill = false;
};

struct FaultKill {};

class FaultyDos : public ForwardingDos {
 public:
  // While it lives it watches the steps of `inner` (see Dos::WatchSteps;
  // one FaultyDos over a Dos at a time): each step of an operation after
  // the first counts as one more operation of its kind, so that a plan can
  // stop the run between them.
  explicit FaultyDos(Dos& inner) : ForwardingDos(inner) {
    inner_.WatchSteps([this] { BetweenSteps(); });
  }
  ~FaultyDos() override { inner_.WatchSteps({}); }
  FaultyDos(const FaultyDos&) = delete;
  FaultyDos& operator=(const FaultyDos&) = delete;
  void SetPlan(const FaultPlan& plan) {
    plan_ = plan;
    count_ = 0;
    fired_ = false;
  }
  // Counted operations so far, and whether the plan has fired.
  int64_t Count() const { return count_; }
  bool Fired() const { return fired_; }

  std::unique_ptr<File> Open(std::string_view path, OpenMode mode) override;
  std::optional<int64_t> FileSize(std::string_view path) override;
  void Delete(std::string_view path) override;
  void Rename(std::string_view from, std::string_view to) override;
  // The filter looks at both names, as for a rename.
  bool Link(std::string_view from, std::string_view to) override;
  // A watcher of the steps of this layer is called after this one's own
  // check of each step.
  void WatchSteps(std::function<void()> between) override { outer_ = std::move(between); }
  // Everything else passes through uncounted: the sweeps' counts of a run
  // stay as they were.
  ProgramOutcome RunProgram(const std::vector<std::string>& argv,
                            const std::vector<std::pair<std::string, std::string>>& env) override {
    if (Trip(kFaultRun, argv.empty() ? std::string_view() : std::string_view(argv[0]))) Fail("run", argv[0]);
    return inner_.RunProgram(argv, env);
  }

 private:
  class FaultyFile;
  // Counts an operation of kind `op` on `path`; true when it must fail.
  bool Trip(FaultOp op, std::string_view path);
  [[noreturn]] void Fail(std::string_view site, std::string_view path);
  void BetweenSteps();
  FaultPlan plan_;
  int64_t count_ = 0;
  bool fired_ = false;
  // The rename whose steps the inner layer is taking: its names as the
  // plan's filter sees them, and its source.
  std::optional<std::pair<std::string, std::string>> renaming_;
  std::function<void()> outer_;
};

}  // namespace kelp
