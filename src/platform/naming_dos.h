// NamingDos: a Dos that passes every call to another and names each
// DosError on its way out with the operation and the DOS path it was given
// (DosError::Name), so that the fatal report can say which file failed,
// whatever Dos is underneath.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/forwarding_dos.h"

namespace kelp {

class NamingDos : public ForwardingDos {
 public:
  explicit NamingDos(Dos& inner) : ForwardingDos(inner) {}

  std::unique_ptr<File> Open(std::string_view path, OpenMode mode) override;
  std::optional<int64_t> FileSize(std::string_view path) override {
    return Naming(DosVerb::kOpen, path, [&] { return inner_.FileSize(path); });
  }
  void Delete(std::string_view path) override {
    Naming(DosVerb::kDelete, path, [&] { inner_.Delete(path); });
  }
  void Rename(std::string_view from, std::string_view to) override {
    Naming(DosVerb::kRename, from, [&] { inner_.Rename(from, to); });
  }
  bool Link(std::string_view from, std::string_view to) override {
    return Naming(DosVerb::kCreate, to, [&] { return inner_.Link(from, to); });
  }
  bool SameFile(std::string_view a, std::string_view b) override {
    return Naming(DosVerb::kOpen, a, [&] { return inner_.SameFile(a, b); });
  }
  std::optional<std::vector<std::string>> ListNames(std::string_view dir) override {
    return Naming(DosVerb::kOpen, dir, [&] { return inner_.ListNames(dir); });
  }
  std::optional<LocalTime> FileTime(std::string_view path) override {
    return Naming(DosVerb::kOpen, path, [&] { return inner_.FileTime(path); });
  }
  std::optional<bool> WriteAccess(std::string_view path) override {
    return Naming(DosVerb::kOpen, path, [&] { return inner_.WriteAccess(path); });
  }
  ProgramOutcome RunProgram(const std::vector<std::string>& argv,
                            const std::vector<std::pair<std::string, std::string>>& env) override {
    return Naming(DosVerb::kRun, argv.empty() ? std::string_view() : argv[0],
                  [&] { return inner_.RunProgram(argv, env); });
  }
  std::unique_ptr<DosLock> Lock(std::string_view path, int waitSeconds) override {
    return Naming(DosVerb::kOpen, path, [&] { return inner_.Lock(path, waitSeconds); });
  }
};

}  // namespace kelp
