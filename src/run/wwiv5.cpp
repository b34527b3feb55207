// The modern mode's switch, tags and list files.
#include "run/wwiv5.h"

#include <algorithm>
#include <charconv>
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

namespace {

// Tags in the order of their lower-case forms (byte order).
bool TagLess(std::string_view a, std::string_view b) {
  const auto lower = [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 'A' && u <= 'Z' ? static_cast<unsigned char>(u + ('a' - 'A')) : u;
  };
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i)
    if (lower(a[i]) != lower(b[i])) return lower(a[i]) < lower(b[i]);
  return a.size() < b.size();
}

// Areas 2 on in the order of their tags, those of one tag in table order.
std::vector<int> AreasInTagOrder(const Run& run) {
  std::vector<int> order;
  for (int i = 2; i <= run.AreaCount(); ++i) order.push_back(i);
  std::stable_sort(order.begin(), order.end(), [&run](int x, int y) {
    return TagLess(run.areas.Tag(static_cast<size_t>(x)), run.areas.Tag(static_cast<size_t>(y)));
  });
  return order;
}

}  // namespace

// The first area of each tag, for AreaOfTag: held as numbers, not texts,
// so that tens of thousands of tagged areas cost a few bytes each.
void IndexAreaTags(Run& run) {
  run.areasByTag = AreasInTagOrder(run);
  const auto same = [&run](int x, int y) {
    return EqualsIgnoreAsciiCase(run.areas.Tag(static_cast<size_t>(x)), run.areas.Tag(static_cast<size_t>(y)));
  };
  run.areasByTag.erase(std::unique(run.areasByTag.begin(), run.areasByTag.end(), same), run.areasByTag.end());
  run.areasByTag.shrink_to_fit();
}

void LoadAreaTags(Run& run) {
  run.areasByTag.clear();
  if (!run.wwiv5) return;
  // The areas by subtype, for one look-up a line, where a pass over the
  // table made a table of tens of thousands of tagged areas take minutes.
  std::vector<std::pair<int32_t, int>> bySubtype;
  bySubtype.reserve(run.areas.size());
  for (int i = 2; i <= run.AreaCount(); ++i) {
    const int32_t subtype = run.areas.Subtype(static_cast<size_t>(i));
    run.areas.SetTag(static_cast<size_t>(i), PlainDecimal(subtype));
    bySubtype.emplace_back(subtype, i);
  }
  std::sort(bySubtype.begin(), bySubtype.end());
  const std::string path = NetFile(run, kTagsNet);
  if (!run.dos.FileSize(path)) {
    IndexAreaTags(run);
    return;
  }
  // A line names its subtype as the plain decimal the area's default tag is.
  const auto areasOf = [&bySubtype](std::string_view text) {
    int32_t v = 0;
    const auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (err != std::errc() || end != text.data() + text.size() || PlainDecimal(v) != text)
      return std::make_pair(bySubtype.end(), bySubtype.end());
    return std::equal_range(bySubtype.begin(), bySubtype.end(), std::make_pair(v, 0),
                            [](const auto& x, const auto& y) { return x.first < y.first; });
  };
  std::vector<bool> named(bySubtype.size(), false);  // at the first area of each subtype
  std::vector<int> lineOf(run.areas.size(), 0);  // the line that gave the area its tag; 0: the default
  int lineNumber = 0;
  const auto refuse = [](int line) { return StartupRefused("Bad line " + PlainDecimal(line) + " of KELPTAGS.NET"); };
  DosFile file(run.dos, path, OpenMode::kReadExisting);
  ForEachTextLine(ReadWhole(file), [&](std::string_view line) {
    ++lineNumber;
    if (line.find_first_not_of(' ') == std::string_view::npos || line[0] == ';') return;
    const size_t blank = line.find(' ');
    const std::string_view subtype = line.substr(0, blank);
    const std::string_view tag = blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1);
    const auto [from, to] = areasOf(subtype);
    for (auto it = from; it != to; ++it) {
      run.areas.SetTag(static_cast<size_t>(it->second), tag);
      lineOf[static_cast<size_t>(it->second)] = lineNumber;
    }
    if (from == to || !GoodTag(tag) || named[static_cast<size_t>(from - bySubtype.begin())]) throw refuse(lineNumber);
    named[static_cast<size_t>(from - bySubtype.begin())] = true;
  });
  // Two subtypes under one tag would share their list files and the first
  // would take the other's posts: the later line that made them meet is
  // refused. (Areas of one subtype share a tag as they share posts.)
  const std::vector<int> order = AreasInTagOrder(run);
  int worst = 0;
  for (size_t g = 0; g < order.size();) {
    const auto first = static_cast<size_t>(order[g]);
    size_t end = g + 1;
    for (; end < order.size() && EqualsIgnoreAsciiCase(run.areas.Tag(static_cast<size_t>(order[end])), run.areas.Tag(first));
         ++end) {
      const auto other = static_cast<size_t>(order[end]);
      if (run.areas.Subtype(other) == run.areas.Subtype(first)) continue;
      const int later = std::max(lineOf[other], lineOf[first]);
      if (worst == 0 || later < worst) worst = later;
    }
    g = end;
  }
  if (worst != 0) throw refuse(worst);
  IndexAreaTags(run);
}

int AreaOfTag(const Run& run, std::string_view subtypeText) {
  const auto it = std::lower_bound(run.areasByTag.begin(), run.areasByTag.end(), subtypeText,
                                   [&run](int area, std::string_view text) {
                                     return TagLess(run.areas.Tag(static_cast<size_t>(area)), text);
                                   });
  if (it == run.areasByTag.end() || !EqualsIgnoreAsciiCase(run.areas.Tag(static_cast<size_t>(*it)), subtypeText))
    return 0;
  return *it;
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
