// kelptool doctor: what would make the next run go wrong, or shows that a
// network program or a stopped run left work behind. One finding a line.
#include <algorithm>
#include <cctype>
#include <functional>
#include <set>
#include <unordered_map>

#include "formats/bytes.h"
#include "formats/config_records.h"
#include "formats/message_record.h"
#include "formats/node_list.h"
#include "formats/node_record.h"
#include "formats/numbers.h"
#include "formats/user_record.h"
#include "inbound/closing.h"
#include "inbound/import.h"
#include "network/route_table.h"
#include "network/routes.h"
#include "platform/dos_path.h"
#include "run/net_clock.h"
#include "run/net_files.h"
#include "run/network_busy.h"
#include "tool/tool.h"

#include "run/wwiv5.h"

namespace kelp::tool {
namespace {

// Runs a series of checks over one BBS configuration and its network directory and turns what they
// meet into findings, each with a level, a check name and a message. Doctor owns a single Findings
// object and passes it to the checks in turn, so the order of calls is the order of the report.
// The configuration is loaded first; the checks that need a loaded Run are skipped when that
// fails, while the raw text check and the clock check still run. Failures are remembered by cause,
// so an early check can silence later repeats of the same trouble. The exit status comes from the
// counts of warnings and failures.
enum class Level { kOk, kWarn, kFail };

// The directory part of a DOS path, in upper case, with backslashes.
std::string DirectoryOf(std::string_view path) {
  // With no separator find_last_of gives npos, and npos + 1 wraps to 0, so a bare file name has an
  // empty directory. The separator itself stays: "c:\bbs/net/local.net" becomes "C:\BBS\NET\".
  std::string dir(path.substr(0, path.find_last_of("\\/:") + 1));
  for (char& c : dir) c = c == '/' ? '\\' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return dir;
}

// What a failure is about: the directory for "Path not found" (every file
// of a directory that is not there fails alike), else the operation and
// the file.
std::string CauseOf(const DosError& e) {
  if (e.code() == DosCode::kPathNotFound) return "path " + DirectoryOf(e.dosPath());
  std::string path = e.dosPath();
  // Upper case makes two spellings of one DOS name share a cause.
  for (char& c : path) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return std::string(DosMessage(e.code())) + " " + std::string(VerbText(e.verb())) + " " + path;
}

// The report as it grows. Checks append through Add or Failure, which keep the list and the two
// counters in step; pushing to the list directly would leave the exit status wrong.
struct Findings {
  Json list = Json::array();
  // OK findings are in the list but in neither counter. A failure dropped by Failure as a repeat
  // is not counted either, so the totals match the lines shown.
  int warn = 0, fail = 0;
  std::set<std::string> causes;  // of the failures reported
  void Add(Level level, const std::string& check, const std::string& message, const std::string& path = {}) {
    Json j;
    j["level"] = level == Level::kOk ? "OK" : level == Level::kWarn ? "WARN" : "FAIL";
    j["check"] = check;
    // Names come from the directories in any bytes: a finding stays one
    // line, its control bytes shown as \xNN (the path keeps them).
    j["message"] = VisibleText(message);
    // The key is left out when there is no path, so a reader of the JSON must treat it as
    // optional.
    if (!path.empty()) j["path"] = path;
    list.push_back(j);
    if (level == Level::kWarn) ++warn;
    if (level == Level::kFail) ++fail;
  }
  // A failed operation, reported once for its cause: a configuration that
  // does not load, or a directory that is not there, would otherwise fail
  // every check that reads it.
  void Failure(Dos& dos, const std::string& check, const DosError& e, const std::string& before = {}) {
    // insert().second is true only the first time a cause is seen. Later checks lose their finding
    // and also their `before` text, so the check that can explain a cause best has to run first.
    if (causes.insert(CauseOf(e)).second) Add(Level::kFail, check, before + DescribeError(dos, e));
  }
};

// A LOCAL.NET must be older than this, 86400 seconds, before it counts as left behind.
constexpr int64_t kDaySeconds = 24 * 60 * 60;
// 16 times 2^20 is 16777216 bytes. The 64-bit type matches the file sizes it is compared with.
constexpr int64_t kLogWarnBytes = int64_t{16} << 20;

// What is wrong with a text field that names a directory or file; empty
// when nothing is. `name` fields may hold no separator either.
std::string BadCharacters(const std::string& field, bool name) {
  // Stops at the first offending byte and gives its position counted from 1: "C:\DA*A" yields "'*'
  // at 6". Bytes of 0x80 and up pass, as the cast to unsigned char keeps them from looking like
  // control bytes.
  for (size_t i = 0; i < field.size(); ++i) {
    const auto c = static_cast<unsigned char>(field[i]);
    if (c == 0) return "a NUL byte at " + std::to_string(i + 1);
    if (c < 0x20) return "control byte " + VisibleText(field.substr(i, 1)) + " at " + std::to_string(i + 1);
    // A colon is allowed only as the second character of a path, where it follows the drive
    // letter. A `name` field takes no colon at all, and no dot or space either, because an
    // extension is added to it later.
    if (std::string_view("<>|\"?*").find(static_cast<char>(c)) != std::string_view::npos ||
        (c == ':' && (name || i != 1)) || (name && (c == '\\' || c == '/' || c == '.' || c == ' ')))
      return std::string("'") + static_cast<char>(c) + "' at " + std::to_string(i + 1);
  }
  // Empty means the field is good, also for an empty field: this test does not judge whether a
  // value is needed.
  return "";
}

// Reads the three files itself and decodes their raw records instead of using a loaded Run, so it
// can point at the bad field even when that field is the reason the configuration did not load.
void CheckConfigText(Dos& dos, const std::string& home, Findings& f) {
  // Counts bad text fields only. A partial record at the end of a file is a warning of its own and
  // does not hold back the OK line about the fields.
  int bad = 0;
  // One field through BadCharacters. The value is shown with its control bytes made visible, and
  // `name` picks the stricter rule for a bare file name.
  const auto check = [&](const std::string& file, const std::string& what, const std::string& value, bool name) {
    const std::string why = BadCharacters(value, name);
    if (why.empty()) return;
    ++bad;
    f.Add(Level::kFail, "config", file + " " + what + " \"" + VisibleText(value) + "\" holds " + why +
                                      ", which no DOS name can have",
          home + "\\" + file);
  };
  // The size test comes before the decoding, which reads a whole record from the pointer. A
  // shorter file is passed over here.
  if (std::optional<std::string> b = ReadIfThere(dos, home + "\\SYSPATHS.CFG"); b && b->size() >= kSysPathsRecordSize) {
    const SysPathsRecord r = DecodeSysPaths(reinterpret_cast<const uint8_t*>(b->data()));
    check("SYSPATHS.CFG", "data directory", r.dataDir, false);
    check("SYSPATHS.CFG", "message directory", r.msgDir, false);
  }
  if (std::optional<std::string> b = ReadIfThere(dos, home + "\\DATABASE.CFG")) {
    // The bound is on the end of the record, so a partial one at the end is never decoded.
    for (size_t at = 0; at + kDatabaseRecordSize <= b->size(); at += kDatabaseRecordSize) {
      const DatabaseRecord r = DecodeDatabase(reinterpret_cast<const uint8_t*>(b->data() + at));
      // The first record is checked even with both subtypes 0; any later record like that is
      // skipped, because its file name is not used for a network area.
      if (r.netSubtype == 0 && r.linkSubtype == 0 && at != 0) continue;  // no area of either network
      check("DATABASE.CFG", "record " + std::to_string(at / kDatabaseRecordSize + 1) + " file name", r.fileName, true);
    }
    // A file of two whole records and 5 bytes has a rest of 5 and is reported. One shorter than a
    // single record gets no finding here.
    if (const size_t rest = b->size() % kDatabaseRecordSize; rest != 0 && b->size() >= kDatabaseRecordSize)
      f.Add(Level::kWarn, "config",
            "DATABASE.CFG ends in " + std::to_string(rest) + " bytes that are no whole record of " +
                std::to_string(kDatabaseRecordSize) + ": kelp reads its " +
                std::to_string(b->size() / kDatabaseRecordSize) + " records and ignores those " +
                std::to_string(rest) + " bytes",
            home + "\\DATABASE.CFG");
  }
  // Only the first record counts, so the two directories are taken from the start of the file
  // whatever its length.
  if (std::optional<std::string> b = ReadIfThere(dos, home + "\\NETHOST.CFG"); b && b->size() >= kNetHostRecordSize) {
    const NetHostRecord r = DecodeNetHost(reinterpret_cast<const uint8_t*>(b->data()));
    check("NETHOST.CFG", "WWIVnet directory", r.netDir, false);
    check("NETHOST.CFG", "WWIVLink directory", r.linkDir, false);
    // Tests for a partial record, not for extra ones: a file of exactly two records has a rest of
    // 0 and gives no warning.
    if (const size_t rest = b->size() % kNetHostRecordSize; rest != 0)
      f.Add(Level::kWarn, "config",
            "NETHOST.CFG ends in " + std::to_string(rest) + " bytes that are no whole record of " +
                std::to_string(kNetHostRecordSize) + ": kelp reads its first record and ignores the " +
                std::to_string(b->size() - kNetHostRecordSize) + " bytes after it",
            home + "\\NETHOST.CFG");
  }
  if (bad == 0) f.Add(Level::kOk, "config", "no text field holds a NUL or a character a DOS name cannot have");
}

// The directories of the configuration, once: every file in one that is
// not there would fail alike.
void CheckDirectories(Run& run, Findings& f) {
  // The network directory depends on which of the two networks this run is for; the data directory
  // is shared by both.
  const std::pair<std::string, std::string> dirs[] = {
      {run.host.netDir, std::string("NETHOST.CFG's ") + (run.IsLink() ? "WWIVLink" : "WWIVnet") + " directory"},
      {run.host.dataDir, "SYSPATHS.CFG's data directory"}};
  for (const auto& [dir, what] : dirs) {
    try {
      // ListNames gives no list for a directory that is not there. An empty directory gives an
      // empty list, which is still a value and passes.
      if (run.dos.ListNames(dir)) continue;
      // This error is never thrown. It is built to get the cause key that a real "Path not found"
      // in this directory would have, so that later checks stay silent about it. If both settings
      // name the same directory, the second is silent too.
      DosError missing(DosCode::kPathNotFound, "directory", dir, DosVerb::kOpen);
      if (f.causes.insert(CauseOf(missing)).second)
        f.Add(Level::kFail, "config", what + " " + VisibleText(dir) + " is not there (" + run.dos.HostPathOf(dir) + ")",
              dir);
    } catch (const DosError& e) {
      // Caught inside the loop, so trouble with the first directory does not keep the second from
      // being looked at.
      f.Failure(run.dos, "config", e, what + " " + VisibleText(dir) + " cannot be used: ");
    }
  }
}

// Two questions in one pass over the table: whether each area has both its files, and whether a
// later area repeats the subtype of an earlier one.
void CheckBases(Run& run, Findings& f) {
  int missing = 0;
  // The lowest area number for each subtype, since that is the one that gets the posts.
  std::map<int32_t, int> firstOfSubtype;
  for (int a = 1; a <= run.AreaCount(); ++a) {
    const AreaEntry e = run.areas.Entry(static_cast<size_t>(a));
    for (const char* ext : {".dat", ".bin"}) {
      const std::string path = e.basePath + ext;
      // Tests whether there is a size, not what it is: an empty base file is present and gives no
      // warning.
      if (run.dos.FileSize(path)) continue;
      ++missing;
      f.Add(Level::kWarn, "bases",
            "area " + std::to_string(a) + " (subtype " + std::to_string(e.subtype) + "): " + VisibleText(path) +
                " is missing (" + run.dos.HostPathOf(path) + "); the next U creates a new empty one there",
            path);
    }
    // Area 1 takes no part in the subtype comparison, though its files were checked above. The
    // list-file names also start at area 2.
    if (a == 1) continue;
    // emplace leaves an existing entry alone. If areas 2, 5 and 7 share a subtype, 5 and 7 are
    // each reported against 2, not 7 against 5.
    auto [it, fresh] = firstOfSubtype.emplace(e.subtype, a);
    if (!fresh)
      f.Add(Level::kWarn, "areas",
            "areas " + std::to_string(it->second) + " and " + std::to_string(a) + " both have subtype " +
                std::to_string(e.subtype) + ": area " + std::to_string(a) + " (" + VisibleText(e.basePath) +
                ") never gets a post");
  }
  if (missing == 0) f.Add(Level::kOk, "bases", "every area's .dat and .bin are there");
  // No counter is kept for shared subtypes, so the findings are searched instead. This works as
  // long as no other check reports under the name "areas".
  if (std::none_of(f.list.begin(), f.list.end(), [](const Json& j) { return j["check"] == "areas"; }))
    f.Add(Level::kOk, "areas", "no two areas share a subtype");
}

// The node numbers of BBSDATA.NET; nullopt when it is missing.
std::optional<std::set<int16_t>> KnownNodes(Run& run) {
  std::optional<std::string> b = ReadIfThere(run.dos, NetFileToRead(run, kBbsDataNet));
  if (!b) return std::nullopt;
  std::set<int16_t> nodes;
  // Nodes are held as signed 16-bit numbers, the type NodeOfNumber returns for a list line. Node
  // 40000 is -25536 on both sides, so the look-up in CheckListFiles matches.
  for (const NodeRecord& rec : DecodeNodeRecords(*b)) nodes.insert(static_cast<int16_t>(rec.node));
  return nodes;
}

// A list file of the directory, named as kelp names them: "N<x>.NET" or
// "NN<x>.NET", any case, with x an area's subtype or, with today's WWIV
// types, its tag. `area` is the area whose list it is, 0 for none.
struct ListName {
  int area = 0;
  std::string stem;  // the x of a list of no area
};

// The areas by the lower-case names of their list files, the first area of
// a name kept: one look-up a file of the directory, not a pass over the table.
std::unordered_map<std::string, int> AreasByListName(const Run& run) {
  std::unordered_map<std::string, int> byName;
  // Two names go in for each area, its subscriber list and its host list. Keys are in lower case,
  // and a look-up must fold its name the same way.
  for (int a = 2; a <= run.AreaCount(); ++a)
    for (const std::string& list : {SubscriberListName(run, a), HostListName(run, a)})
      byName.emplace(LowerAscii(list), a);
  return byName;
}

// Decides whether a directory entry is a list file at all. nullopt means it is not; area 0 means
// it is named like one but belongs to no area of the table.
std::optional<ListName> ListNameOf(const Run& run, const std::unordered_map<std::string, int>& areas,
                                   const std::string& name) {
  const std::string n = LowerAscii(name);
  // The table is asked first, so the guess from the shape of the name is made only for files that
  // no area claims.
  if (const auto it = areas.find(n); it != areas.end()) return ListName{it->second, {}};
  // Six characters is the shortest such name, "n1.net". The length test also makes the later use
  // of n[1] and of the last four characters valid.
  if (n.size() < 6 || n.substr(n.size() - 4) != ".net" || n[0] != 'n') return std::nullopt;
  // Cuts off the prefix and ".net". "NN12.NET" has 8 characters: the cut starts at 2 and takes 8 -
  // 4 - 2 = 2 of them, "12". "N12.NET" starts at 1 and gives "12" too. It is taken from `name`, so
  // the stem keeps its case.
  std::string stem = name.substr(n[1] == 'n' ? 2 : 1, n.size() - 4 - (n[1] == 'n' ? 2 : 1));
  // A number is one to nine digits and nothing else.
  const bool number = !stem.empty() && stem.size() <= 9 && stem.find_first_not_of("0123456789") == std::string::npos;
  const bool tag = run.wwiv5 && !stem.empty() && stem.size() <= 7;
  if (!number && !tag) return std::nullopt;
  return ListName{0, stem};
}

// Reads each list line by line in the order of the file and warns of lines that are ignored or
// name a node the network does not have. With BBSDATA.NET missing, the other tests still run and
// only the look-up of nodes is left out.
void CheckListFiles(Run& run, Findings& f) {
  std::optional<std::vector<std::string>> names = run.dos.ListNames(run.host.netDir);
  if (!names) return;  // the configuration's check says so
  const std::optional<std::set<int16_t>> known = KnownNodes(run);
  if (!known) f.Add(Level::kWarn, "nodes", "BBSDATA.NET is missing: no node of a list can be checked", NetFile(run, kBbsDataNet));
  int problems = 0, lists = 0;
  const NodeSpelling spelling = NodeSpellingOf(run);
  const std::unordered_map<std::string, int> areas = AreasByListName(run);
  for (const std::string& name : *names) {
    const std::optional<ListName> list = ListNameOf(run, areas, name);
    if (!list) continue;
    ++lists;
    const std::string path = NetFile(run, name);
    // Counts the problem as well as reporting it; the OK line at the end depends on that count.
    const auto warn = [&](const std::string& message) {
      ++problems;
      f.Add(Level::kWarn, "lists", name + ": " + message, path);
    };
    // Reported, but the file is read all the same, so its lines are checked like those of any
    // other list.
    if (list->area == 0)
      warn(std::string(run.wwiv5 ? "tag or subtype " : "subtype ") + VisibleText(list->stem) +
           " is no area of the table");
    std::optional<std::string> bytes = ReadIfThere(run.dos, path);
    if (!bytes) continue;
    const std::vector<std::string> lines = SplitTextLines(*bytes);
    std::vector<int16_t> unknown;
    for (size_t i = 0; i < lines.size(); ++i) {
      const std::string& line = lines[i];
      // A blank line is passed over and does not end the list. It still counts in the line
      // numbers, which follow the file.
      if (line.find_first_not_of(" \t") == std::string::npos) continue;
      // Rounding comes before the test for 0, so a line "0.4" ends the list just as "0" does, and
      // "2.5" stands for node 2.
      const double v = RoundHalfEven(ReadNumber(line));
      const std::string where = "line " + std::to_string(i + 1) + " \"" + VisibleText(line) + "\"";
      // A value of 0 is the end of the list. A plain "0" on the last line is normal and gives no
      // warning.
      if (v == 0) {
        const bool more = std::any_of(lines.begin() + static_cast<long>(i) + 1, lines.end(), [](const std::string& l) {
          return l.find_first_not_of(" \t") != std::string::npos;
        });
        // Tells a written zero from other text that comes out as 0: " 00" holds only blanks and
        // zeros, while "0.4" or a word holds something else. That case is reported even when no
        // line follows.
        if (line.find_first_not_of(" \t0") != std::string::npos)
          warn(where + " is no node number: the list ends there");
        else if (more)
          warn(where + " ends the list: the lines after it are never read");
        // Leaves this file's lines only. Unknown nodes collected so far are still reported below.
        break;
      }
      // No value means the number does not fit a node number in the spelling this run uses. That
      // costs one line, not the rest of the list.
      const std::optional<int16_t> node = NodeOfNumber(v, spelling);
      if (!node) {
        warn(where + (run.wwiv5 ? " is no node number of 1 to 65535" : " is no 16-bit node number") +
             ": it is left out");
        continue;
      }
      // Our own node is tested first, so it is never also reported as unknown.
      if (*node == run.host.netNode) warn(where + " is our own node " + NodeText(*node, spelling) + " (B leaves it out)");
      else if (known && !known->count(*node)) unknown.push_back(*node);
    }
    if (!unknown.empty()) {
      std::string nodes;
      // Twelve unknown nodes show as the full count 12, the first ten numbers and ", ...". A node
      // that stands twice in the list is counted twice.
      for (size_t i = 0; i < unknown.size() && i < 10; ++i) nodes += (i ? ", " : "") + NodeText(unknown[i], spelling);
      if (unknown.size() > 10) nodes += ", ...";
      warn(std::to_string(unknown.size()) + " nodes not in BBSDATA.NET: " + nodes);
    }
  }
  if (problems == 0) f.Add(Level::kOk, "lists", std::to_string(lists) + " list files, every line a node of the network");
}

void CheckPrograms(Run& run, Findings& f) {
  // The programs looked for when none is built in. A missing one is a warning and not a failure,
  // as only the runs that need it are stopped.
  std::vector<const char*> names = {"network1", "network2", "network3", "NETWORK", "NETWORK1"};
  if (run.builtinNetwork) {
    // NETWORK1 runs after a call: built in too. NETWORK still calls.
    names = {"NETWORK"};
    f.Add(Level::kOk, "programs", "network1, network2 and network3 are built in (KELP_NETWORK=builtin)");
  }
  for (const char* name : names) {
    std::optional<std::string> found = run.dos.FindProgram(name);
    if (found) f.Add(Level::kOk, "programs", std::string(name) + " is " + *found);
    else f.Add(Level::kWarn, "programs", std::string(name) + " not found on PATH: the runs that need it end with status 3");
  }
}

// The nodes of CALLOUT.NET (columns 2 to 6, as a call reads them), the
// first line of each, and whether that line has a password in its quotes.
std::map<uint16_t, bool> CalloutNodes(Run& run) {
  std::map<uint16_t, bool> nodes;
  for (const std::string& line : ReadTextLines(run.dos, NetFileToRead(run, kCallOutNet))) {
    // Characters 1 to 5 of the line, counted from 0. The length test is needed because substr
    // throws when it starts past the end, which an empty line would cause.
    const double v = ReadNumber(line.size() > 1 ? std::string_view(line).substr(1, 5) : std::string_view());
    // The range is tested before the cast to uint16_t; otherwise 65537 could turn up as node 1.
    if (v < 1 || v > 65535) continue;
    const size_t open = line.find('"');
    // The byte after the first quote must exist and must not be another quote. An empty pair ""
    // and a lone quote at the end of the line both count as no password.
    const bool password = open != std::string::npos && open + 1 < line.size() && line[open + 1] != '"';
    nodes.emplace(static_cast<uint16_t>(v), password);
  }
  return nodes;
}

// A node of the built-in network: the route table there and current, each
// node it calls reachable in it, with a password to call it with. The
// password itself is never shown.
void CheckBuiltinNode(Run& run, Findings& f) {
  if (!run.builtinNetwork) return;
  const std::string tablePath = NetFileToRead(run, kBbsDataNet);
  const std::optional<std::string> table = ReadIfThere(run.dos, tablePath);
  // Stays empty when there is no usable table. The loop over CALLOUT.NET takes that as a sign to
  // skip reachability and check passwords only.
  std::map<uint16_t, uint16_t> hops;
  // A table shorter than one record is treated like a missing one. It is only a warning while
  // bbslist.net is there, because the table can then be computed.
  if (!table || table->size() < kNodeRecordSize) {
    if (run.dos.FileSize(NetFileToRead(run, kBbsListNet)))
      f.Add(Level::kWarn, "routes", "no route table (BBSDATA.NET) yet: the next run that routes computes it");
    else
      f.Add(Level::kFail, "routes", "no route table (BBSDATA.NET) and no bbslist.net to compute it from: nothing is routed",
            tablePath);
  } else {
    hops = DecodeNextHops(*table);
    if (RouteTableStale(run))
      f.Add(Level::kWarn, "routes",
            "BBSDATA.NET is older than bbslist.net, connect.net or callout.net: the next run that routes "
            "computes it again", tablePath);
    else f.Add(Level::kOk, "routes", "BBSDATA.NET is current: " + std::to_string(hops.size()) + " nodes");
  }
  const std::map<uint16_t, bool> callout = CalloutNodes(run);
  // An empty map also covers a CALLOUT.NET whose lines give no number from 1 to 65535, not just an
  // empty file.
  if (callout.empty()) {
    f.Add(Level::kFail, "hub", "CALLOUT.NET names no node: there is no hub to call (kelptool join writes it)");
    return;
  }
  for (const auto& [node, password] : callout) {
    const std::string n = "@" + std::to_string(node);
    if (!hops.empty()) {
      const auto hop = hops.find(node);
      // Two different failures: the node is absent from the table, or it is listed with kNoRoute
      // as its next hop.
      if (hop == hops.end()) f.Add(Level::kFail, "hub", n + " of CALLOUT.NET is not in the route table");
      else if (hop->second == kNoRoute)
        f.Add(Level::kFail, "hub", n + " of CALLOUT.NET is unreachable in the route table: no mail is routed to it");
      else f.Add(Level::kOk, "hub", n + " of CALLOUT.NET is reachable, next hop @" + std::to_string(hop->second));
    }
    if (password) f.Add(Level::kOk, "hub", n + " has a password in CALLOUT.NET");
    else f.Add(Level::kWarn, "hub", n + " has no password in CALLOUT.NET: the call goes without one (\"-\")");
  }
}

// Looks for files that should be gone once the programs have done their work. Whether a checkpoint
// is normal or a leftover depends on the run lock, so the lock is asked once, before those files
// are looked at.
void CheckLeftovers(Run& run, Findings& f) {
  Dos& dos = run.dos;
  int left = 0;
  const auto warn = [&](const std::string& name, const std::string& message) {
    ++left;
    f.Add(Level::kWarn, "leftovers", name + " " + message, NetFile(run, name));
  };
  if (std::optional<LocalTime> t = dos.FileTime(NetFile(run, kLocalNet))) {
    // Both times go through the same conversion, so only their difference matters. A file dated in
    // the future gives a negative age and no warning.
    const int64_t age = UtcSecondsOf(dos.Now()) - UtcSecondsOf(*t);
    // Exactly one day is not yet too old. The hours are rounded down: 90000 seconds show as 25
    // hours.
    if (age > kDaySeconds)
      warn("LOCAL.NET", "is " + std::to_string(age / 3600) + " hours old: U has not taken it (is U run?)");
  }
  for (const char* name : {kP0Net, kP1Net, kLoNet}) {
    std::optional<int64_t> size = dos.FileSize(NetFile(run, name));
    // An empty packet file holds nothing to deliver, so only a size above 0 is reported.
    if (size && *size > 0)
      warn(name, "still holds " + std::to_string(*size) + " bytes of packets: the network program that takes it has not run or failed");
  }
  if (std::optional<int64_t> size = dos.FileSize(NetFile(run, kLocalBad)))
    warn("LOCAL.BAD", "holds " + std::to_string(*size) + " bytes of a damaged LOCAL.NET tail (see kelptool pkt show)");
  // A run's own files while it runs; left by a stopped run when no run
  // holds the lock.
  const std::string lock = run.host.dataDir + "kelp.lck";
  // Three answers: true, a run holds the lock; false, none does; no value, the host cannot tell. A
  // missing lock file counts as false without asking the host.
  const std::optional<bool> held = dos.FileSize(lock) ? dos.LockHeld(lock) : std::optional<bool>(false);
  // Files in use are OK findings, but they must still hold back the closing line that says nothing
  // is left.
  int inUse = 0;
  for (const char* name : {kLocalChk, kCountsJournal, kP0Chk, kClaimedLocalNet, kSetAsideLocalNet, kGiveBackCheckpoint}) {
    if (!dos.FileSize(NetFile(run, name))) continue;
    // A std::string makes the comparisons with == below compare text.
    const std::string n = name;
    if (held && *held) {
      ++inUse;
      f.Add(Level::kOk, "leftovers", n + " is there: the run that holds the lock is working with it", NetFile(run, name));
    } else if (held && n == kClaimedLocalNet) {
      // `held` has a value here and it is false, as the branch above took the true case. The word
      // stale is used only when it is known that no run holds the lock.
      warn(n, "is stale (no run holds the lock): a stopped U claimed LOCAL.NET under this name; the next U walks it "
              "before any newer LOCAL.NET");
    } else if (held && n == kSetAsideLocalNet) {
      warn(n, "is stale (no run holds the lock): a stopped U set aside the local.net that network1 left; the next "
              "run gives it back to LOCAL.NET");
    } else {
      // Takes the other checkpoints, and also the claimed and set-aside files when the host cannot
      // tell about the lock, so the message makes no claim about it.
      warn(n, "is there: a run was stopped; the next run resumes it");
    }
  }
  if (left == 0 && inUse == 0)
    f.Add(Level::kOk, "leftovers", "no packets, checkpoints or damaged tails left in the network directory");
}

// What U's walk of LOCAL.NET (and of a claimed one) meets: a damaged tail
// is kept in LOCAL.BAD.
void CheckLocalNet(Run& run, Findings& f) {
  Dos& dos = run.dos;
  int walked = 0;
  // Both names are walked, because a stopped U can leave a claimed file while a newer LOCAL.NET
  // has already arrived.
  for (const char* name : {kLocalNet, kClaimedLocalNet}) {
    const std::string path = NetFile(run, name);
    if (!dos.FileSize(path)) continue;
    ++walked;
    const PacketWalk end = WalkPacketFile(dos, path);
    if (end.damagedAt)
      f.Add(Level::kWarn, "local", DamageLine(name, end), path);
    else
      f.Add(Level::kOk, "local", std::string(name) + " walks clean: " + std::to_string(end.packets) + " packets in " +
                                     std::to_string(end.size) + " bytes");
  }
  if (walked == 0) f.Add(Level::kOk, "local", "no LOCAL.NET waiting");
}

// userfile.dat, from which U takes the names of e-mail's addressees.
void CheckUsers(Run& run, Findings& f) {
  const std::string path = run.host.dataDir + "USERFILE.DAT";
  const std::optional<int64_t> size = run.dos.FileSize(path);
  if (!size) {
    f.Add(Level::kWarn, "users",
          "USERFILE.DAT is missing (" + run.dos.HostPathOf(path) +
              "): the next U creates it empty, and e-mail to this node is then for unknown users",
          path);
    return;
  }
  constexpr int64_t kRecord = static_cast<int64_t>(kUserRecordSize);
  // Whole records are whole users. With three records and some bytes more, users is 3 and the tail
  // would be the start of user 4.
  const int64_t users = *size / kRecord, rest = *size % kRecord;
  if (rest == 0) {
    f.Add(Level::kOk, "users", "USERFILE.DAT holds " + std::to_string(users) + " users");
    return;
  }
  // The import takes a user's name when the file holds its 16 bytes.
  f.Add(Level::kWarn, "users",
        "USERFILE.DAT ends in " + std::to_string(rest) + " bytes that are no whole record of " +
            std::to_string(kUserRecordSize) + ", after " + std::to_string(users) + " users: " +
            (*size >= UserNameEnd(users + 1) ? "U takes user " + std::to_string(users + 1) + "'s name from them"
                        : std::string("U finds no user in them")),
        path);
}

// Local posts that B will never send, as base pending finds them.
void CheckHiddenPosts(Run& run, Findings& f) {
  // Loaded once, and the same positions serve all areas.
  const ScanPositions positions = LoadPositions(run);
  int found = 0;
  for (int a = 1; a <= run.AreaCount(); ++a) {
    // No value means this area has no such posts. Otherwise the result tells whether B has a
    // stored position or would start from the sent bits, which decides the reason given in the
    // message.
    const std::optional<HiddenPosts> h = HiddenPostsOf(run, a, positions);
    if (!h) continue;
    ++found;
    const std::string area = std::to_string(a);
    f.Add(Level::kWarn, "unsent",
          "area " + area + " (" + VisibleText(run.areas.BasePath(static_cast<size_t>(a))) + "): " +
              std::to_string(h->count) + " local posts before record " + std::to_string(h->bStartsAt) +
              " will never be sent: " +
              (h->positioned ? std::string("B's position in KELPSCAN.DAT is past them")
                             : "B has no position in this base yet and starts after record " +
                                   std::to_string(h->bStartsAt - 1) + ", the last with the " +
                                   (run.IsLink() ? "WWIVLink" : "WWIVnet") + " sent bit") +
              "; kelptool base resend " + area + " " + run.homeDir + (run.IsLink() ? " /LINK" : "") + " --from " +
              std::to_string(h->first) +
              " has the next B send them",
          run.areas.BasePath(static_cast<size_t>(a)) + ".dat");
  }
  if (found == 0) f.Add(Level::kOk, "unsent", "no local post lies before the record where B starts");
}

// Files of the network directory spelled more than one way, which kelp
// reads by the shared rule (the one changed last), and those the network
// programs read.
void CheckSpellings(Run& run, Findings& f) {
  const std::optional<std::vector<std::string>> names = run.dos.ListNames(run.host.netDir);
  if (!names) return;  // the configuration's check says so
  const std::unordered_map<std::string, int> areas = AreasByListName(run);
  int found = 0;
  for (const auto& [lower, spellings] : SeveralSpellings(*names)) {
    std::string upper = lower;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The name as kelp asks for it, which wins a tie of times.
    std::string asked = upper;
    bool kelpReads = upper == kBbsDataNet || upper == kBbsDataInd || upper == kCallOutNet ||
                     upper == kDisallowNet || upper == kAllowNet;
    // Any spelling of the group will do for the look-up, since ListNameOf folds the case.
    if (const std::optional<ListName> list = ListNameOf(run, areas, spellings.front())) {
      kelpReads = true;
      if (list->area != 0) {
        const int a = list->area;
        // An area has two list names, and the group can match either. The one that equals the
        // lower-case name is the one kelp asks for.
        asked = EqualsIgnoreAsciiCase(SubscriberListName(run, a), lower) ? SubscriberListName(run, a) : HostListName(run, a);
      }
    }
    const bool programsRead = upper == kConnectNet || upper == kBbsListNet;
    // Files that neither kelp nor the network programs read do no harm in two spellings.
    if (!kelpReads && !programsRead) continue;
    const Spellings s = SpellingsOf(run.dos, run.host.netDir, spellings, asked);
    // SpellingsOf settles which names count and which is chosen. With fewer than two left there is
    // no conflict to report.
    if (s.names.size() < 2) continue;
    ++found;
    f.Add(Level::kWarn, "spellings",
          SpellingsLine(run, asked, s) +
              (kelpReads ? " (kelp reads " + s.chosen + "); keep one spelling"
                         : " (for the network programs; kelp reads neither); keep one spelling"),
          NetFile(run, s.chosen));
  }
  if (found == 0) f.Add(Level::kOk, "spellings", "no network file kelp or the network programs read is spelled two ways");
}

// Opens files and asks of directories as kelp would, counting what it saw
// and what this user is denied.
class AccessCheck {
 public:
  AccessCheck(Run& run, Findings& f) : run_(run), dos_(run.dos), f_(f) {}

  // Runs `check`; a failure of the host there is a finding, not the end.
  void Guarded(const std::function<void()>& check) {
    try {
      check();
    } catch (const DosError& e) {
      ++denied_;
      f_.Failure(dos_, "access", e);
    }
  }

  void Read(const std::string& path) {
    Guarded([&] {
      // A missing file is neither counted nor reported: access is only a question for files that
      // exist.
      if (!dos_.FileSize(path)) return;
      ++files_;
      // A try of its own lets a failed open carry its own explanation. The error stops here, so
      // Guarded does not count it a second time.
      try {
        // Opened only to see whether it can be; the file closes at the end of this block.
        DosFile file(dos_, path, OpenMode::kReadExisting);
      } catch (const DosError& e) {
        ++denied_;
        f_.Failure(dos_, "access", e, "kelp reads it, and this user cannot: ");
      }
    });
  }

  void Write(const std::string& path) {
    Guarded([&] {
      // Three answers again: no value leaves the path uncounted, true counts it, false is a
      // denial. It asks the host and does not open the file.
      const std::optional<bool> ok = dos_.WriteAccess(path);
      if (!ok) return;
      ++files_;
      if (*ok) return;
      ++denied_;
      // Goes through Add and not Failure, so each file that may not be written gets a line of its
      // own.
      f_.Add(Level::kFail, "access",
             "kelp writes it, and this user may not: " + VisibleText(path) + " (" + dos_.HostPathOf(path) + ")", path);
    });
  }

  void Directory(const std::string& path, const std::string& what) {
    Guarded([&] {
      const std::optional<bool> ok = dos_.WriteAccess(path);
      if (!ok) return;  // the configuration's check says so
      ++dirs_;
      if (*ok) return;
      ++denied_;
      std::string host = dos_.HostPathOf(path);
      // Drops a trailing "/." to show the real directory: "/srv/bbs/." becomes "/srv/bbs". A host
      // path of just "/." is kept, as cutting it would leave nothing.
      if (path == ".") host.resize(host.size() > 2 && host.substr(host.size() - 2) == "/." ? host.size() - 2 : host.size());
      f_.Add(Level::kFail, "access",
             "kelp creates, renames and deletes files in the " + what + ", and this user may not: " +
                 (path == "." ? host : VisibleText(path) + " (" + host + ")"),
             path);
    });
  }

  // The subscriber and host lists of the network directory, and the files
  // of the days of calls.
  void ListedNetFiles() {
    const std::string& net = run_.host.netDir;
    Guarded([&] {
      const std::unordered_map<std::string, int> areas = AreasByListName(run_);
      // value_or returns a vector by value, which lives as long as the loop. A missing directory
      // gives an empty one and nothing is probed.
      for (const std::string& name : dos_.ListNames(net).value_or(std::vector<std::string>{})) {
        const std::string upper = [&] {
          std::string u = name;
          for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
          return u;
        }();
        // "V", at least one digit, then ".LST". In "V1201.LST", 9 characters long, the first
        // non-digit after the V is at 5 = 9 - 4, just where the extension starts. "V.LST" is too
        // short.
        const bool callDate = upper.size() > 5 && upper[0] == 'V' && upper.substr(upper.size() - 4) == ".LST" &&
                              upper.find_first_not_of("0123456789", 1) == upper.size() - 4;
        if (callDate) Write(NetFile(run_, name));  // D and Z note the day of each call there
        else if (ListNameOf(run_, areas, name)) Read(NetFile(run_, name));
      }
    });
  }

  void Bases() {
    for (int a = 1; a <= run_.AreaCount(); ++a) {
      const std::string& base = run_.areas.BasePath(static_cast<size_t>(a));
      for (const char* ext : {".dat", ".bin"}) {
        Write(base + ext);
        // A missing base is created by the next U.
        Guarded([&] {
          // Only a missing file needs its directory to be writable. An area with both files
          // missing asks about the same directory twice, and so does a second area beside it; each
          // time adds to the count of directories.
          if (!dos_.FileSize(base + ext)) Directory(DirectoryOf(base), "directory of " + VisibleText(base));
        });
      }
    }
  }

  void Summary() {
    // Silent after a denial, because the findings above already tell it.
    if (denied_ == 0)
      f_.Add(Level::kOk, "access",
             std::to_string(files_) + " files and " + std::to_string(dirs_) + " directories open as kelp opens them");
  }

 private:
  Run& run_;
  Dos& dos_;
  Findings& f_;
  int files_ = 0, dirs_ = 0, denied_ = 0;
};

// Every file kelp opens, opened as kelp opens it by the user doctor runs
// as: read where kelp only reads, read and write where kelp writes (asked
// of the host, so nothing is created or changed); and the directories where
// kelp creates, renames and deletes files.
void CheckAccess(Run& run, Findings& f) {
  const std::string& net = run.host.netDir;
  const std::string& data = run.host.dataDir;
  AccessCheck c(run, f);
  for (const char* name : {"SYSPATHS.CFG", "DATABASE.CFG", "NETHOST.CFG"}) c.Read(run.homeDir + "\\" + name);
  c.Directory(net, "network directory");
  c.Directory(data, "data directory");
  // KELP.LOG and the deadmail files are named without a directory, so they belong to the current
  // one.
  c.Directory(".", "current directory");
  for (const char* name : {kCallOutNet, kBbsDataNet, kBbsDataInd, kDisallowNet, kAllowNet}) c.Read(NetFile(run, name));
  if (run.wwiv5) c.Read(NetFile(run, kTagsNet));
  for (const char* name : {kLocalNet, kP0Net, kP1Net, kLoNet, kLocalBad, kDeadNet, kLocalChk, kCountsJournal,
                           kP0Chk, kClaimedLocalNet, kSetAsideLocalNet, kGiveBackCheckpoint, kNewList})
    c.Write(NetFile(run, name));
  c.ListedNetFiles();
  if (run.wwiv5)
    for (int a = 2; a <= run.AreaCount(); ++a)
      for (bool granted : {true, false}) c.Read(NetFile(run, SubAnswerName(granted, run.areas.Tag(static_cast<size_t>(a)))));
  // userfile.dat and kelp.lck are opened for writing too, but only read
  // (kelp's open takes a file it may only read); kelpscan.dat is replaced
  // by a rename.
  for (const char* name : {"USERFILE.DAT", "KELPSCAN.DAT", "kelp.lck"}) c.Read(data + name);
  for (const char* name : {"STATTARN.DAT", "KELPSCAN.NEW"}) c.Write(data + name);
  for (const char* name : {"KELP.LOG", "deadmail.dat", "deadmail.bin"}) c.Write(name);
  c.Bases();
  c.Summary();
}

void CheckDeadmail(Run& run, Findings& f) {
  Dos& dos = run.dos;
  std::optional<int64_t> size = dos.FileSize("deadmail.dat");
  // Rounded down to whole records. Above 0 it also proves that `size` has a value, which the code
  // below relies on.
  const int64_t records = size ? *size / static_cast<int64_t>(kMessageRecordSize) : 0;
  if (records == 0) {
    f.Add(Level::kOk, "deadmail", "no posts of unknown areas");
    return;
  }
  DosFile dat(dos, "deadmail.dat", OpenMode::kReadExisting);
  // Sorted and without repeats. It stops growing at 20 different texts, which bounds the message
  // however long the file is.
  std::set<std::string> origins;
  uint8_t raw[kMessageRecordSize];
  MessageRecord last;
  Progress progress(dos, "deadmail", *size);
  for (int64_t r = 1; r <= records; ++r) {
    progress.At(r * static_cast<int64_t>(kMessageRecordSize));
    // Offsets count from 1: record 1 starts at 1 and record 2 at kMessageRecordSize + 1. A short
    // read ends the loop, and `last` stays the last record read whole.
    if (dat.ReadAt((r - 1) * static_cast<int64_t>(kMessageRecordSize) + 1, raw, sizeof raw) != sizeof raw) break;
    last = DecodeMessageRecord(raw);
    // The 16 bytes at offset 44 of the raw record are taken as the origin shown in the message.
    if (origins.size() < 20) origins.insert(TakeText(raw + 44, 16));
  }
  std::string from;
  for (const std::string& o : origins) from += (from.empty() ? "" : ", ") + VisibleText(o);
  f.Add(Level::kWarn, "deadmail",
        std::to_string(records) + " posts of areas not in the table (the record keeps no subtype; from " + from +
            "); the newest is dated " + VisibleText(TakeText(reinterpret_cast<const uint8_t*>(last.dateText.data()), 16)) +
            " " + VisibleText(last.timeText) + ": add the area or its subtype to DATABASE.CFG",
        "deadmail.dat");
}

// Two separate signs of activity: the lock that a kelp run holds, and the busy file of a network
// program. Each gives its own finding, as one can be there without the other.
void CheckRunning(Run& run, Findings& f) {
  Dos& dos = run.dos;
  const std::string lock = run.host.dataDir + "kelp.lck";
  if (!dos.FileSize(lock)) {
    f.Add(Level::kOk, "lock", "no run has taken the lock yet (kelp.lck is missing)");
  } else if (const std::optional<bool> held = dos.LockHeld(lock); !held) {
    f.Add(Level::kWarn, "lock", "whether a run holds the lock cannot be told on this host", lock);
  } else if (*held) {
    f.Add(Level::kWarn, "lock", "a kelp run holds the BBS now", lock);
  } else {
    f.Add(Level::kOk, "lock", "no run holds the BBS now");
  }
  if (std::optional<std::string> busy = FreshBusyFile(run))
    f.Add(Level::kWarn, "busy", "a network program is running (" + *busy + "): runs wait for it", NetFile(run, *busy));
  else
    f.Add(Level::kOk, "busy", "no fresh busy file in the network directory");
}

// Compares the stamp that goes into packets with a UNIX time from the caller. The time zone is
// shown with the result because a wrong TZ is a likely cause of a difference.
void CheckClock(Run& run, Findings& f, const std::function<int64_t()>& unixNow) {
  Dos& dos = run.dos;
  const LocalTime now = dos.Now();
  const int64_t stamp = NetClock(dos);
  const int64_t unix = unixNow();
  std::optional<std::string> tz = dos.GetEnv("TZ");
  char zone[16];
  const int off = now.utcOffsetSeconds;
  // The sign is printed apart and the parts come from the absolute value, so -12600 seconds gives
  // "-03:30": 12600 / 3600 = 3, and 12600 / 60 = 210, of which 210 % 60 = 30.
  std::snprintf(zone, sizeof zone, "%c%02d:%02d", off < 0 ? '-' : '+', std::abs(off) / 3600, std::abs(off) / 60 % 60);
  const std::string where = std::string("zone UTC") + zone + (tz ? ", TZ=" + *tz : ", TZ not set");
  // Two seconds are allowed because the two clocks are read one after the other and a second can
  // pass between them.
  if (std::llabs(stamp - unix) <= 2)
    f.Add(Level::kOk, "clock", "the network stamp " + std::to_string(stamp) + " is UNIX time (" + where + ")");
  else
    f.Add(Level::kFail, "clock",
          "the network stamp " + std::to_string(stamp) + " is " + std::to_string(stamp - unix) +
              " seconds off UNIX time " + std::to_string(unix) + " (" + where + "): packets would carry wrong dates");
}

void CheckLog(Run& run, Findings& f) {
  std::optional<int64_t> size = run.dos.FileSize("KELP.LOG");
  if (!size) f.Add(Level::kOk, "log", "no KELP.LOG in the current directory yet");
  else if (*size > kLogWarnBytes)
    f.Add(Level::kWarn, "log", "KELP.LOG is " + std::to_string(*size >> 20) + " MB: rotate it", "KELP.LOG");
  else f.Add(Level::kOk, "log", "KELP.LOG is " + std::to_string(*size) + " bytes");
}

}  // namespace

// Returns the exit status and prints the report, as JSON or as lines. DosErrors of the checks
// become findings, so one unreadable file does not cost the rest of the report.
int Doctor(const Output& out, const DoctorOptions& o) {
  Dos& dos = out.dos;
  Findings f;
  Run run(dos);
  bool loaded = false;
  try {
    LoadBbs(run, o.tarnDir, o.link);
    // Set only after LoadBbs has returned. If it throws, `run` may be half filled, and the checks
    // that use it are skipped.
    loaded = true;
    f.Add(Level::kOk, "config", "SYSPATHS.CFG, DATABASE.CFG and NETHOST.CFG parse: " +
                                    std::to_string(run.AreaCount()) + " areas on " + (o.link ? "WWIVLink" : "WWIVnet"));
  } catch (const DosError& e) {
    f.Failure(dos, "config", e, "the configuration does not load: ");
  } catch (const StartupRefused& e) {
    f.Add(Level::kFail, "wwiv5", std::string("kelp would stop at start-up: ") + e.what());
  }
  try {
    // Runs after a failed load too. If the same file fails again for the same cause, Failure keeps
    // only the first finding.
    CheckConfigText(dos, o.tarnDir, f);
  } catch (const DosError& e) {
    f.Failure(dos, "config", e);
  }
  if (loaded) {
    // First of the checks on the loaded Run, so that its message about a missing directory is the
    // one kept and later failures there are dropped as repeats.
    CheckDirectories(run, f);
    // Access first: a file this user cannot open is named there, before
    // another check trips over it.
    for (auto* check : {&CheckAccess, &CheckBases, &CheckListFiles, &CheckUsers, &CheckPrograms, &CheckBuiltinNode,
                        &CheckLocalNet,
                        &CheckSpellings, &CheckLeftovers, &CheckDeadmail, &CheckHiddenPosts, &CheckRunning, &CheckLog}) {
      try {
        // The pointers all share the signature (Run&, Findings&). A check that throws loses only
        // its remaining work; findings it has already added stay.
        check(run, f);
      } catch (const DosError& e) {
        f.Failure(dos, "read", e);
      }
    }
  }
  // Needs only the clock and the environment, so it runs whether or not the configuration loaded.
  CheckClock(run, f, o.unixNow);

  // A failure outranks a warning: with three warnings and one failure the status is kToolFailed.
  const int status = f.fail ? kToolFailed : f.warn ? kToolFindings : kToolOk;
  if (out.json) {
    Json j;
    j["status"] = status;
    j["warnings"] = f.warn;
    j["failures"] = f.fail;
    // The JSON holds the OK findings as well; `quiet` affects only the text lines.
    j["findings"] = f.list;
    out.Document(j);
    return status;
  }
  for (const Json& j : f.list) {
    const std::string level = j["level"];
    if (o.quiet && level == "OK") continue;
    // Pads the level to five characters, "OK" with three blanks and "WARN" or "FAIL" with one, so
    // the check names line up. No level may be longer than five, or the subtraction would wrap.
    out.Line(level + std::string(5 - level.size(), ' ') + j["check"].get<std::string>() + ": " +
             j["message"].get<std::string>());
  }
  // With `quiet` and nothing wrong, the text report is empty and only the status speaks.
  if (!o.quiet || status != kToolOk)
    out.Line(std::to_string(f.warn) + " warnings, " + std::to_string(f.fail) + " failures");
  return status;
}

}  // namespace kelp::tool
