// What the subcommands share: loading the BBS, paths for reports, dates.
#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "platform/dos_path.h"
#include "run/host_config.h"
#include "run/net_clock.h"
#include "tool/tool.h"

#include "network/network_step.h"
#include "run/wwiv5.h"

namespace kelp::tool {

// Keeps a reference to `dos` and uses it again in the destructor, so `dos` must outlive this
// object.
Progress::Progress(Dos& dos, std::string what, int64_t total) : dos_(dos), what_(std::move(what)), total_(total) {}

Progress::~Progress() {
  if (shown_ >= 0) dos_.ShowProgress("");
}

// Redraws only when the whole percentage changes, so calling it for every record is cheap. 150 of
// 400 MB shows as 37%.
void Progress::At(int64_t done) {
  if (total_ < kThreshold) return;
  const int percent = static_cast<int>(std::min<int64_t>(100, done * 100 / total_));
  if (percent == shown_) return;
  shown_ = percent;
  dos_.ShowProgress(what_ + ": " + std::to_string(percent) + "% (" + std::to_string(done >> 20) + " of " +
                    std::to_string(total_ >> 20) + " MB)");
}

// Standard output is flushed before the message goes to the error stream, which keeps the two in
// order. The status is handed back so that a caller can return it directly.
int Output::Error(const std::string& message, int status) const {
  if (json) Record(Json{{"error", message}});
  dos.Flush();
  dos.PrintError("kelptool: " + message);
  return status;
}

// The loaders take nothing but `run`, so the directory and the network mode must be set before
// they are called.
void LoadBbs(Run& run, const std::string& tarnDir, bool link) {
  run.writesFiles = false;
  run.homeDir = tarnDir;
  run.mode = link ? NetworkMode::kWwivLink : NetworkMode::kWwivNet;
  ReadWwiv5Switch(run);
  ReadNetworkSwitch(run);
  LoadHostConfiguration(run);
  LoadAreaTags(run);
}

// A path that raises a DosError is reported as not existing, so one bad path cannot stop a report.
Json PathFacts(Dos& dos, const std::string& dosPath, bool dir) {
  Json j;
  j["dos"] = VisibleText(dosPath);
  j["host"] = VisibleText(dos.HostPathOf(dosPath));
  bool exists = false;
  try {
    exists = dir ? dos.ListNames(dosPath).has_value() : dos.FileSize(dosPath).has_value();
  } catch (const DosError&) {
  }
  j["exists"] = exists;
  return j;
}

std::optional<std::string> ReadIfThere(Dos& dos, const std::string& path) {
  if (!dos.FileSize(path)) return std::nullopt;
  DosFile f(dos, path, OpenMode::kReadExisting);
  std::string bytes(static_cast<size_t>(f.Size()), '\0');
  // Cuts the buffer to what was really read, in case that is less than the size asked for.
  bytes.resize(f.ReadAt(1, bytes.data(), bytes.size()));
  return bytes;
}

// Fields are padded to a fixed width, so for years of four digits the texts sort in time order;
// DeadList depends on this.
std::string StampText(int64_t unixSeconds, int64_t offsetSeconds) {
  const LocalTime t = CivilTimeAt(unixSeconds + offsetSeconds);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  return buf;
}

// "2024-03-05" becomes 20240305. The day may be 1 to 31 whatever the month.
std::optional<Day> ParseDay(const std::string& text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
  const int y = std::atoi(text.substr(0, 4).c_str()), m = std::atoi(text.substr(5, 2).c_str()),
            d = std::atoi(text.substr(8, 2).c_str());
  if (m < 1 || m > 12 || d < 1 || d > 31) return std::nullopt;
  return Day{y} * 10000 + m * 100 + d;
}

int64_t UtcSecondsOf(const LocalTime& t) { return NetClockAt(t, -static_cast<int64_t>(t.utcOffsetSeconds)); }

// "C:\MSGS\GEN" gives "GEN"; a path that ends in a separator gives an empty name.
std::string BaseName(std::string_view path) {
  const size_t cut = path.find_last_of("\\/:");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

}  // namespace kelp::tool
