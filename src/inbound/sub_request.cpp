// Subscription requests: the status rule over the list files, and the
// answer with its note file.
#include "inbound/sub_request.h"

#include <algorithm>
#include <cstdio>

#include "formats/bytes.h"
#include "formats/numbers.h"
#include "platform/dos_path.h"
#include "inbound/walk.h"
#include "run/net_clock.h"
#include "run/net_files.h"
#include "run/run_log.h"

namespace kelp {
namespace {

// Whether a line of DISALLOW.NET names `node`: its number read as a list
// file's (so "40000" and "-25536" name one node, and "25536" another); a
// line that names no node matches none.
bool NodeListed(const std::vector<std::string>& lines, int16_t node, NodeSpelling spelling) {
  for (const std::string& l : lines)
    if (NodeOfNumber(ReadNumber(l), spelling) == node) return true;
  return false;
}

bool Listed(const std::vector<std::string>& lines, std::string_view what) {
  for (const std::string& l : lines) {
    std::string_view v = l;
    while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
    while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
    if (EqualsIgnoreAsciiCase(v, what)) return true;
  }
  return false;
}

// The local time as C's asctime writes it, without its newline.
std::string AscTime(const LocalTime& t) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Day of the week by Zeller's rule on the Gregorian calendar.
  const int m = t.month < 3 ? t.month + 12 : t.month, y = t.month < 3 ? t.year - 1 : t.year;
  const int weekday = ((t.day + 13 * (m + 1) / 5 + y + y / 4 - y / 100 + y / 400) % 7 + 6) % 7;
  char out[32];
  std::snprintf(out, sizeof out, "%s %s %2d %02d:%02d:%02d %d", kDays[weekday], kMonths[(t.month + 11) % 12], t.day,
                t.hour, t.minute, t.second, t.year);
  return out;
}

std::vector<std::string> LinesIfAny(Run& run, const std::string& path) {
  return run.dos.FileSize(path) ? ReadTextLines(run.dos, path) : std::vector<std::string>{};
}

}  // namespace

const std::vector<std::string>& RequestRuleFiles::Disallowed(Run& run) {
  disallowed_ = LinesIfAny(run, NetFileToRead(run, kDisallowNet));
  return disallowed_;
}

const std::vector<std::string>* RequestRuleFiles::Allowed(Run& run) {
  const std::string path = NetFileToRead(run, kAllowNet);
  if (!run.dos.FileSize(path)) return nullptr;
  allowed_ = LinesIfAny(run, path);
  return &allowed_;
}

int SubRequestStatus(std::string_view tag, int16_t node, bool add, const std::string& listName, RouteLists& lists,
                     NodeSpelling spelling) {
  if (tag.empty() || tag.size() > 7) return 255;
  // Node 0 is no node: its line would end the list for every node after it.
  if (node == 0) return 3;
  if (NodeListed(lists.Disallowed(), node, spelling)) return 3;
  if (const std::vector<std::string>* allowed = lists.Allowed(); allowed && !Listed(*allowed, tag)) return 3;
  const std::vector<int16_t>& nodes = lists.RequestList(listName);
  const bool listed = std::find(nodes.begin(), nodes.end(), node) != nodes.end();
  if (add == listed) return add ? 4 : 2;
  return 0;
}

namespace walk {
namespace {

// Grants the request: the list as the run holds it changes, and its text
// waits to be written with the answer's batch.
void Grant(Walk& w, const std::string& listPath, int16_t node, bool add) {
  Run& run = w.run;
  std::vector<int16_t>& nodes = w.areas.ChangingList(listPath);
  if (add)
    nodes.push_back(node);
  else
    nodes.erase(std::remove(nodes.begin(), nodes.end(), node), nodes.end());
  w.areas.Changed(listPath);
  std::string text;
  for (int16_t n : nodes) text += NodeText(n, NodeSpellingOf(run)) + "\r\n";
  w.newList.emplace(listPath, std::move(text));
}

}  // namespace

void AnswerSubRequest(Walk& w, const PacketAt& p, const Action& a) {
  Run& run = w.run;
  const NetHeader& h = p.header;
  const bool add = a.role == PacketRole::kSubAdd;
  // Answered with the area's own spelling of its tag.
  const std::string tag(run.areas.Tag(static_cast<size_t>(a.area)));
  PrintLine(run.dos, add ? " (Sub Add Request) " : " (Sub Drop Request) ");
  const int status = a.status;
  if (status == 0) Grant(w, SubscriberListPath(run, a.area), h.fromSystem, add);
  const std::string name1 = AddresseeNameOf(run, 1, &w.users);
  const std::string user1 = TakeText(reinterpret_cast<const uint8_t*>(name1.data()), name1.size());
  std::string text = tag + '\0' + static_cast<char>(status) + "Sub Type " + tag + '\0' + user1 + " #1\r\n" +
                     AscTime(run.dos.Now()) + "\r\n\r\n";
  const std::string note = NetFile(run, SubAnswerName(status == 0, tag));
  if (run.dos.FileSize(note)) {
    DosFile f(run.dos, note, OpenMode::kReadWrite);
    text += ReadWhole(f);
  }
  NetHeader out;
  out.mainType = add ? 18 : 19;
  out.toSystem = h.fromSystem;
  out.toUser = h.fromUser;
  out.fromSystem = run.host.netNode;
  out.fromUser = h.toUser;
  out.date = static_cast<uint32_t>(NetClock(run.dos));
  out.textLength = static_cast<uint32_t>(text.size());
  w.Gathering().Append(w.out.p1, EncodeHeaderAndList(out, {}) + text);
  w.batchLog.push_back(std::string(add ? "Sub add " : "Sub drop ") + tag + " from @" + NodeText(h.fromSystem, NodeSpellingOf(run)) +
                       ": status " + PlainDecimal(status));
}

}  // namespace walk
}  // namespace kelp
