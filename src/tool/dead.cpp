// kelptool dead list and dead retoss: the posts U kept in the dead-mail
// ledger, and their re-toss into the areas that now exist.
#include <map>

#include "inbound/retoss.h"
#include "platform/dos_path.h"
#include "platform/forwarding_dos.h"
#include "tool/tool.h"

namespace kelp::tool {
namespace {

// The number of titles kept for each group; later posts are still counted.
constexpr size_t kSampleTitles = 3;

// With --json the console lines of the import stay off standard output.
class QuietDos : public ForwardingDos {
 public:
  // The import writes through this wrapper, while the report itself goes through `out` and is not
  // silenced. Without it, console lines would mix with the JSON document.
  QuietDos(Dos& inner, bool quiet) : ForwardingDos(inner), quiet_(quiet) {}
  void Print(std::string_view text) override {
    if (!quiet_) inner_.Print(text);
  }

 private:
  bool quiet_;
};

// Area 0 stands for a post that has no area now, and it must not reach BasePath as an index.
std::string AreaText(Run& run, int area) {
  return area == 0 ? std::string("none") : std::to_string(area) + ". " + VisibleText(run.areas.BasePath(static_cast<size_t>(area)));
}

// "subtype N" and "tag T" as the list names them; a bare number is a
// subtype, any other word a tag.
bool Matches(const std::string& selector, const LedgerPost& p) {
  // An empty selector takes every post, and a full key is accepted as it stands. Otherwise "12" is
  // compared with "subtype 12" and "GENERAL" with "tag GENERAL", with case counting.
  if (selector.empty() || selector == p.key) return true;
  const bool number = selector.find_first_not_of("0123456789") == std::string::npos;
  return p.key == (number ? "subtype " : "tag ") + selector;
}

}  // namespace

int DeadList(const Output& out, const DeadOptions& o) {
  Run run(out.dos);
  LoadBbs(run, o.tarnDir, o.link);
  const Ledger l = ReadLedger(run);
  Json groups = Json::array();
  // Maps a key to its index in `groups`. An index stays valid when the array grows, which a
  // pointer to an element would not; the groups keep the order in which their keys first appear.
  std::map<std::string, size_t> byKey;
  for (const LedgerPost& p : l.posts) {
    // For a known key emplace changes nothing and returns the old index. For a new one the current
    // size is the index of the group pushed just below.
    auto [it, fresh] = byKey.emplace(p.key, groups.size());
    const std::string when = StampText(p.at.header.date);
    if (fresh) {
      // The count starts at 0 because the lines after this block run for the first post too.
      groups.push_back(Json{{"key", VisibleText(p.key)}, {"count", 0}, {"first", when}, {"last", when},
                            {"titles", Json::array()}, {"area", p.area}});
      if (p.area != 0) groups.back()["base"] = VisibleText(run.areas.BasePath(static_cast<size_t>(p.area)));
    }
    Json& g = groups[it->second];
    g["count"] = g["count"].get<int64_t>() + 1;
    // Comparing the texts is enough, since StampText writes the largest unit first in fixed
    // widths.
    if (when < g["first"].get<std::string>()) g["first"] = when;
    if (when > g["last"].get<std::string>()) g["last"] = when;
    if (g["titles"].size() < kSampleTitles) g["titles"].push_back(VisibleText(p.title));
  }
  if (out.json) {
    Json j{{"ledger", PathFacts(out.dos, LedgerPath())}, {"posts", l.posts.size()}, {"groups", groups}};
    if (l.damagedAt != 0) j["damagedAt"] = l.damagedAt;
    out.Document(j);
    return kToolOk;
  }
  // A ledger that is damaged before its first post has no posts either, but must not be reported
  // as empty.
  if (l.posts.empty() && l.damagedAt == 0) {
    out.Line("deadmail.net holds no posts");
    return kToolOk;
  }
  for (const Json& g : groups) {
    out.Line(g["key"].get<std::string>() + ": " + std::to_string(g["count"].get<int64_t>()) + " posts, " +
             g["first"].get<std::string>() + " to " + g["last"].get<std::string>() + "; area now: " +
             AreaText(run, g["area"].get<int>()));
    for (const Json& t : g["titles"]) out.Line("  " + t.get<std::string>());
  }
  if (l.damagedAt != 0)
    out.Line("Damaged from byte " + std::to_string(l.damagedAt) + " of deadmail.net: kept as it is");
  return kToolOk;
}

int DeadRetoss(const Output& out, const DeadOptions& o) {
  QuietDos dos(out.dos, out.json);
  Run run(dos);
  LoadBbs(run, o.tarnDir, o.link);
  std::unique_ptr<DosLock> lock;
  // The lock is held by a local variable until the function returns, so it also covers the second
  // reading of the ledger. If the BBS is busy, nothing is re-tossed and that status is returned.
  if (const std::optional<int> busy = HoldBbs(out, run, lock)) return *busy;
  const std::vector<LedgerPost> done =
      RetossLedger(run, [&](const LedgerPost& p) { return Matches(o.selector, p); });
  // The ledger is read again after the re-toss, so the number covers both posts that did not match
  // and matching ones that stayed.
  const size_t left = ReadLedger(run).posts.size();
  if (out.json) {
    Json posts = Json::array();
    for (const LedgerPost& p : done)
      posts.push_back(Json{{"key", VisibleText(p.key)}, {"title", VisibleText(p.title)}, {"area", p.area},
                           {"base", VisibleText(run.areas.BasePath(static_cast<size_t>(p.area)))}});
    out.Document(Json{{"retossed", posts}, {"left", left}});
    return kToolOk;
  }
  out.Line("Re-tossed " + std::to_string(done.size()) + " posts; " + std::to_string(left) +
           " stay in deadmail.net");
  return kToolOk;
}

}  // namespace kelp::tool
