// The modern mode's switch, tags and list files.
#include "run/wwiv5.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <vector>

#include "formats/node_list.h"
#include "formats/numbers.h"
#include "platform/dos_path.h"
#include "run/net_files.h"

namespace kelp {
namespace {

constexpr size_t kMaxTag = 7;

// A tag becomes part of the list files' names, so it may hold nothing a
// DOS file name cannot: a separator would point the list at another
// directory and stop U mid-run.
bool GoodTag(std::string_view tag) {
  if (tag.empty() || tag.size() > kMaxTag) return false;
  for (char c : tag)
    if (static_cast<unsigned char>(c) <= 0x20 || std::string_view("\\/:.<>|\"?*").find(c) != std::string_view::npos)
      return false;
  return true;
}

std::string TagOf(const Run& run, int area) {
  const std::string_view tag = run.areas.Tag(static_cast<size_t>(area));
  return run.wwiv5 && !tag.empty() ? std::string(tag) : PlainDecimal(run.areas.Subtype(static_cast<size_t>(area)));
}

}  // namespace

void ReadWwiv5Switch(Run& run) {
  std::optional<std::string> v = run.dos.GetEnv("KELP_WWIV5");
  if (!v || v->empty()) return;
  if (*v == "1" || EqualsIgnoreAsciiCase(*v, run.IsLink() ? "WWIVLINK" : "WWIVNET")) {
    run.wwiv5 = true;
    return;
  }
  if (!EqualsIgnoreAsciiCase(*v, "WWIVNET") && !EqualsIgnoreAsciiCase(*v, "WWIVLINK"))
    throw StartupRefused("KELP_WWIV5 must be 1, WWIVNET or WWIVLINK");
}

// The first area of each tag, letter case ignored, for AreaOfTag.
void IndexTags(Run& run) {
  run.areaOfTag.clear();
  for (int i = 2; i <= run.AreaCount(); ++i) run.areaOfTag.emplace(LowerAscii(run.areas.Tag(static_cast<size_t>(i))), i);
}

void LoadAreaTags(Run& run) {
  run.areaOfTag.clear();
  if (!run.wwiv5) return;
  // The areas of each subtype as a line names it (its plain decimal): one
  // look-up a line, where a pass over the table made a table of tens of
  // thousands of tagged areas take minutes.
  std::unordered_map<std::string, std::vector<int>> bySubtype;
  for (int i = 2; i <= run.AreaCount(); ++i) {
    const std::string tag = PlainDecimal(run.areas.Subtype(static_cast<size_t>(i)));
    run.areas.SetTag(static_cast<size_t>(i), tag);
    bySubtype[tag].push_back(i);
  }
  const std::string path = NetFile(run, kTagsNet);
  if (!run.dos.FileSize(path)) {
    IndexTags(run);
    return;
  }
  std::set<std::string> named;
  std::vector<int> lineOf(run.areas.size(), 0);  // the line that gave the area its tag; 0: the default
  int lineNumber = 0;
  const auto refuse = [](int line) { return StartupRefused("Bad line " + PlainDecimal(line) + " of KELPTAGS.NET"); };
  for (const std::string& line : ReadTextLines(run.dos, path)) {
    ++lineNumber;
    if (line.find_first_not_of(' ') == std::string::npos || line[0] == ';') continue;
    const size_t blank = line.find(' ');
    const std::string subtype = line.substr(0, blank);
    const std::string tag = blank == std::string::npos ? std::string() : line.substr(blank + 1);
    const auto areas = bySubtype.find(subtype);
    const bool found = areas != bySubtype.end();
    if (found) {
      for (int i : areas->second) {
        run.areas.SetTag(static_cast<size_t>(i), tag);
        lineOf[static_cast<size_t>(i)] = lineNumber;
      }
    }
    if (!found || !GoodTag(tag) || !named.insert(subtype).second) throw refuse(lineNumber);
  }
  // Two subtypes under one tag would share their list files and the first
  // would take the other's posts: the later line that made them meet is
  // refused. (Areas of one subtype share a tag as they share posts.)
  std::map<std::string, std::pair<int32_t, int>> byTag;  // lower-case tag: subtype, line
  int worst = 0;
  for (int i = 2; i <= run.AreaCount(); ++i) {
    const int32_t subtype = run.areas.Subtype(static_cast<size_t>(i));
    const int line = lineOf[static_cast<size_t>(i)];
    const auto [it, fresh] = byTag.emplace(LowerAscii(run.areas.Tag(static_cast<size_t>(i))), std::make_pair(subtype, line));
    if (fresh || it->second.first == subtype) continue;
    const int later = std::max(line, it->second.second);
    if (worst == 0 || later < worst) worst = later;
  }
  if (worst != 0) throw refuse(worst);
  IndexTags(run);
}

int AreaOfTag(const Run& run, std::string_view subtypeText) {
  const auto it = run.areaOfTag.find(LowerAscii(subtypeText));
  return it == run.areaOfTag.end() ? 0 : it->second;
}

std::string RequestTag(std::string_view field) {
  const size_t from = field.find_first_not_of(' ');
  if (from == std::string_view::npos) return {};
  return std::string(field.substr(from, field.find_last_not_of(' ') - from + 1));
}

std::string SubscriberListName(const Run& run, int area) { return SubscriberListFileName(TagOf(run, area)); }

std::string HostListName(const Run& run, int area) { return HostListFileName(TagOf(run, area)); }

std::string SubscriberListPath(Run& run, int area) { return NetFileToRead(run, SubscriberListName(run, area)); }

std::string HostListPath(Run& run, int area) { return NetFileToRead(run, HostListName(run, area)); }

std::string PrePostListName(const Run& run, int area, uint16_t minor) {
  return run.wwiv5 && area != 0 ? SubscriberListName(run, area) : SubscriberListFileName(PlainDecimal(minor));
}

std::string PrePostListPath(Run& run, int area, uint16_t minor) { return NetFileToRead(run, PrePostListName(run, area, minor)); }

bool HostedHere(Run& run, int area) {
  if (area < 2) return false;
  const std::optional<int64_t> subscribers = run.dos.FileSize(SubscriberListPath(run, area));
  const std::optional<int64_t> hosts = run.dos.FileSize(HostListPath(run, area));
  return subscribers.value_or(0) != 0 && hosts.value_or(0) == 0;
}

}  // namespace kelp
