// KELP_KEEP: walked LOCAL.NETs kept in NetDir's kelpkeep directory.
//
// Order of the changes, so that a stop anywhere leaves each walked file
// kept once or not at all, and never half a file under a kept name:
//  1. a stale kelpkeep.tmp (a keep stopped halfway) is deleted;
//  2. the walked file is linked, or copied, to kelpkeep.tmp;
//  3. kelpkeep.tmp is renamed to its kept name, in one step;
//  4. the oldest kept files beyond n are deleted;
// then the closing deletes the walked file. A run that resumes the closing
// finds the newest kept file equal to the walked one when step 3 was done,
// and goes on at step 4.
#include "inbound/keep.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "formats/numbers.h"
#include "platform/dos_path.h"
#include "run/file_copy.h"
#include "run/net_clock.h"
#include "run/net_files.h"
#include "run/run_log.h"

namespace kelp {
namespace {

constexpr int kMostKept = 99999;

// The date and time now in UTC, to the second: kept names sort as their
// age whatever the zone and its seasons.
LocalTime UtcNow(Dos& dos) {
  LocalTime now = dos.Now();
  now.hundredths = 0;
  return CivilTimeAt(NetClockAt(now, -static_cast<int64_t>(now.utcOffsetSeconds)));
}

// The kept files of the directory, oldest first (their names' order).
std::vector<std::string> KeptNames(const std::vector<std::string>& entries) {
  std::vector<std::string> kept;
  for (const std::string& e : entries)
    if (IsKeptLocalNetName(e)) kept.push_back(e);
  std::sort(kept.begin(), kept.end(), [](const std::string& a, const std::string& b) {
    return LowerAscii(a) < LowerAscii(b);
  });
  return kept;
}

// The next name: this second's, numbered after those kept in it already.
std::string NextName(Dos& dos, const std::vector<std::string>& kept) {
  constexpr size_t kStampLength = 16;  // YYYYMMDD-HHMMSS-
  const LocalTime now = UtcNow(dos);
  const std::string stamp = KeptLocalNetName(now, 0).substr(0, kStampLength);
  int number = 1;
  for (const std::string& k : kept)
    if (k.compare(0, kStampLength, stamp) == 0) number = std::max(number, std::atoi(k.c_str() + kStampLength) + 1);
  return KeptLocalNetName(now, number);
}

void Keep(Run& run, const std::string& walked, int most, bool keptBefore) {
  Dos& dos = run.dos;
  const std::string dir = NetFile(run, kKeepDir) + "\\";
  const std::optional<std::vector<std::string>> entries = dos.ListNames(dir);
  if (!entries) {
    RunLog(run, std::string("LOCAL.NET not kept: no directory ") + kKeepDir + " in " + run.host.netDir);
    return;
  }
  std::vector<std::string> kept = KeptNames(*entries);
  if (!(keptBefore && !kept.empty() && SameBytes(dos, walked, dir + kept.back()))) {
    const std::string partial = dir + kKeepPartial;
    if (dos.FileSize(partial)) dos.Delete(partial);
    if (!dos.Link(walked, partial)) CopyToNewFile(dos, walked, partial);
    const std::string name = NextName(dos, kept);
    dos.Rename(partial, dir + name);
    kept.push_back(LowerAscii(name));
  }
  for (size_t i = 0; i + static_cast<size_t>(most) < kept.size(); ++i) dos.Delete(dir + kept[i]);
}

}  // namespace

std::optional<int> KeepCountOf(std::string_view value) {
  if (value.empty() || value.size() > 5 || value.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  const int n = std::atoi(std::string(value).c_str());
  if (n < 1 || n > kMostKept) return std::nullopt;
  return n;
}

void KeepWalkedFile(Run& run, std::string_view walkedPath, bool keptBefore) {
  const std::optional<std::string> setting = run.dos.GetEnv("KELP_KEEP");
  if (!setting || setting->empty()) return;
  const std::optional<int> most = KeepCountOf(*setting);
  if (!most) {
    RunLog(run, "LOCAL.NET not kept: KELP_KEEP=" + VisibleText(*setting) + " is no number from 1 to 99999");
    return;
  }
  const std::string walked(walkedPath);
  try {
    // An empty LOCAL.NET (or none, which the walk made empty) held nothing.
    if (run.dos.FileSize(walked).value_or(0) == 0) return;
    Keep(run, walked, *most, keptBefore);
  } catch (const DosError& e) {
    std::string line = "LOCAL.NET not kept: " + std::string(DosMessage(e.code()));
    if (e.verb() != DosVerb::kNone)
      line += " (" + std::string(VerbText(e.verb())) + " " + VisibleText(e.dosPath()) + ")";
    RunLog(run, line);
  }
}

}  // namespace kelp
