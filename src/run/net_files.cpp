// NetFileToRead, and the spellings it chooses among.
#include "run/net_files.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "formats/numbers.h"
#include "platform/dos_path.h"
#include "run/net_clock.h"
#include "run/run_log.h"

namespace kelp {
namespace {

// A file's time in hundredths of a second since 1970, UTC: two spellings
// compare alike whatever zone or season each was read in.
int64_t HundredthsOf(LocalTime t) {
  // The hundredths are set aside because NetClockAt rounds to whole seconds: 10.75 s left whole
  // would become 11 and then gain 75 again, giving 1175 instead of 1075.
  const int hundredths = t.hundredths;
  t.hundredths = 0;
  // Widened before the multiplication, since present-day seconds times 100 do not fit in 32 bits.
  return int64_t{NetClockAt(t, -static_cast<int64_t>(t.utcOffsetSeconds))} * 100 + hundredths;
}

}  // namespace

std::string SpellingsLine(const Run& run, std::string_view name, const Spellings& s) {
  const std::string count = s.names.size() == 2 ? "Two" : PlainDecimal(static_cast<int32_t>(s.names.size()));
  const char* why = !s.newer ? "none is newer" : s.names.size() == 2 ? "the newer" : "the newest";
  return count + " spellings of " + std::string(name) + " in " + run.host.netDir + ": read " + s.chosen + ", " + why;
}

std::string CallDateName(int32_t node) { return "V" + PlainDecimal(node) + ".LST"; }

std::string SendFileName(char kind, int32_t node) { return kind + PlainDecimal(node) + ".NET"; }

std::string WrittenSendFileName(int32_t node) { return "s" + PlainDecimal(node) + ".net"; }

std::string BinkpFileName(BinkpFile file, int32_t node) {
  const char* ext = "";
  switch (file) {
    case BinkpFile::kClaim: ext = ".SND"; break;
    case BinkpFile::kAdd: ext = ".ADD"; break;
    case BinkpFile::kJoinCheckpoint: ext = ".CHK"; break;
    case BinkpFile::kLock: ext = ".LCK"; break;
  }
  return "KB" + PlainDecimal(node) + ext;
}

// Takes the digits between the two-character prefix and the first dot, then rebuilds each claim
// name from the number and compares. That comparison checks prefix and extension and turns away
// leading zeros: KB12.SND gives 12, but KB012.SND is rebuilt as KB12.SND and gives nothing. A lock
// file's name gives nothing either, as kLock is not among the kinds tried.
std::optional<int32_t> BinkpClaimNodeOf(std::string_view name) {
  const size_t dot = name.find('.');
  if (dot == std::string_view::npos || dot < 3) return std::nullopt;
  const std::string digits(name.substr(2, dot - 2));
  // At most five characters, all digits, so std::stoi below can neither throw nor overflow.
  if (digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  const int32_t node = std::stoi(digits);
  if (node < 1 || node > 65535) return std::nullopt;
  for (BinkpFile file : {BinkpFile::kClaim, BinkpFile::kAdd, BinkpFile::kJoinCheckpoint})
    if (EqualsIgnoreAsciiCase(name, BinkpFileName(file, node))) return node;
  return std::nullopt;
}

std::string BinkpInboundName(int k) { return "KBIN" + PlainDecimal(k) + ".TMP"; }

bool IsBinkpInboundName(std::string_view name) {
  const std::string n = LowerAscii(name);
  // More than 8 characters means at least one between "kbin" and ".tmp"; KBIN.TMP alone does not
  // match.
  return n.rfind("kbin", 0) == 0 && n.size() > 8 && n.substr(n.size() - 4) == ".tmp";
}

std::string BinkpReceivedName(int k) { return "PKB" + PlainDecimal(k) + ".NET"; }

std::string SubscriberListFileName(std::string_view x) { return "N" + std::string(x) + ".NET"; }

std::string HostListFileName(std::string_view x) { return "NN" + std::string(x) + ".NET"; }

std::string SubAnswerName(bool granted, std::string_view tag) {
  return (granted ? "SA" : "SR") + std::string(tag) + ".NET";
}

namespace {

// Pads with zeros on the left up to `width`; a longer number is kept whole, so 1000 at width 3
// stays 1000.
void AppendDigits(std::string& out, int64_t v, size_t width) {
  const std::string digits = PlainDecimal(v);
  out.append(digits.size() < width ? width - digits.size() : 0, '0');
  out += digits;
}

}  // namespace

// 5 March 2024, 07:08:09 with number 4 gives 20240305-070809-004.NET. The fixed widths, largest
// unit first, make byte order the order of time. IsKeptLocalNetName must accept the same shape.
std::string KeptLocalNetName(const LocalTime& utc, int number) {
  std::string name;
  AppendDigits(name, utc.year, 4);
  AppendDigits(name, utc.month, 2);
  AppendDigits(name, utc.day, 2);
  name += '-';
  AppendDigits(name, utc.hour, 2);
  AppendDigits(name, utc.minute, 2);
  AppendDigits(name, utc.second, 2);
  name += '-';
  AppendDigits(name, number, 3);
  return name + ".NET";
}

// In the shape a 'd' stands for one digit and every other character for itself in either case.
// Only the form is tested, not whether the date exists.
bool IsKeptLocalNetName(std::string_view name) {
  constexpr std::string_view kShape = "dddddddd-dddddd-ddd.net";
  if (name.size() != kShape.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (kShape[i] == 'd' ? (c < '0' || c > '9') : LowerAscii(std::string(1, c))[0] != kShape[i]) return false;
  }
  return true;
}

std::string NetFile(const Run& run, std::string_view name) { return run.host.netDir + std::string(name); }

// Sorts indexes so that names differing only in case become neighbours, then collects each run of
// two or more under its lower-case form. From A.NET, B.NET and a.net comes one entry, "a.net",
// holding A.NET and a.net; B.NET is left out, which tells Choose there is nothing to decide.
SpelledApart SeveralSpellings(const std::vector<std::string>& names) {
  // The names by their lower-case forms, compared in place: a directory of
  // tens of thousands of names is not copied to be sorted.
  const auto lowerLess = [&names](uint32_t a, uint32_t b) {
    const std::string& x = names[a];
    const std::string& y = names[b];
    const size_t n = std::min(x.size(), y.size());
    const auto lower = [](char c) {
      // Unsigned, so that bytes above 127 sort after ASCII whether or not char is signed.
      const auto u = static_cast<unsigned char>(c);
      return u >= 'A' && u <= 'Z' ? static_cast<unsigned char>(u + ('a' - 'A')) : u;
    };
    for (size_t i = 0; i < n; ++i)
      if (lower(x[i]) != lower(y[i])) return lower(x[i]) < lower(y[i]);
    return x.size() < y.size();
  };
  std::vector<uint32_t> order(names.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint32_t>(i);
  // Stable: each name's spellings stay in the byte order of the listing.
  std::stable_sort(order.begin(), order.end(), lowerLess);
  SpelledApart out;
  for (size_t i = 0; i < order.size();) {
    size_t end = i + 1;
    while (end < order.size() && EqualsIgnoreAsciiCase(names[order[end]], names[order[i]])) ++end;
    if (end - i > 1) {
      std::vector<std::string>& all = out[LowerAscii(names[order[i]])];
      for (size_t k = i; k < end; ++k) all.push_back(names[order[k]]);
    }
    i = end;
  }
  return out;
}

// Asks the time of each spelling and chooses the latest; those without a time are dropped from
// `names`. If none has one, `chosen` stays empty and the caller must fall back.
Spellings SpellingsOf(Dos& dos, const std::string& dir, const std::vector<std::string>& spellings,
                      std::string_view name) {
  Spellings s;
  std::optional<int64_t> best;
  bool tie = false;
  for (const std::string& spelling : spellings) {
    std::optional<LocalTime> t;
    try {
      t = dos.FileTime(dir + spelling);
    } catch (const DosError&) {
    }
    if (!t) continue;
    s.names.push_back(spelling);
    const int64_t at = HundredthsOf(*t);
    // Spellings come in byte order: a later one of the same time takes the
    // place only as the exact spelling.
    if (!best || at > *best) {
      best = at;
      s.chosen = spelling;
      // A later time overrides a tie among older files: times 5, 5, 9 end with `newer` true, while
      // 5, 9, 9 end with it false.
      tie = false;
    } else if (at == *best) {
      tie = true;
      if (spelling == name) s.chosen = spelling;
    }
  }
  s.newer = best && !tie && s.names.size() > 1;
  return s;
}

namespace {

// Finds the path for a name in two cached steps: the directory is listed once for names spelled
// more than one way, then the choice for each such name is kept. Both hold until ForgetNetFiles,
// so files changed meanwhile do not alter a choice already made.
NetFileChoices::Choice Choose(Run& run, std::string_view name) {
  NetFileChoices& c = run.netFiles;
  if (!c.spelledApart) {
    // Filled before the listing, so a directory that cannot be listed leaves an empty table and is
    // not tried again on every lookup.
    c.spelledApart.emplace();
    try {
      if (std::optional<std::vector<std::string>> names = run.dos.ListNames(run.host.netDir))
        c.spelledApart = SeveralSpellings(*names);
    } catch (const DosError&) {
      // Unlistable: each name is looked up as it stands, as before.
    }
  }
  // One spelling or none: nothing to choose, no time asked, nothing kept.
  const auto apart = c.spelledApart->find(LowerAscii(name));
  if (apart == c.spelledApart->end()) return {NetFile(run, name)};
  // Keyed by the name exactly as asked, not in lower case: on equal times the asked spelling wins,
  // so A.NET and a.net can lead to different files.
  const std::string key(name);
  if (auto it = c.byName.find(key); it != c.byName.end()) return it->second;
  const Spellings s = SpellingsOf(run.dos, run.host.netDir, apart->second, name);
  NetFileChoices::Choice choice{NetFile(run, s.chosen.empty() ? key : s.chosen)};
  choice.several = s.names.size() > 1;  // else one file beside a directory of the name
  // The insert comes last, so a name is marked as logged only when its line is about to be
  // written.
  if (choice.several && run.writesFiles && c.logged.insert(LowerAscii(name)).second)
    RunLog(run, SpellingsLine(run, name, s));
  return c.byName.emplace(key, std::move(choice)).first->second;
}

}  // namespace

std::string NetFileToRead(Run& run, std::string_view name) { return Choose(run, name).path; }

bool ReadAmongSpellings(Run& run, std::string_view name) { return Choose(run, name).several; }

// The next lookup lists the directory and compares times afresh. `logged` is kept, so a name
// already reported is not reported again.
void ForgetNetFiles(Run& run) {
  run.netFiles.spelledApart.reset();
  run.netFiles.byName.clear();
}

}  // namespace kelp
