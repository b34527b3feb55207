// kelptool report: the nights as KELP.LOG tells them. The log is written by
// many releases and edited by hand, so every line is read tolerantly: one
// that is not recognised is counted, never an error.
#include <algorithm>
#include <cctype>
#include <map>

#include "platform/dos_path.h"
#include "run/wwiv5.h"
#include "tool/tool.h"

namespace kelp::tool {
namespace {

// A run's time from its header "*MM-DD-YYYY HH:MM:SS" (older logs: a
// two-digit year).
struct RunTime {
  // Zero stands for a time the header lacks: a run headed by a date alone keeps 00:00:00, which
  // NightOf takes as before noon.
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// Empty text is refused, so a label with nothing behind it is no number. The cast is needed
// because isdigit is undefined for negative values, which a char above 127 can be.
bool Digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// atoi needs a terminated string, which a view need not be, hence the copy. Callers here test the
// text with Digits first.
int Number(std::string_view s) { return std::atoi(std::string(s).c_str()); }

// On nullopt ReadLog treats the line as an ordinary one, even if it starts with an asterisk.
// Trailing spaces go first, or they would spoil the exact length asked of the time.
std::optional<RunTime> ParseHeader(std::string_view line) {
  if (line.empty() || line[0] != '*') return std::nullopt;
  line.remove_prefix(1);
  while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
  const size_t space = line.find(' ');
  const std::string_view date = line.substr(0, space);
  const std::string_view time = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
  // The length test comes first, as it makes positions 2 and 5 exist. Everything from position 6
  // on is the year, so asking for two or four digits below also refuses text stuck to the date.
  if (date.size() < 8 || date[2] != '-' || date[5] != '-') return std::nullopt;
  const std::string_view mm = date.substr(0, 2), dd = date.substr(3, 2), yy = date.substr(6);
  if (!Digits(mm) || !Digits(dd) || !Digits(yy) || (yy.size() != 2 && yy.size() != 4)) return std::nullopt;
  RunTime t;
  t.month = Number(mm);
  t.day = Number(dd);
  t.year = Number(yy);
  // Two-digit years turn at 80: "95" becomes 1995 and "80" 1980, while "79" becomes 2079 and "03"
  // 2003.
  if (yy.size() == 2) t.year += t.year >= 80 ? 1900 : 2000;
  if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31) return std::nullopt;
  // The time is read where it is whole; a date alone still starts a run.
  if (time.size() == 8 && time[2] == ':' && time[5] == ':' && Digits(time.substr(0, 2)) &&
      Digits(time.substr(3, 2)) && Digits(time.substr(6, 2))) {
    t.hour = Number(time.substr(0, 2));
    t.minute = Number(time.substr(3, 2));
    t.second = Number(time.substr(6, 2));
  }
  return t;
}

// Days since 1970-01-01 in the Gregorian calendar, negative before it, counted in eras of 400
// years or 146097 days. For 1970-01-01 itself y becomes 1969, era 4, yoe 369, doy 306 and doe
// 135080; 4 * 146097 + 135080 - 719468 is 0.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // January and February count as the end of the year before, so that a leap day comes last in its
  // year and shifts no other month.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Months are numbered from March as 0, and the integer division gives the days before each:
  // April gives 155 / 5 = 31, May 308 / 5 = 61.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The night a run belongs to, as YYYY-MM-DD of its evening: a run before
// noon is part of the night that began the day before, so that 23:50 and
// 00:10 count as one night.
std::string NightOf(const RunTime& t) {
  int64_t days = DaysFromCivil(t.year, t.month, t.day);
  // Stepping back in day numbers crosses months and years without special cases: 00:10 on
  // 2024-03-01 belongs to 2024-02-29.
  if (t.hour < 12) --days;
  return StampText(days * 86400).substr(0, 10);
}

std::string Clock(const RunTime& t) {
  char buf[16];
  // The remainders hold each field to two digits, so the text is eight characters and fits buf.
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.hour % 100, t.minute % 100, t.second % 100);
  return buf;
}

// Only spaces separate words, and a run of them yields no empty word, so the positions ReadLine
// tests do not depend on how a line is padded.
std::vector<std::string> Words(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  for (char c : line) {
    if (c != ' ') {
      word += c;
    } else if (!word.empty()) {
      words.push_back(std::move(word));
      // A moved-from string holds unspecified text, so it is cleared before the next word is
      // gathered.
      word.clear();
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

// substr clips at the end of s, so a line shorter than the prefix compares unequal.
bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The count of an "... xN" entry; 1 without one.
int64_t TimesOf(std::string_view entry) {
  // The last " x" decides: "E-mail to unknown user MAX x3" gives 3. Without digits right up to the
  // end of the entry the count stays 1.
  const size_t x = entry.rfind(" x");
  if (x == std::string_view::npos || !Digits(entry.substr(x + 2))) return 1;
  return Number(entry.substr(x + 2));
}

// The number after `label` in the line, when there is one.
std::optional<int64_t> NumberAfter(const std::vector<std::string>& words, std::string_view label) {
  // Writing i + 1 < size() keeps an empty list from wrapping around, as size() - 1 would. The
  // label must match a whole word, case included: in "Local 12 Sent 3" the label "Sent" gives 3.
  for (size_t i = 0; i + 1 < words.size(); ++i)
    if (words[i] == label && Digits(words[i + 1])) return Number(words[i + 1]);
  return std::nullopt;
}

// The sums over all runs of one night; ReadLine adds to them and NightJson turns them into the
// report. Nothing here is per run, except that a stop keeps the time of its run.
struct Night {
  std::string date;
  int64_t runs = 0;
  // Ordered by subtype, which is also the order the report lists them in.
  std::map<int64_t, int64_t> inBySubtype;
  int64_t local = 0, passedOn = 0, emailRouted = 0, unknownEmail = 0;
  std::vector<std::pair<std::string, int64_t>> outByBase;  // in the order first seen
  int64_t sent = 0;  // "Mail Sent:" totals: only where no area line says more
  std::vector<std::pair<std::string, int64_t>> dead;
  // The sum of the counts in dead, raised together with them.
  int64_t deadCount = 0;
  int64_t callsAnswered = 0;
  std::vector<std::string> callsFailed;
  int64_t programFailures = 0;
  std::vector<std::pair<std::string, std::string>> stops;  // time, why
  int64_t otherLines = 0;
};

// A linear search rather than a map, so that the list keeps the order of first sight. Keys are
// compared exactly, case included.
void AddTo(std::vector<std::pair<std::string, int64_t>>& list, const std::string& key, int64_t n) {
  for (auto& [k, v] : list)
    if (k == key) {
      v += n;
      return;
    }
  list.emplace_back(key, n);
}

// One line of a run into its night.
void ReadLine(Night& n, const RunTime& t, const std::string& line) {
  // The tests below run in order and the first that fits takes the line. Counts are added, never
  // set, because a night may hold several runs.
  const std::vector<std::string> w = Words(line);
  if (w.empty()) return;  // the blank that ends U's block
  if (w[0] == "Subtype" && w.size() == 3 && Digits(w[1]) && Digits(w[2])) {
    n.inBySubtype[Number(w[1])] += Number(w[2]);
  } else if (StartsWith(line, "Mail Received:")) {
    // A label that is missing, or has no number behind it, adds nothing; the line still counts as
    // recognised.
    n.local += NumberAfter(w, "Local").value_or(0);
    n.passedOn += NumberAfter(w, "Sent").value_or(0);
    n.emailRouted += NumberAfter(w, "Routed").value_or(0);
  } else if (StartsWith(line, "Mail Sent:")) {
    if (w.size() >= 3 && Digits(w[2])) n.sent += Number(w[2]);
  } else if (StartsWith(line, "Deadmail:")) {
    // The 9 skips "Deadmail:" itself; the rest is a comma-separated list. "Deadmail: no area x3,
    // bad date" adds 3 to "no area", 1 to "bad date" and 4 to deadCount.
    std::string_view rest = std::string_view(line).substr(9);
    while (!rest.empty()) {
      const size_t comma = rest.find(',');
      std::string entry(rest.substr(0, comma));
      // The last entry has no comma. Without this case npos + 1 would wrap to 0 and the same text
      // would be read again without end.
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      while (!entry.empty() && entry.front() == ' ') entry.erase(0, 1);
      while (!entry.empty() && entry.back() == ' ') entry.pop_back();
      if (entry.empty()) continue;
      const int64_t times = TimesOf(entry);
      const size_t x = entry.rfind(" x");
      AddTo(n.dead, x == std::string::npos ? entry : entry.substr(0, x), times);
      n.deadCount += times;
    }
  } else if (StartsWith(line, "E-mail to unknown user ")) {
    n.unknownEmail += TimesOf(line);
  } else if (StartsWith(line, "... and ") && w.size() >= 3 && Digits(w[2])) {
    // In "... and 5 more" the words are "...", "and" and "5", so the number is the third word.
    n.unknownEmail += Number(w[2]);
  } else if (StartsWith(line, "Call to ")) {
    n.callsFailed.push_back(line);
  } else if (StartsWith(line, "Answering ")) {
    ++n.callsAnswered;
  } else if (StartsWith(line, "NETWORK ended ")) {
    ++n.programFailures;
  } else if (StartsWith(line, "Stopped:") || StartsWith(line, "KELP ended by signal") ||
             StartsWith(line, "Hand-off stopped")) {
    // The time is the one in the run's header, not that of the stop, which is not looked for in
    // the line.
    n.stops.emplace_back(Clock(t), line);
  } else if (w.size() == 2 && Digits(w[1]) && w[0].find_first_of("\\/:") != std::string::npos) {
    // B's line per area that sent: the base's path and the count.
    AddTo(n.outByBase, w[0], Number(w[1]));
  } else {
    ++n.otherLines;
  }
}

struct LogFacts {
  std::vector<Night> nights;  // in the order of the log
  int64_t linesBeforeFirstRun = 0;
};

// Splits the log into lines and hands each to the night of the last header above it. Runs of one
// date join one Night even when other nights lie between them in the log.
LogFacts ReadLog(const std::string& bytes, std::optional<Day> since) {
  LogFacts facts;
  // Holds positions, not pointers, since the vector moves its nights as it grows. The positions
  // are good until the sort at the end, after which the index is no longer used.
  std::map<std::string, size_t> index;
  Night* night = nullptr;
  RunTime time;
  bool skipping = false;
  size_t at = 0;
  while (at < bytes.size()) {
    size_t end = bytes.find('\n', at);
    // A last line without a newline is still read, and at then lands past the end and stops the
    // loop.
    if (end == std::string::npos) end = bytes.size();
    std::string line = bytes.substr(at, end - at);
    at = end + 1;
    // Older releases end the file with an end-of-file mark; a hand editor
    // may leave CR alone.
    line.erase(std::remove_if(line.begin(), line.end(), [](char c) { return c == '\x1A' || c == '\r'; }),
               line.end());
    if (const std::optional<RunTime> t = ParseHeader(line)) {
      time = *t;
      const std::string date = NightOf(time);
      // The night's date is compared, not the header's: with a since of 2024-03-05, a run at 00:10
      // that day belongs to 2024-03-04 and is left out.
      skipping = since && ParseDay(date).value_or(0) < *since;
      if (skipping) continue;
      auto [it, added] = index.emplace(date, facts.nights.size());
      if (added) {
        facts.nights.emplace_back();
        facts.nights.back().date = date;
      }
      // Set anew at each header that is kept, after any growth of the vector. No night is added
      // between headers, so the pointer holds for the lines that follow.
      night = &facts.nights[it->second];
      ++night->runs;
      continue;
    }
    // This must come before the test of night, which may still point to an earlier night that was
    // kept; the skipped run's lines would be added to it.
    if (skipping) continue;
    if (!night) {
      if (!line.empty()) ++facts.linesBeforeFirstRun;
      continue;
    }
    ReadLine(*night, time, line);
  }
  // A log appended by runs whose clock went back still reads in date order.
  std::stable_sort(facts.nights.begin(), facts.nights.end(),
                   [](const Night& a, const Night& b) { return a.date < b.date; });
  return facts;
}

// The area table's name of a subtype or base, when the BBS loads.
struct AreaNames {
  std::map<int64_t, std::string> bySubtype;
  std::map<std::string, std::pair<std::string, int64_t>> byBase;  // upper-cased path: name, subtype
};

// Applied to both the stored base paths and the ones looked up, so that the case in which the log
// spells a path does not matter.
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// A BBS that does not load is no failure of the report: the reason goes into why, and the names
// gathered so far, perhaps none, are returned.
AreaNames LoadAreaNames(Dos& dos, const std::string& tarnDir, bool link, std::string& why) {
  AreaNames names;
  try {
    Run run(dos);
    LoadBbs(run, tarnDir, link);
    // Areas are numbered from 1, so the last number is AreaCount() itself.
    for (int a = 1; a <= run.AreaCount(); ++a) {
      const AreaEntry e = run.areas.Entry(static_cast<size_t>(a));
      const std::string name = BaseName(e.basePath);
      // emplace keeps an entry that is already there, so where two areas share a subtype or a base
      // path, the first gives the name.
      names.bySubtype.emplace(e.subtype, name);
      names.byBase.emplace(Upper(e.basePath), std::make_pair(name, int64_t{e.subtype}));
    }
  } catch (const DosError& e) {
    why = DescribeError(dos, e);
  } catch (const StartupRefused& e) {
    why = e.what();
  }
  return names;
}

// The one form that JSON, table and HTML output are all made from. Text taken from the log or the
// area table passes through VisibleText here, so the later steps do not repeat it.
Json NightJson(const Night& n, const AreaNames& names) {
  Json in = Json::array();
  for (const auto& [subtype, count] : n.inBySubtype) {
    Json a{{"subtype", subtype}, {"count", count}};
    if (auto it = names.bySubtype.find(subtype); it != names.bySubtype.end()) a["area"] = VisibleText(it->second);
    in.push_back(a);
  }
  Json out = Json::array();
  // Used in place of n.sent as soon as the night has an area line, so that mail is not counted
  // twice: areas of 5 and 7 beside a "Mail Sent:" of 12 give 12, not 24.
  int64_t outSum = 0;
  for (const auto& [base, count] : n.outByBase) {
    Json a{{"base", VisibleText(base)}, {"count", count}};
    if (auto it = names.byBase.find(Upper(base)); it != names.byBase.end()) {
      a["area"] = VisibleText(it->second.first);
      a["subtype"] = it->second.second;
    }
    out.push_back(a);
    outSum += count;
  }
  Json dead = Json::array();
  for (const auto& [what, count] : n.dead) dead.push_back(Json{{"what", VisibleText(what)}, {"count", count}});
  Json failed = Json::array();
  for (const std::string& line : n.callsFailed) failed.push_back(VisibleText(line));
  Json stops = Json::array();
  for (const auto& [at, why] : n.stops) stops.push_back(Json{{"at", at}, {"why", VisibleText(why)}});
  return Json{{"night", n.date},
              {"runs", n.runs},
              {"in", Json{{"local", n.local}, {"passedOn", n.passedOn}, {"areas", in}}},
              {"out", Json{{"sent", n.outByBase.empty() ? n.sent : outSum}, {"areas", out}}},
              {"email", Json{{"routed", n.emailRouted}, {"toUnknownUsers", n.unknownEmail}}},
              {"deadmail", Json{{"count", n.deadCount}, {"by", dead}}},
              {"calls", Json{{"failed", failed.size()},
                             {"answered", n.callsAnswered},
                             {"transferFailures", n.programFailures},
                             {"failedLines", failed}}},
              {"stopped", stops},
              {"otherLines", n.otherLines}};
}

std::string Pad(const std::string& s, size_t width, bool right) {
  // Text that is too wide is returned whole; going on would make the unsigned subtraction below
  // wrap to a huge length.
  if (s.size() >= width) return s;
  const std::string fill(width - s.size(), ' ');
  return right ? fill + s : s + fill;
}

std::string AreaLabel(const Json& a) {
  // Tested first, because a named outgoing area carries its base as well. NightJson sets a subtype
  // wherever it sets an area, so it can be read here unchecked.
  if (a.contains("area")) return a["area"].get<std::string>() + " (subtype " + a["subtype"].dump() + ")";
  if (a.contains("base")) return a["base"].get<std::string>();
  return "subtype " + a["subtype"].dump();
}

// The columns of the table, text and HTML alike.
const std::vector<std::string> kColumns = {"Night", "Runs", "In", "Out", "E-mail", "Dead", "Calls failed", "Stops"};

std::vector<std::string> Row(const Json& n) {
  // The cells must match kColumns in number and order: PrintTable sizes its widths by kColumns and
  // indexes them by cell.
  return {n["night"].get<std::string>(),
          n["runs"].dump(),
          n["in"]["local"].dump(),
          n["out"]["sent"].dump(),
          std::to_string(n["email"]["routed"].get<int64_t>() + n["email"]["toUnknownUsers"].get<int64_t>()),
          n["deadmail"]["count"].dump(),
          n["calls"]["failed"].dump(),
          std::to_string(n["stopped"].size())};
}

// The detail lines of a night, below its row.
std::vector<std::string> Details(const Json& n) {
  // Figures that are zero get no line, so a quiet night may have no details at all. The first word
  // is padded to five characters to align the text behind it.
  std::vector<std::string> lines;
  for (const Json& a : n["in"]["areas"]) lines.push_back("in   " + AreaLabel(a) + ": " + a["count"].dump());
  if (n["in"]["passedOn"].get<int64_t>() != 0) lines.push_back("in   passed on to other nodes: " + n["in"]["passedOn"].dump());
  for (const Json& a : n["out"]["areas"]) lines.push_back("out  " + AreaLabel(a) + ": " + a["count"].dump());
  if (n["email"]["routed"].get<int64_t>() != 0) lines.push_back("mail e-mail routed: " + n["email"]["routed"].dump());
  if (n["email"]["toUnknownUsers"].get<int64_t>() != 0)
    lines.push_back("mail e-mail to unknown users: " + n["email"]["toUnknownUsers"].dump());
  for (const Json& d : n["deadmail"]["by"])
    lines.push_back("dead " + d["what"].get<std::string>() + ": " + d["count"].dump());
  if (n["calls"]["answered"].get<int64_t>() != 0) lines.push_back("call answered: " + n["calls"]["answered"].dump());
  for (const Json& c : n["calls"]["failedLines"]) lines.push_back("call " + c.get<std::string>());
  if (n["calls"]["transferFailures"].get<int64_t>() != 0)
    lines.push_back("call transfer program failed: " + n["calls"]["transferFailures"].dump() + " attempts");
  for (const Json& s : n["stopped"])
    lines.push_back("stop " + s["at"].get<std::string>() + " " + s["why"].get<std::string>());
  return lines;
}

void PrintTable(const Output& out, const Json& report) {
  const Json& nights = report["nights"];
  if (nights.empty()) {
    out.Line("No runs in the log" + std::string(report.contains("since") ? " since " + report["since"].get<std::string>() : "") + ".");
    return;
  }
  // The headings are row 0, so that they count towards the widths; night i is therefore at rows[i
  // + 1] below.
  std::vector<std::vector<std::string>> rows{kColumns};
  for (const Json& n : nights) rows.push_back(Row(n));
  std::vector<size_t> widths(kColumns.size(), 0);
  for (const auto& r : rows)
    for (size_t i = 0; i < r.size(); ++i) widths[i] = std::max(widths[i], r[i].size());
  auto line = [&](const std::vector<std::string>& r) {
    std::string text;
    // The night is left-aligned and the figures right-aligned, two spaces apart.
    for (size_t i = 0; i < r.size(); ++i) text += (i ? "  " : "") + Pad(r[i], widths[i], i != 0);
    return text;
  };
  out.Line(line(rows[0]));
  for (size_t i = 0; i < nights.size(); ++i) {
    out.Line(line(rows[i + 1]));
    for (const std::string& d : Details(nights[i])) out.Line("    " + d);
  }
  if (report["linesBeforeFirstRun"].get<int64_t>() != 0)
    out.Line(report["linesBeforeFirstRun"].dump() + " lines before the first run's header were not counted");
}

// Serves both element text and attributes in double quotes; a single quote is left as it is. Going
// character by character keeps the ampersands it adds from being escaped again.
std::string Escape(std::string_view s) {
  std::string e;
  for (char c : s) {
    switch (c) {
      case '&': e += "&amp;"; break;
      case '<': e += "&lt;"; break;
      case '>': e += "&gt;"; break;
      case '"': e += "&quot;"; break;
      default: e += c;
    }
  }
  return e;
}

// Two bars a night, mail in and out, scaled to the busiest night.
std::string Chart(const Json& nights) {
  // A night takes 28 units across: two bars of 10 with 1 between them, which leaves 7 before the
  // next night.
  constexpr int kHeight = 120, kBar = 10, kStep = 28, kLeft = 30, kBottom = 40;
  // Starting at 1 keeps the division below from dividing by zero when no night has mail.
  int64_t most = 1;
  for (const Json& n : nights)
    most = std::max({most, n["in"]["local"].get<int64_t>(), n["out"]["sent"].get<int64_t>()});
  // Three nights give 30 + 84 + 10 = 124. An empty list is drawn as wide as one night.
  const int width = kLeft + kStep * static_cast<int>(std::max<size_t>(nights.size(), 1)) + 10;
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(width) + "\" height=\"" +
                    std::to_string(kHeight + kBottom + 10) + "\" role=\"img\" aria-label=\"mail per night\">\n";
  svg += "<text x=\"2\" y=\"12\" font-size=\"10\">" + std::to_string(most) + "</text>\n";
  svg += "<line x1=\"" + std::to_string(kLeft - 2) + "\" y1=\"" + std::to_string(kHeight + 5) + "\" x2=\"" +
         std::to_string(width) + "\" y2=\"" + std::to_string(kHeight + 5) + "\" stroke=\"#888\"/>\n";
  int x = kLeft;
  for (const Json& n : nights) {
    for (int k = 0; k < 2; ++k) {
      const int64_t v = k == 0 ? n["in"]["local"].get<int64_t>() : n["out"]["sent"].get<int64_t>();
      // With a busiest count of 80, 60 gives 60 * 120 / 80 = 90. The division rounds down, so 1
      // beside 200 has no height. Bars stand on the line at kHeight + 5, hence the y below.
      const int h = static_cast<int>(v * kHeight / most);
      svg += "<rect x=\"" + std::to_string(x + k * (kBar + 1)) + "\" y=\"" + std::to_string(kHeight + 5 - h) +
             "\" width=\"" + std::to_string(kBar) + "\" height=\"" + std::to_string(h) + "\" fill=\"" +
             (k == 0 ? "#3a7bd5" : "#e07b39") + "\"><title>" + Escape(n["night"].get<std::string>()) +
             (k == 0 ? " in " : " out ") + std::to_string(v) + "</title></rect>\n";
    }
    // The label leaves out the year: 2024-03-05 is shown as 03-05.
    svg += "<text x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(kHeight + 18) +
           "\" font-size=\"9\" transform=\"rotate(45 " + std::to_string(x) + " " + std::to_string(kHeight + 18) +
           ")\">" + Escape(n["night"].get<std::string>().substr(5)) + "</text>\n";
    x += kStep;
  }
  return svg + "</svg>\n";
}

std::string Html(const Json& report) {
  std::string h =
      "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>KELP nights</title>\n"
      "<style>body{font-family:sans-serif}table{border-collapse:collapse}td,th{border:1px solid #ccc;"
      "padding:2px 6px}td.n{text-align:right}td.d{font-size:smaller;color:#444}"
      ".in{color:#3a7bd5}.out{color:#e07b39}</style>\n</head><body>\n<h1>KELP nights</h1>\n";
  h += "<p>Mail per night: <span class=\"in\">&#9632; in</span> <span class=\"out\">&#9632; out</span></p>\n";
  h += Chart(report["nights"]);
  h += "<table>\n<tr>";
  for (const std::string& c : kColumns) h += "<th>" + Escape(c) + "</th>";
  h += "</tr>\n";
  for (const Json& n : report["nights"]) {
    h += "<tr>";
    const std::vector<std::string> row = Row(n);
    for (size_t i = 0; i < row.size(); ++i) h += std::string(i ? "<td class=\"n\">" : "<td>") + Escape(row[i]) + "</td>";
    h += "</tr>\n";
    const std::vector<std::string> details = Details(n);
    if (!details.empty()) {
      // An empty cell under the night, then one cell across the remaining columns; the span
      // follows kColumns if a column is added.
      h += "<tr><td></td><td class=\"d\" colspan=\"" + std::to_string(kColumns.size() - 1) + "\">";
      for (size_t i = 0; i < details.size(); ++i) h += (i ? "<br>" : "") + Escape(details[i]);
      h += "</td></tr>\n";
    }
  }
  return h + "</table>\n</body></html>\n";
}

// A whole new file: written under a temporary name, then renamed in, so a
// stop never leaves half a report under the name.
void WriteWhole(Dos& dos, const std::string& path, const std::string& bytes) {
  const std::string temp = path + ".tmp";
  {
    DosFile f(dos, temp, OpenMode::kReadWrite);
    // A temporary file left by an earlier stop may be longer than this report; without the cut its
    // end would remain behind the new bytes.
    f.Truncate(0);
    f.WriteAt(1, bytes);
    // The file is closed before the rename, so the final name is given only once the writing is
    // over.
    f.Close();
  }
  dos.Rename(temp, path);
}

}  // namespace

// A bad date ends the run before the log is read, and a missing log ends it before the area table
// is loaded. A table that does not load is merely noted in the report.
int Report(const Output& out, const ReportOptions& o) {
  Dos& dos = out.dos;
  std::optional<Day> since;
  if (!o.since.empty()) {
    since = ParseDay(o.since);
    if (!since) return out.Error("--since " + o.since + " is no date YYYY-MM-DD", kToolUsage);
  }
  const std::optional<std::string> bytes = ReadIfThere(dos, o.log);
  if (!bytes) return out.Error("no " + o.log + " (" + dos.HostPathOf(o.log) + ")", kToolFailed);
  std::string namesWhy;
  const AreaNames names = LoadAreaNames(dos, o.tarnDir, o.link, namesWhy);
  const LogFacts facts = ReadLog(*bytes, since);

  Json report;
  report["log"] = PathFacts(dos, o.log);
  if (since) report["since"] = o.since;
  if (!namesWhy.empty()) report["areaTable"] = "not loaded: " + namesWhy;
  // Set even when no night follows, so that the report holds an empty list there and not a missing
  // key.
  report["nights"] = Json::array();
  for (const Night& n : facts.nights) report["nights"].push_back(NightJson(n, names));
  report["linesBeforeFirstRun"] = facts.linesBeforeFirstRun;

  // Written ahead of the other output, so "Wrote" is printed only after WriteWhole has returned.
  // With JSON output the page is still made, but no such line is printed.
  if (!o.html.empty()) WriteWhole(dos, o.html, Html(report));
  if (out.json) {
    out.Document(report);
  } else {
    if (!namesWhy.empty()) out.Line("Areas are not named: the area table is " + report["areaTable"].get<std::string>());
    PrintTable(out, report);
    if (!o.html.empty()) out.Line("Wrote " + o.html);
  }
  return kToolOk;
}

}  // namespace kelp::tool
