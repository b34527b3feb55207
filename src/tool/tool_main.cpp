// kelptool's command line: subcommands, options and --help.
#include <algorithm>
#include <chrono>
#include <new>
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

std::string CheckLinkWord(const std::string& s) {
  return s.empty() || IsLinkWord(s) ? std::string() : "expected /LINK, got " + s;
}

bool WantsJson(const std::vector<std::string>& args) {
  return std::find(args.begin(), args.end(), "--json") != args.end();
}

int64_t SystemUnixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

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

int RunCommandLine(const std::vector<std::string>& args, Dos& host, std::function<int64_t()> unixNow) {
  // Every error leaves the platform layer naming its operation and path.
  NamingDos dos(host);
  CLI::App app{"kelptool: a read-only look at a TARN BBS and its WWIV network files", "kelptool"};
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string("kelptool ") + kVersion, "print the version and exit");
  bool json = false;
  app.add_flag("--json", json, "one JSON document (one object per line for packet listings)");
  std::string linkWord;
  bool link = false;

  PktOptions pkt;
  CLI::App* pktCmd = app.add_subcommand("pkt", "packet files: LOCAL.NET, P0/P1/LO.NET, s*.net, LOCAL.BAD");
  pktCmd->require_subcommand(1);
  CLI::App* pktList = pktCmd->add_subcommand("list", "one line per packet");
  pktList->add_option("file", pkt.file, "the packet file")->required();
  std::string pktTarn;
  pktList->add_option("tarn", pktTarn, "TARN directory: show where U would route each packet of LOCAL.NET");
  pktList->add_option("--tarn", pktTarn, "the same as an option");
  pktList->add_option("link", linkWord, "/LINK: the area table of WWIVLink")->check(CheckLinkWord);
  pktList->add_flag("--link", link, "the area table of WWIVLink");
  CLI::App* pktShow = pktCmd->add_subcommand("show", "one packet decoded whole, control bytes made visible");
  pktShow->add_option("number", pkt.number, "the packet's number, from 1")->required()->check(CLI::PositiveNumber);
  pktShow->add_option("file", pkt.file, "the packet file")->required();
  CLI::App* pktCheck = pktCmd->add_subcommand("check", "walk the file as U does; exit 1 when its tail is damaged");
  pktCheck->add_option("file", pkt.file, "the packet file")->required();

  std::string tarn;
  CLI::App* configCmd = app.add_subcommand("config", "the host settings and the area table as kelp builds them");
  configCmd->add_option("tarn", tarn, "the TARN directory (a DOS path or a host path)")->required();
  configCmd->add_option("link", linkWord, "/LINK: WWIVLink instead of WWIVnet")->check(CheckLinkWord);
  configCmd->add_flag("--link", link, "WWIVLink instead of WWIVnet");

  DoctorOptions doctor;
  CLI::App* doctorCmd = app.add_subcommand("doctor", "checks, one line per finding; exit 0 OK, 1 warnings, 2 failures");
  doctorCmd->add_option("tarn", tarn, "the TARN directory")->required();
  doctorCmd->add_option("link", linkWord, "/LINK: WWIVLink instead of WWIVnet")->check(CheckLinkWord);
  doctorCmd->add_flag("--link", link, "WWIVLink instead of WWIVnet");
  doctorCmd->add_flag("-q,--quiet", doctor.quiet, "print only warnings and failures");

  BaseOptions base;
  CLI::App* baseCmd = app.add_subcommand("base", "message bases of the area table");
  baseCmd->require_subcommand(1);
  std::vector<CLI::App*> baseSubs;
  for (const auto& [name, what] : std::vector<std::pair<std::string, std::string>>{
           {"check", "partial records, bodies outside the .bin, unknown flag bits, records B will never send"},
           {"pending", "per area: the records B would look at and those it would send"},
           {"dump", "every record with every field by name"}}) {
    CLI::App* sub = baseCmd->add_subcommand(name, what);
    sub->add_option("area", base.area, "an area's number in the table, its base name, or all")->required();
    sub->add_option("tarn", tarn, "the TARN directory")->required();
    sub->add_option("link", linkWord, "/LINK: WWIVLink instead of WWIVnet")->check(CheckLinkWord);
    sub->add_flag("--link", link, "WWIVLink instead of WWIVnet");
    if (name == "dump") {
      sub->add_flag("--bodies", base.bodies, "print each record's body too");
      sub->add_option("--from", base.from, "the first record to print (from 1)")->check(CLI::PositiveNumber);
      sub->add_option("--count", base.count, "how many records to print (all when not given)")
          ->check(CLI::NonNegativeNumber);
    }
    baseSubs.push_back(sub);
  }
  for (CLI::App* sub : {pktCmd, pktList, pktShow, pktCheck, configCmd, doctorCmd, baseCmd}) sub->fallthrough();
  for (CLI::App* sub : baseSubs) sub->fallthrough();

  std::ostringstream info, errors;
  try {
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    const int status = app.exit(e, info, errors);
    if (!info.str().empty()) dos.Print(info.str());
    if (!errors.str().empty()) {
      std::string text = errors.str();
      while (!text.empty() && text.back() == '\n') text.pop_back();
      // The option may stand after the word that was refused.
      if (status != 0 && WantsJson(args)) PrintLine(dos, Json{{"error", text}}.dump());
      dos.Flush();
      dos.PrintError(text);
    }
    return status == 0 ? kToolOk : kToolUsage;
  }

  link = link || !linkWord.empty();
  const Output out{dos, json};
  try {
    if (pktCmd->parsed()) {
      pkt.link = link;
      if (!pktTarn.empty()) pkt.tarnDir = pktTarn;
      if (pktList->parsed()) return PktList(out, pkt);
      if (pktShow->parsed()) return PktShow(out, pkt);
      return PktCheck(out, pkt);
    }
    if (configCmd->parsed()) return ConfigReport(out, tarn, link);
    if (doctorCmd->parsed()) {
      doctor.tarnDir = tarn;
      doctor.link = link;
      doctor.unixNow = unixNow ? unixNow : SystemUnixNow;
      return Doctor(out, doctor);
    }
    base.tarnDir = tarn;
    base.link = link;
    if (baseSubs[0]->parsed()) return BaseCheck(out, base);
    if (baseSubs[1]->parsed()) return BasePending(out, base);
    return BaseDump(out, base);
  } catch (const DosError& e) {
    return out.Error(DescribeError(dos, e), kToolFailed);
  } catch (const StartupRefused& e) {
    // What kelp itself would refuse at start-up (KELP_WWIV5, KELPTAGS.NET).
    return out.Error(e.what(), kToolFailed);
  }
}

}  // namespace

int RunKelpTool(const std::vector<std::string>& args, Dos& host, std::function<int64_t()> unixNow) {
  try {
    return RunCommandLine(args, host, std::move(unixNow));
  } catch (const std::bad_alloc&) {
    // The memory freed by the unwinding is enough to say so.
    constexpr const char* kMessage = "out of memory; what it printed is incomplete";
    if (WantsJson(args)) host.Print(std::string("{\"error\":\"") + kMessage + "\"}\n");
    host.Flush();
    host.PrintError(std::string("kelptool: ") + kMessage);
    return kToolOutOfMemory;
  }
}

}  // namespace kelp::tool
