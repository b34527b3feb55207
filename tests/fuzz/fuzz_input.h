// Shared pieces of the fuzz targets: splitting one input into several
// files, a fresh TARN on a MemoryDos, and the check that makes libFuzzer
// report a broken invariant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/memory_dos.h"
#include "support/tarn_fixture.h"

namespace kelp::fuzz {

// Larger inputs are not run: the invariants are about shape, not volume.
inline constexpr size_t kMaxInput = size_t{1} << 20;

// Parts of one input are separated by this marker (the seeds use it too).
inline constexpr std::string_view kSeparator = "\n~~\n";

// The input cut at every separator, at most `maxParts` parts (the last one
// keeps any further separators). A part that the input does not reach is
// absent, which the targets read as "no such file".
inline std::vector<std::optional<std::string>> SplitParts(std::string_view in, size_t maxParts) {
  std::vector<std::optional<std::string>> parts(maxParts);
  for (size_t i = 0; i < maxParts; ++i) {
    size_t at = i + 1 < maxParts ? in.find(kSeparator) : std::string_view::npos;
    if (at == std::string_view::npos) {
      parts[i] = std::string(in);
      break;
    }
    parts[i] = std::string(in.substr(0, at));
    in.remove_prefix(at + kSeparator.size());
  }
  return parts;
}

inline void SetIfPresent(MemoryDos& dos, const std::string& hostPath, const std::optional<std::string>& bytes) {
  if (bytes) dos.SetFile(hostPath, *bytes);
}

// A broken invariant: say which, then stop the way libFuzzer records as a
// crash (with the input saved).
[[noreturn]] inline void Broken(const char* what, const std::string& detail = {}) {
  std::fprintf(stderr, "broken invariant: %s\n%s\n", what, detail.c_str());
  std::abort();
}
inline void Check(bool ok, const char* what, const std::string& detail = {}) {
  if (!ok) Broken(what, detail);
}

// With KELP_FUZZ_SHOW set, a run prints its console and the programs it ran
// (for reading a reproducer: `KELP_FUZZ_SHOW=1 ./unbundle_fuzz crash-...`).
inline void ShowRun(const MemoryDos& dos) {
  if (!std::getenv("KELP_FUZZ_SHOW")) return;
  std::fprintf(stderr, "%s", dos.Console().c_str());
  for (const auto& argv : dos.ProgramsRun()) {
    std::string line = "ran:";
    for (const std::string& a : argv) line += " " + a;
    std::fprintf(stderr, "%s\n", line.c_str());
  }
  for (const std::string& f : dos.Files())
    std::fprintf(stderr, "file %s (%zu bytes)\n", f.c_str(), dos.GetFile(f)->size());
}

// The file of a host directory whose name matches without regard to case
// (the program may create lower-case names).
inline std::optional<std::string> FileNoCase(const MemoryDos& dos, const std::string& dir, std::string_view name) {
  auto lower = [](std::string_view s) {
    std::string t(s);
    for (char& c : t)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return t;
  };
  const std::string want = lower(dir + "/" + std::string(name));
  for (const std::string& f : dos.Files())
    if (lower(f) == want) return dos.GetFile(f);
  return std::nullopt;
}

// The standard TARN with its two post areas, 10 and 23, on both networks,
// and a userfile of four blank users where user 2 is Jane Doe.
inline void InstallFuzzTarn(MemoryDos& dos) {
  test::TarnSetup setup = test::StandardTarnSetup();
  for (DatabaseRecord& base : setup.bases) base.linkSubtype = base.netSubtype;
  test::InstallStandardTarn(dos, setup);
  dos.SetFile("/r/c/TARN/DATA/USERFILE.DAT", test::UserFileBytes(4, ' ', 2, "Jane Doe"));
}

inline const char* NetDirOf(bool link) { return link ? "/r/c/LINK" : "/r/c/NET"; }

}  // namespace kelp::fuzz
