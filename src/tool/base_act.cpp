// kelptool base catchup and base resend: B's position in KELPSCAN.DAT
// moved by the sysop, under the run lock and behind B's own checkpoint.
#include <array>
#include <cstdlib>

#include "formats/message_record.h"
#include "outbound/bundle.h"
#include "outbound/scan_start.h"
#include "outbound/would_send.h"
#include "platform/dos_path.h"
#include "tool/tool.h"

namespace kelp::tool {
namespace {

// The day of a record's dateText as the import writes it, "Www Mmm DD
// YYYY"; nullopt for any other layout (the BBS's own may differ).
std::optional<Day> RecordDay(const std::string& dateText) {
  static constexpr std::array<const char*, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                          "jul", "aug", "sep", "oct", "nov", "dec"};
  std::vector<std::string> words;
  std::string word;
  for (char ch : dateText + " ") {
    if (ch != ' ') {
      word += ch;
    } else if (!word.empty()) {
      words.push_back(word);
      word.clear();
    }
  }
  if (words.size() != 4 || words[3].size() != 4) return std::nullopt;
  int month = 0;
  for (size_t i = 0; i < kMonths.size(); ++i)
    if (EqualsIgnoreAsciiCase(words[1], kMonths[i])) month = static_cast<int>(i) + 1;
  const int day = std::atoi(words[2].c_str()), year = std::atoi(words[3].c_str());
  if (month == 0 || day < 1 || day > 31 || year < 1) return std::nullopt;
  return Day{year} * 10000 + month * 100 + day;
}

// The first record dated `since` or later; 0 when there is none.
int64_t FirstRecordSince(OpenedBase& o, int64_t last, Day since) {
  MessageRecord rec;
  for (int64_t r = 1; r <= last; ++r) {
    DecodeMessageRecordInto(ReadRawRecord(o.base, r).data(), rec);
    const std::optional<Day> day = RecordDay(rec.dateText);
    if (day && *day >= since) return r;
  }
  return 0;
}

enum class Move { kCatchup, kResend };

// Where B is to start in one base, and why it does not move there.
struct Target {
  int64_t start = 0;  // 0: it stays
  std::string unchanged;
};

Target TargetOf(Move move, const MoveOptions& opt, std::optional<Day> since, OpenedBase& o, int64_t last,
                int64_t startsAt) {
  if (move == Move::kCatchup) {
    if (startsAt > last) return {0, "B starts after the last record already"};
    return {last + 1, {}};
  }
  const int64_t from = since ? FirstRecordSince(o, last, *since) : opt.from;
  if (since && from == 0) return {0, "no record is dated " + opt.since + " or later"};
  if (from > last) return {0, "the base holds " + std::to_string(last) + " records"};
  // Moving forward would hide posts: that is catchup's to do.
  if (startsAt <= from) return {0, "B starts at record " + std::to_string(startsAt) + " already"};
  return {from, {}};
}

// Moves B's positions in `positions`, one base at a time.
struct Mover {
  const Run& run;
  Move move;
  const MoveOptions& opt;
  std::optional<Day> since;
  uint16_t bit;  // the network's bit in the positions
  ScanPositions& positions;
  bool changed = false;

  // What it did in the base of area `a`, for the report.
  Json Area(int a) {
    const std::string& basePath = run.areas.BasePath(static_cast<size_t>(a));
    Json j{{"number", a}, {"base", VisibleText(basePath)}};
    OpenedBase o = OpenForReading(run.dos, basePath);
    const int64_t last = o.there ? RecordCount(o.base) : 0;
    if (last == 0) {
      j["unchanged"] = o.there ? "the base is empty" : "the base is missing";
      return j;
    }
    const std::string key = ScanPositionKey(run, basePath);
    const int64_t startsAt = FirstToScan(positions, o.base, key, last, bit);
    j["was"] = startsAt;
    const Target t = TargetOf(move, opt, since, o, last, startsAt);
    if (t.start == 0) {
      j["unchanged"] = t.unchanged;
      return j;
    }
    // B starts after its position; before the first record is 0.
    positions[key] = t.start == 1 ? ScanPosition{0, 0, FingerprintRule::kIdentity}
                                  : PositionAt(t.start - 1, ReadRawRecord(o.base, t.start - 1).data());
    j["startsAt"] = t.start;
    changed = true;
    return j;
  }
};

void PrintMoved(const Output& out, const Json& moved, const Json& pending) {
  for (const Json& j : moved) {
    std::string line = std::to_string(j["number"].get<int>()) + ". " + j["base"].get<std::string>() + ": ";
    if (j.contains("startsAt"))
      line += "B now starts at record " + std::to_string(j["startsAt"].get<int64_t>()) + " (it started at " +
              std::to_string(j["was"].get<int64_t>()) + ")";
    else
      line += "unchanged: " + j["unchanged"].get<std::string>();
    out.Line(line);
  }
  out.Line("The next B:");
  PrintPending(out, pending);
}

int MovePositions(const Output& out, const MoveOptions& opt, Move move) {
  Dos& dos = out.dos;
  std::optional<Day> since;
  if (move == Move::kResend) {
    if (!opt.since.empty()) {
      since = ParseDay(opt.since);
      if (!since) return out.Error("--since " + opt.since + " is no date YYYY-MM-DD", kToolUsage);
    }
    if (since.has_value() == (opt.from > 0)) return out.Error("resend takes one of --from N and --since DATE", kToolUsage);
  }
  Run run(dos);
  LoadBbs(run, opt.tarnDir, opt.link);
  const std::vector<int> areas = SelectAreas(run, opt.area);
  std::unique_ptr<DosLock> lock;
  if (const std::optional<int> busy = HoldBbs(out, run, lock)) return *busy;

  // Read under the lock: no B changes them from here on.
  ScanPositions positions = LoadPositions(run);
  Mover mover{run, move, opt, since, SendNetworkOf(run).bit, positions};
  Json moved = Json::array();
  for (int a : areas) moved.push_back(mover.Area(a));
  if (mover.changed) ReplaceScanPositions(run, positions);

  const Json pending = PendingFacts(run, areas, LoadPositions(run));
  if (out.json) {
    out.Document(Json{{"moved", moved}, {"pending", pending}});
    return kToolOk;
  }
  PrintMoved(out, moved, pending);
  return kToolOk;
}

}  // namespace

int BaseCatchup(const Output& out, const MoveOptions& o) { return MovePositions(out, o, Move::kCatchup); }
int BaseResend(const Output& out, const MoveOptions& o) { return MovePositions(out, o, Move::kResend); }

}  // namespace kelp::tool
