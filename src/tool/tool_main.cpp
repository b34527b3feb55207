// kelptool's command line: subcommands, options and --help.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <new>
#include <optional>
#include <sstream>

#include <CLI/CLI.hpp>

#include "platform/dos_path.h"
#include "platform/naming_dos.h"
#include "tool/tool.h"

#include "run/version.h"
#include "run/wwiv5.h"

namespace kelp::tool {
namespace {

// The "/LINK" that kelp takes after the TARN directory, in any case.
bool IsLinkWord(const std::string& s) { return EqualsIgnoreAsciiCase(s, "/LINK"); }

// Follows CLI11's validator convention: an empty result accepts the value and anything else is the
// error text shown to the user. "/link" passes, while "/LINX" gives "expected /LINK, got /LINX".
// An empty word passes as well and counts as no word given.
std::string CheckLinkWord(const std::string& s) {
  return s.empty() || IsLinkWord(s) ? std::string() : "expected /LINK, got " + s;
}

// Looks through the raw arguments instead of CommandLine::json, because its callers need the
// answer when parsing has failed part-way or when memory has run out and the CommandLine is
// already gone. The word must match exactly.
bool WantsJson(const std::vector<std::string>& args) {
  return std::find(args.begin(), args.end(), "--json") != args.end();
}

// The clock RunSubcommand hands to doctor when the caller of RunKelpTool passed none. The cast
// drops the fraction, so the result is in whole seconds.
int64_t SystemUnixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

// Builds one of three forms: "message: verb path (host path)" when the error carries a verb,
// "message (site path)" when it carries just a site, and the bare message when it has neither. A
// verb wins over a site. DOS paths pass through VisibleText before they are shown.
std::string DescribeError(Dos& dos, const DosError& e) {
  std::string text(DosMessage(e.code()));
  if (e.verb() != DosVerb::kNone)
    text += std::string(": ") + std::string(VerbText(e.verb())) + " " + VisibleText(e.dosPath()) + " (" +
            dos.HostPathOf(e.dosPath()) + ")";
  else if (!e.site().empty())
    text += " (" + e.site() + (e.path().empty() ? "" : " " + VisibleText(e.path())) + ")";
  return text;
}

namespace {

// The command line as it is parsed: the options, and the subcommands to
// tell which was given.
struct CommandLine {
  // Owns the subcommands that the pointers below refer to. Define binds options to the addresses
  // of the fields here, so the object must stay in place, neither moved nor copied, from Define
  // until RunSubcommand has returned.
  CLI::App app{"kelptool: a look at a TARN BBS and its WWIV network files, a few safe acts on them, and join", "kelptool"};
  bool json = false;
  // The optional positional word. CheckLinkWord lets nothing but /LINK through, so after parsing
  // non-empty means it was given, and RunCommandLine folds it into link.
  std::string linkWord;
  // One flag for all the subcommands that take --link. It can be shared because one run takes one
  // subcommand; RunSubcommand copies it into the options of the one that was given.
  bool link = false;
  // The TARN directory of nearly all subcommands, copied from here into their own options. For
  // replay it holds the directory given to --import, not the positional one.
  std::string tarn;
  PktOptions pkt;
  // Filled by either spelling in pkt list, the positional or --tarn. Kept apart from pkt.tarnDir
  // so that RunSubcommand can leave that field untouched when neither was given.
  std::string pktTarn;
  DoctorOptions doctor;
  BaseOptions base;
  JoinOptions join;
  // The CLI::App pointers are null until Define has run and are owned by app. RunSubcommand asks
  // their parsed() to find what the user chose.
  CLI::App *joinCmd = nullptr;
  CLI::App *pktCmd = nullptr, *pktList = nullptr, *pktShow = nullptr, *pktCheck = nullptr;
  CLI::App *pktSplit = nullptr, *pktKeep = nullptr, *pktCut = nullptr;
  PktActOptions pktAct;
  CLI::App *configCmd = nullptr, *doctorCmd = nullptr, *baseCmd = nullptr;
  // RunSubcommand picks from this list by index, so the order of filling in DefineBase is part of
  // its meaning.
  std::vector<CLI::App*> baseSubs;  // check, pending, dump
  MoveOptions move;
  CLI::App *catchupCmd = nullptr, *resendCmd = nullptr;
  ReportOptions report;
  CLI::App* reportCmd = nullptr;
  DeadOptions dead;
  CLI::App *deadCmd = nullptr, *deadList = nullptr, *deadRetoss = nullptr;
  ReplayOptions replay;
  // The first word after FILE. It asks for a dry run, but it may also turn out to be a /LINK meant
  // for --import; RunSubcommand sorts that out.
  std::string replayDryTarn;
  CLI::App* replayCmd = nullptr;
  DryOptions dry;
  CLI::App* dryCmd = nullptr;
};

// The "/LINK" word after the TARN directory, and its option.
void AddLinkOptions(CLI::App* sub, CommandLine& c, const std::string& what) {
  // CLI11 fills positionals in the order they were added, so this must be called after the
  // subcommand's other positionals. Called earlier, the TARN directory would land in linkWord and
  // be refused by CheckLinkWord.
  sub->add_option("link", c.linkWord, "/LINK: " + what)->check(CheckLinkWord);
  sub->add_flag("--link", c.link, what);
}

// list, show and check fill c.pkt, while split, keep and cut, which write new files, fill
// c.pktAct. RunSubcommand passes on the matching structure, so a new subcommand has to bind to the
// one its handler gets.
void DefinePkt(CommandLine& c) {
  c.pktCmd = c.app.add_subcommand("pkt", "packet files: LOCAL.NET, P0/P1/LO.NET, s*.net, LOCAL.BAD");
  c.pktCmd->require_subcommand(1);
  c.pktList = c.pktCmd->add_subcommand("list", "one line per packet");
  c.pktList->add_option("file", c.pkt.file, "the packet file")->required();
  // Positional and option write to the same string, so RunSubcommand need not know which spelling
  // was used.
  c.pktList->add_option("tarn", c.pktTarn, "TARN directory: show where U would route each packet of LOCAL.NET");
  c.pktList->add_option("--tarn", c.pktTarn, "the same as an option");
  c.pktList->add_option("link", c.linkWord, "/LINK: the area table of WWIVLink")->check(CheckLinkWord);
  c.pktList->add_flag("--link", c.link, "the area table of WWIVLink");
  c.pktShow = c.pktCmd->add_subcommand("show", "one packet decoded whole, control bytes made visible");
  // The number is defined before the file, so the order on the command line is "show 3 LOCAL.NET".
  // PositiveNumber refuses 0, since packets are counted from 1.
  c.pktShow->add_option("number", c.pkt.number, "the packet's number, from 1")->required()->check(CLI::PositiveNumber);
  c.pktShow->add_option("file", c.pkt.file, "the packet file")->required();
  c.pktCheck = c.pktCmd->add_subcommand("check", "walk the file as U does; exit 1 when its tail is damaged");
  c.pktCheck->add_option("file", c.pkt.file, "the packet file")->required();
  c.pktSplit = c.pktCmd->add_subcommand("split", "write the whole packets and the damaged tail as two new files");
  c.pktSplit->add_option("file", c.pktAct.file, "the packet file (only read)")->required();
  c.pktSplit->add_option("--good", c.pktAct.out, "the new file of whole packets (default FILE.good)");
  c.pktSplit->add_option("--tail", c.pktAct.tail, "the new file of the damaged tail (default FILE.tail)");
  c.pktKeep = c.pktCmd->add_subcommand("keep", "write a new file of the packets named");
  c.pktCut = c.pktCmd->add_subcommand("cut", "write a new file of all but the packets named");
  // The two take the same operands and differ in the help text here and in the flag that
  // RunSubcommand passes to PktSelect, so they are defined in one loop.
  for (CLI::App* sub : {c.pktKeep, c.pktCut}) {
    sub->add_option("file", c.pktAct.file, "the packet file (only read)")->required();
    sub->add_option("packets", c.pktAct.ranges, "packet numbers N or ranges N-M, from 1")->required();
    // The default name is part of the help text alone; nothing is stored in pktAct.out here when
    // the option is absent.
    sub->add_option("-o,--out", c.pktAct.out,
                    std::string("the new file (default FILE.") + (sub == c.pktKeep ? "kept" : "cut") + ")");
  }
}

void DefineConfigAndDoctor(CommandLine& c) {
  c.configCmd = c.app.add_subcommand("config", "the host settings and the area table as kelp builds them");
  c.configCmd->add_option("tarn", c.tarn, "the TARN directory (a DOS path or a host path)")->required();
  AddLinkOptions(c.configCmd, c, "WWIVLink instead of WWIVnet");
  c.doctorCmd = c.app.add_subcommand("doctor", "checks, one line per finding; exit 0 OK, 1 warnings, 2 failures");
  c.doctorCmd->add_option("tarn", c.tarn, "the TARN directory")->required();
  AddLinkOptions(c.doctorCmd, c, "WWIVLink instead of WWIVnet");
  c.doctorCmd->add_flag("-q,--quiet", c.doctor.quiet, "print only warnings and failures");
}

void DefineBase(CommandLine& c) {
  c.baseCmd = c.app.add_subcommand("base", "message bases of the area table");
  c.baseCmd->require_subcommand(1);
  // The order check, pending, dump is what RunSubcommand relies on when it reads baseSubs[0] and
  // baseSubs[1] and takes dump for the rest. A new entry in the middle would send commands to the
  // wrong handler.
  for (const auto& [name, what] : std::vector<std::pair<std::string, std::string>>{
           {"check", "partial records, bodies outside the .bin, unknown flag bits, records B will never send"},
           {"pending", "per area: the records B would look at and those it would send"},
           {"dump", "every record with every field by name"}}) {
    CLI::App* sub = c.baseCmd->add_subcommand(name, what);
    sub->add_option("area", c.base.area, "an area's number in the table, its base name, or all")->required();
    sub->add_option("tarn", c.tarn, "the TARN directory")->required();
    AddLinkOptions(sub, c, "WWIVLink instead of WWIVnet");
    // Records are numbered from 1, so --from refuses 0, whereas --count accepts it.
    if (name == "dump") {
      sub->add_flag("--bodies", c.base.bodies, "print each record's body too");
      sub->add_option("--from", c.base.from, "the first record to print (from 1)")->check(CLI::PositiveNumber);
      sub->add_option("--count", c.base.count, "how many records to print (all when not given)")
          ->check(CLI::NonNegativeNumber);
    }
    c.baseSubs.push_back(sub);
  }
  // catchup and resend fill MoveOptions instead of BaseOptions and stay out of baseSubs, so the
  // indices used there do not shift. RunSubcommand tests for these two by their own pointers.
  c.catchupCmd = c.baseCmd->add_subcommand(
      "catchup", "move B's position to the last record, so that the next B sends only what comes after it");
  c.resendCmd = c.baseCmd->add_subcommand(
      "resend", "move B's position back, so that the next B sends the records from there that lack the sent bit");
  for (CLI::App* sub : {c.catchupCmd, c.resendCmd}) {
    sub->add_option("area", c.move.area, "an area's number in the table, its base name, or all")->required();
    sub->add_option("tarn", c.tarn, "the TARN directory")->required();
    AddLinkOptions(sub, c, "WWIVLink instead of WWIVnet");
  }
  // The option is kept in a variable so that --since can name it as its opposite below.
  CLI::Option* from = c.resendCmd->add_option("--from", c.move.from, "the first record to send again (from 1)")
                          ->check(CLI::PositiveNumber);
  // Giving both --from and --since is a parse error, so BaseResend is never handed two starting
  // points from the command line. Giving neither passes the parser.
  c.resendCmd->add_option("--since", c.move.since, "the first record dated YYYY-MM-DD or later")->excludes(from);
}

void DefineJoin(CommandLine& c) {
  c.joinCmd =
      c.app.add_subcommand("join", "write what a new leaf of the built-in network needs in its network directory");
  c.joinCmd->add_option("tarn", c.tarn, "the TARN directory")->required();
  AddLinkOptions(c.joinCmd, c, "join WWIVLink instead of WWIVnet");
  // Nodes 0 and 65535 cannot be routed.
  c.joinCmd->add_option("--node", c.join.node, "this BBS's node, as NETHOST.CFG names it")
      ->required()
      ->check(CLI::Range(1, 65534));
  c.joinCmd->add_option("--hub", c.join.hub, "the hub's node")->required()->check(CLI::Range(1, 65534));
  c.joinCmd->add_option("--host", c.join.host, "where the hub answers BinkP: HOST[:PORT]")->required();
  c.joinCmd->add_option("--password", c.join.password, "the session password the hub has for this node")
      ->required();
  c.joinCmd->add_flag("--force", c.join.force, "replace existing files, each kept as .bak");
}

void DefineReport(CommandLine& c) {
  c.reportCmd = c.app.add_subcommand("report", "per night from KELP.LOG: mail in and out, e-mail, deadmail, calls, stops");
  c.reportCmd->add_option("tarn", c.tarn, "the TARN directory, whose area table names the areas")->required();
  AddLinkOptions(c.reportCmd, c, "the area table of WWIVLink");
  c.reportCmd->add_option("--since", c.report.since, "the nights from YYYY-MM-DD on");
  c.reportCmd->add_option("--log", c.report.log, "the run log (default KELP.LOG in the current directory)");
  c.reportCmd->add_option("--html", c.report.html, "also write the report as one self-contained page with a chart");
}

void DefineDead(CommandLine& c) {
  c.deadCmd = c.app.add_subcommand("dead", "the dead-mail ledger deadmail.net (KELP_DEADMAIL_LEDGER=1)");
  c.deadCmd->require_subcommand(1);
  c.deadList = c.deadCmd->add_subcommand("list", "per subtype or tag: posts, dates, titles, and the area now");
  c.deadRetoss = c.deadCmd->add_subcommand("retoss", "import the posts whose area exists now, out of the ledger");
  // Both take the same directory and /LINK; the selector is added for retoss alone, so
  // dead.selector is never filled from the command line by list.
  for (CLI::App* sub : {c.deadList, c.deadRetoss}) {
    sub->add_option("tarn", c.tarn, "the TARN directory")->required();
    // retoss's selector stands after the TARN directory; /LINK may
    // stand there as well.
    if (sub == c.deadRetoss)
      sub->add_option("which", c.dead.selector, "subtype N, tag T, a bare number or tag (default: all)");
    // Added last, so that retoss reads its words as tarn, which, link: "retoss C:\TARN 5 /LINK"
    // fills all three. With "retoss C:\TARN /LINK" the word lands in the selector, and
    // RunSubcommand moves it.
    AddLinkOptions(sub, c, "WWIVLink instead of WWIVnet");
  }
}

// Neither directory is marked as required, because one of the two is enough and the choice between
// them picks the mode. RunSubcommand refuses both together and neither.
void DefineReplay(CommandLine& c) {
  c.replayCmd = c.app.add_subcommand(
      "replay", "U on a packet file (a kept LOCAL.NET): dry in its place, or with --import its packets added to LOCAL.NET, then U, under the run lock");
  c.replayCmd->add_option("file", c.replay.file, "the packet file (only read)")->required();
  c.replayCmd->add_option("tarn", c.replayDryTarn, "the TARN directory: a dry U that walks FILE as LOCAL.NET");
  c.replayCmd->add_option("--import", c.tarn, "the TARN directory whose bases U imports into");
  AddLinkOptions(c.replayCmd, c, "WWIVLink instead of WWIVnet");
}

void DefineDry(CommandLine& c) {
  c.dryCmd = c.app.add_subcommand("dry", "run kelp U or B on a copy-on-write view of the disk: its console, then what it would change");
  // The transform runs before the membership check, so "u" becomes "U" and passes. A longer word
  // such as "up" is left as it is and refused. The cast to unsigned char is needed because toupper
  // is undefined for negative values other than EOF.
  c.dryCmd->add_option("command", c.dry.command, "U or B")
      ->required()
      ->transform([](const std::string& s) { return s.size() == 1 ? std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])))) : s; })
      ->check(CLI::IsMember({"U", "B"}));
  c.dryCmd->add_option("tarn", c.tarn, "the TARN directory")->required();
  AddLinkOptions(c.dryCmd, c, "WWIVLink instead of WWIVnet");
}

void Define(CommandLine& c) {
  c.app.require_subcommand(1);
  // CLI11 reports the version, like --help, by throwing from parse with status 0, so Parse prints
  // it and returns kToolOk.
  c.app.set_version_flag("--version", std::string("kelptool ") + kVersion, "print the version and exit");
  c.app.add_flag("--json", c.json, "one JSON document (one object per line for packet listings)");
  DefinePkt(c);
  DefineConfigAndDoctor(c);
  DefineBase(c);
  DefineJoin(c);
  DefineReport(c);
  DefineDead(c);
  DefineReplay(c);
  DefineDry(c);
  // Fallthrough hands an option the subcommand does not know to its parent, which makes "pkt list
  // FILE --json" work although --json belongs to the top level. Both pkt and list need it, as the
  // option climbs one level at a time. A new subcommand must be added here too.
  for (CLI::App* sub : {c.replayCmd, c.dryCmd, c.pktCmd, c.pktList, c.pktShow, c.pktCheck, c.pktSplit, c.pktKeep, c.pktCut, c.configCmd,
                        c.doctorCmd, c.baseCmd, c.joinCmd, c.reportCmd, c.deadCmd, c.deadList, c.deadRetoss})
    sub->fallthrough();
  for (CLI::App* sub : c.baseSubs) sub->fallthrough();
  for (CLI::App* sub : {c.catchupCmd, c.resendCmd}) sub->fallthrough();
}

// Parses `args`; on a parse error or --help says what CLI11 has to say
// and gives the exit status.
std::optional<int> Parse(CommandLine& c, const std::vector<std::string>& args, Dos& dos) {
  // CLI11 writes help and version text to the first stream and errors to the second, which lets
  // the two go to different outputs below.
  std::ostringstream info, errors;
  try {
    // The vector overload of CLI11's parse takes its words from the back, so they must be handed
    // over in reverse.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    c.app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    const int status = c.app.exit(e, info, errors);
    if (!info.str().empty()) dos.Print(info.str());
    if (!errors.str().empty()) {
      std::string text = errors.str();
      while (!text.empty() && text.back() == '\n') text.pop_back();
      // The option may stand after the word that was refused.
      // The refused word is the user's, in any bytes: as every record, no
      // UTF-8 error may end the program.
      if (status != 0 && WantsJson(args))
        PrintLine(dos, Json{{"error", text}}.dump(-1, ' ', false, Json::error_handler_t::replace));
      // Flushed first so that the JSON line on the normal output does not come after the message
      // that PrintError writes.
      dos.Flush();
      dos.PrintError(text);
    }
    // CLI11 has a status of its own for each kind of parse error; the tool's callers see the
    // single kToolUsage for all of them.
    return status == 0 ? kToolOk : kToolUsage;
  }
  return std::nullopt;
}

// Finds the parsed subcommand, copies the shared directory and link flag into that command's
// options and returns its handler's status. The chain ends in base without a test, which holds
// because Define requires a subcommand; a new top-level one must be tested before that point.
int RunSubcommand(CommandLine& c, const Output& out, std::function<int64_t()> unixNow) {
  if (c.pktCmd->parsed()) {
    c.pkt.link = c.link;
    // Copied just when given, so that an absent directory leaves tarnDir at its initial value.
    if (!c.pktTarn.empty()) c.pkt.tarnDir = c.pktTarn;
    if (c.pktList->parsed()) return PktList(out, c.pkt);
    if (c.pktShow->parsed()) return PktShow(out, c.pkt);
    if (c.pktSplit->parsed()) return PktSplit(out, c.pktAct);
    // The last argument is true for keep and false for cut; the ranges are read the same way for
    // both.
    if (c.pktKeep->parsed() || c.pktCut->parsed()) return PktSelect(out, c.pktAct, c.pktKeep->parsed());
    return PktCheck(out, c.pkt);
  }
  if (c.configCmd->parsed()) return ConfigReport(out, c.tarn, c.link);
  if (c.dryCmd->parsed()) {
    c.dry.tarnDir = c.tarn;
    c.dry.link = c.link;
    return Dry(out, c.dry);
  }
  if (c.joinCmd->parsed()) {
    c.join.tarnDir = c.tarn;
    c.join.link = c.link;
    return Join(out, c.join);
  }
  if (c.reportCmd->parsed()) {
    c.report.tarnDir = c.tarn;
    c.report.link = c.link;
    return Report(out, c.report);
  }
  if (c.deadCmd->parsed()) {
    c.dead.tarnDir = c.tarn;
    // Must come before dead.link is set. For "retoss C:\TARN /link" the selector holds "/link": it
    // is turned into the flag and cleared, which leaves the default of all posts instead of a
    // search for a tag of that name.
    if (IsLinkWord(c.dead.selector)) {
      c.link = true;
      c.dead.selector.clear();
    }
    c.dead.link = c.link;
    return c.deadList->parsed() ? DeadList(out, c.dead) : DeadRetoss(out, c.dead);
  }
  if (c.replayCmd->parsed()) {
    // "/LINK" after --import's directory stands where the dry one would.
    if (IsLinkWord(c.replayDryTarn)) {
      c.link = true;
      // Cleared before the checks below; otherwise "replay FILE --import C:\TARN /LINK" would look
      // like two directories and be refused.
      c.replayDryTarn.clear();
    }
    if (!c.replayDryTarn.empty() && !c.tarn.empty())
      return out.Error("replay takes the TARN directory once: after FILE for a dry U, or after --import", kToolUsage);
    if (!c.replayDryTarn.empty()) {
      // Filled by position, so this depends on the field order of DryOptions: the command, the
      // directory, the link flag and the packet file that takes LOCAL.NET's place.
      c.dry = DryOptions{"U", c.replayDryTarn, c.link, c.replay.file};
      return Dry(out, c.dry);
    }
    if (c.tarn.empty())
      return out.Error("replay needs the TARN directory: after FILE for a dry U, or after --import", kToolUsage);
    c.replay.tarnDir = c.tarn;
    c.replay.link = c.link;
    return Replay(out, c.replay);
  }
  if (c.doctorCmd->parsed()) {
    c.doctor.tarnDir = c.tarn;
    c.doctor.link = c.link;
    // An empty std::function tests as false, and then the system clock is used. Passing a function
    // lets a caller fix the time doctor sees.
    c.doctor.unixNow = unixNow ? unixNow : SystemUnixNow;
    return Doctor(out, c.doctor);
  }
  // These are subcommands of base, so they have to be caught before the code below, which takes
  // whatever is left for check, pending or dump.
  if (c.catchupCmd->parsed() || c.resendCmd->parsed()) {
    c.move.tarnDir = c.tarn;
    c.move.link = c.link;
    return c.catchupCmd->parsed() ? BaseCatchup(out, c.move) : BaseResend(out, c.move);
  }
  c.base.tarnDir = c.tarn;
  c.base.link = c.link;
  if (c.baseSubs[0]->parsed()) return BaseCheck(out, c.base);
  if (c.baseSubs[1]->parsed()) return BasePending(out, c.base);
  return BaseDump(out, c.base);
}

// The order matters: Define must bind the fields before Parse fills them, and link and json must
// be final before Output and RunSubcommand read them. Errors thrown by a handler become one
// message with kToolFailed; std::bad_alloc passes through to RunKelpTool.
int RunCommandLine(const std::vector<std::string>& args, Dos& host, std::function<int64_t()> unixNow) {
  // Every error leaves the platform layer naming its operation and path.
  NamingDos dos(host);
  CommandLine c;
  Define(c);
  if (const std::optional<int> status = Parse(c, args, dos)) return *status;
  // Either spelling is enough. RunSubcommand may still set the flag later, when /LINK landed in
  // another positional.
  c.link = c.link || !c.linkWord.empty();
  const Output out{dos, c.json};
  try {
    return RunSubcommand(c, out, std::move(unixNow));
  } catch (const DosError& e) {
    return out.Error(DescribeError(dos, e), kToolFailed);
  } catch (const StartupRefused& e) {
    // What kelp itself would refuse at start-up (KELP_WWIV5, KELPTAGS.NET).
    return out.Error(e.what(), kToolFailed);
  }
}

}  // namespace

// The outermost layer, which catches std::bad_alloc alone. The handler uses just args and host,
// because the NamingDos and the CommandLine were destroyed while the exception travelled here.
int RunKelpTool(const std::vector<std::string>& args, Dos& host, std::function<int64_t()> unixNow) {
  try {
    return RunCommandLine(args, host, std::move(unixNow));
  } catch (const std::bad_alloc&) {
    // The memory freed by the unwinding is enough to say so.
    constexpr const char* kMessage = "out of memory; what it printed is incomplete";
    // The JSON is put together by hand, without building a Json object. That works because the
    // message holds no quote, backslash or control character, and a changed text must keep to
    // this.
    if (WantsJson(args)) host.Print(std::string("{\"error\":\"") + kMessage + "\"}\n");
    host.Flush();
    host.PrintError(std::string("kelptool: ") + kMessage);
    return kToolOutOfMemory;
  }
}

}  // namespace kelp::tool
