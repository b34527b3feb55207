// kelptool config: the host settings and the area table as kelp builds them.
#include <cmath>

#include "formats/net_header.h"
#include "formats/node_list.h"
#include "formats/numbers.h"
#include "outbound/scan_start.h"
#include "platform/dos_path.h"
#include "tool/tool.h"

#include "run/wwiv5.h"

namespace kelp::tool {
namespace {

// Any type without a case of its own also reads as "none", the word AreaTableFacts uses for an
// area that sends nothing.
const char* MainTypeName(uint16_t t) {
  switch (t) {
    case kEmail: return "email";
    case kPost: return "post";
    case kPrePost: return "pre-post";
    case kNewPost: return "new-post";
    default: return "none";
  }
}

// A list file of an area: where it is, and its nodes as B reads them.
Json ListFacts(Run& run, const std::string& path) {
  Json j = PathFacts(run.dos, path);
  Json nodes = Json::array();
  // A missing list is not read: it keeps an empty array and a count of 0, and "exists" tells it
  // from a list that is there but empty.
  if (j["exists"].get<bool>()) {
    // Whole numbers as JSON integers; the rare line that reads as no whole
    // number of 64 bits (B leaves it out) keeps its value as read.
    for (double v : ReadNodeListFile(run.dos, path)) {
      // The bounds stay just inside the range of a 64-bit integer, so the cast is always defined.
      // A value such as 12.5 fails the first test and an infinite one the bounds; both stay
      // floating-point.
      if (v == std::trunc(v) && v >= -9.2e18 && v <= 9.2e18) nodes.push_back(static_cast<int64_t>(v));
      else nodes.push_back(v);
    }
  }
  j["nodes"] = nodes;
  j["count"] = nodes.size();
  return j;
}

// Needs an object that still has its "exists" key, as PathFacts and ListFacts return it. An area's
// "base" has lost that key, so PrintAreas builds its line by hand.
std::string PathLine(const Json& p) {
  return p["dos"].get<std::string>() + " -> " + p["host"].get<std::string>() +
         (p["exists"].get<bool>() ? "" : " (missing)");
}

}  // namespace

// Builds the area table from the loaded configuration and the list files, then adds what PlanArea
// makes of them. "subscribers" and "hosts" show the files as read, while "sendsTo" shows the nodes
// of the resulting plan, so the two can be compared.
Json AreaTableFacts(Run& run) {
  Json areas = Json::array();
  for (int a = 1; a <= run.AreaCount(); ++a) {
    const AreaEntry e = run.areas.Entry(static_cast<size_t>(a));
    Json j;
    j["number"] = a;
    j["subtype"] = e.subtype;
    j["base"] = PathFacts(run.dos, e.basePath);
    j["base"].erase("exists");  // the path of the pair, no file of its own
    j["base"]["dat"] = PathFacts(run.dos, e.basePath + ".dat");
    j["base"]["bin"] = PathFacts(run.dos, e.basePath + ".bin");
    // Area 1 gets no tag and no lists. The keys are left out rather than set to null, and
    // PrintAreas tests for them before use.
    if (a > 1) {
      if (run.wwiv5) j["tag"] = VisibleText(e.tag);
      j["subscribers"] = ListFacts(run, SubscriberListPath(run, a));
      j["hosts"] = ListFacts(run, HostListPath(run, a));
    }
    const AreaPlan plan = PlanArea(run, a, EmptyLists::kKeep);
    j["mainType"] = plan.sends ? plan.mainType : 0;
    j["mainTypeName"] = plan.sends ? MainTypeName(plan.mainType) : "none";
    Json sendsTo = Json::array();
    for (int16_t n : plan.nodes) {
      // Node numbers are held in 16 signed bits. With WWIV 5 types they are shown unsigned, so a
      // stored -25536 appears as 40000; otherwise the signed value is shown as it is.
      if (run.wwiv5) sendsTo.push_back(static_cast<uint16_t>(n));
      else sendsTo.push_back(n);
    }
    j["sendsTo"] = std::move(sendsTo);
    areas.push_back(std::move(j));
  }
  return areas;
}

namespace {

// The two directories are tested by listing them, the other paths by file size. The data directory
// is joined to the file names with nothing in between, so it must already end in a separator. The
// message directory is shown as the plain field, with no host path.
Json HostFacts(Dos& dos, const Run& run) {
  Json host;
  host["node"] = run.host.netNode;
  host["localSystem"] = run.host.localSystem;
  host["maxAttempts"] = run.host.maxAttempts;
  host["netDir"] = PathFacts(dos, run.host.netDir, true);
  host["dataDir"] = PathFacts(dos, run.host.dataDir, true);
  host["msgDirField"] = VisibleText(run.host.msgDir);
  host["deadmail"] = PathFacts(dos, "deadmail.dat");
  host["log"] = PathFacts(dos, "KELP.LOG");
  host["scanPositions"] = PathFacts(dos, run.host.dataDir + "KELPSCAN.DAT");
  host["lock"] = PathFacts(dos, run.host.dataDir + "kelp.lck");
  return host;
}

Json DriveFacts(Dos& dos) {
  Json drives = Json::array();
  for (char c = 'A'; c <= 'Z'; ++c) {
    const std::string name = std::string("KELP_DRIVE_") + c;
    // Letters without a variable are skipped, so an empty array means that no drive is mapped.
    if (std::optional<std::string> v = dos.GetEnv(name)) drives.push_back({{"drive", std::string(1, c) + ":"}, {"host", *v}});
  }
  return drives;
}

Json EnvironmentFacts(Dos& dos) {
  Json env;
  for (const char* name : {"KELP_LOCK_WAIT", "KELP_BATCH", "KELP_WWIV5", "PATH", "TZ"}) {
    std::optional<std::string> v = dos.GetEnv(name);
    // A variable that is not set becomes null, while one set to nothing stays an empty string. The
    // text report shows the first as "(not set)" and the second as a bare "=".
    env[name] = v ? Json(*v) : Json(nullptr);
  }
  return env;
}

// Each area takes a line for what B sends, one for its base and one for each list it has. The
// number of nodes is added only when there are any.
void PrintAreas(const Output& out, const Json& areas) {
  out.Line("Areas: " + std::to_string(areas.size()));
  for (const Json& a : areas) {
    out.Line("  " + std::to_string(a["number"].get<int>()) + ". subtype " + std::to_string(a["subtype"].get<int>()) +
             (a.contains("tag") ? ", tag " + a["tag"].get<std::string>() : "") + ", B sends " + a["mainTypeName"].get<std::string>() +
             (a["sendsTo"].empty() ? "" : " to " + std::to_string(a["sendsTo"].size()) + " nodes"));
    // The .dat and the .bin are marked separately, so a base with only one half shows which one is
    // lacking.
    out.Line("     base " + a["base"]["dos"].get<std::string>() + " -> " + a["base"]["host"].get<std::string>() + (a["base"]["dat"]["exists"].get<bool>() ? "" : " (.dat missing)") +
             (a["base"]["bin"]["exists"].get<bool>() ? "" : " (.bin missing)"));
    for (const char* list : {"subscribers", "hosts"}) {
      if (!a.contains(list)) continue;
      const Json& l = a[list];
      out.Line(std::string("     ") + list + " " + PathLine(l) +
               (l["exists"].get<bool>() ? ": " + std::to_string(l["count"].get<size_t>()) + " nodes" : ""));
    }
  }
}

// The report `j` as text.
void PrintConfigReport(const Output& out, const Run& run, const Json& j) {
  // Most values come from `j`, but the node, local system and attempt numbers are taken from
  // `run`, where they can be written with PlainDecimal. Both must therefore describe the same
  // loaded BBS.
  const Json& host = j["host"];
  out.Line("TARN directory: " + PathLine(j["tarnDir"]));
  out.Line("Network: " + j["network"].get<std::string>() + ", node " + PlainDecimal(run.host.netNode) +
           ", local system " + PlainDecimal(run.host.localSystem) + ", max attempts " +
           PlainDecimal(run.host.maxAttempts) + (run.wwiv5 ? ", WWIV 5 types (tags from KELPTAGS.NET)" : ""));
  for (const Json& f : j["files"]) out.Line("Configuration: " + PathLine(f));
  out.Line("Network directory: " + PathLine(host["netDir"]));
  out.Line("Data directory: " + PathLine(host["dataDir"]));
  out.Line("Message directory field: " + host["msgDirField"].get<std::string>());
  out.Line("Deadmail: " + PathLine(host["deadmail"]));
  out.Line("Log: " + PathLine(host["log"]));
  out.Line("Scan positions: " + PathLine(host["scanPositions"]));
  out.Line("Run lock: " + PathLine(host["lock"]));
  PrintAreas(out, j["areas"]);
  out.Line("Drives:");
  for (const Json& d : j["drives"]) out.Line("  " + d["drive"].get<std::string>() + " = " + d["host"].get<std::string>());
  if (j["drives"].empty()) out.Line("  (none: only host paths resolve)");
  out.Line("Environment:");
  for (const auto& [name, value] : j["environment"].items())
    out.Line("  " + name + (value.is_null() ? " (not set)" : "=" + value.get<std::string>()));
}

}  // namespace

int ConfigReport(const Output& out, const std::string& tarnDir, bool link) {
  Dos& dos = out.dos;
  Run run(dos);
  // Must come before the facts are gathered: the host settings, the area table and the WWIV 5
  // switch are all read from `run`.
  LoadBbs(run, tarnDir, link);
  Json j;
  j["tarnDir"] = PathFacts(dos, tarnDir, true);
  j["network"] = link ? "WWIVLink" : "WWIVnet";
  j["files"] = Json::array();
  for (const char* name : {"SYSPATHS.CFG", "DATABASE.CFG", "NETHOST.CFG"})
    j["files"].push_back(PathFacts(dos, tarnDir + "\\" + name));
  j["host"] = HostFacts(dos, run);
  j["areas"] = AreaTableFacts(run);
  j["drives"] = DriveFacts(dos);
  j["wwiv5"] = run.wwiv5;
  j["environment"] = EnvironmentFacts(dos);
  // The JSON object is complete at this point, and the text form is printed from it, so a new fact
  // has to be added to `j` first and then to PrintConfigReport.
  if (out.json) {
    out.Document(j);
    return kToolOk;
  }
  PrintConfigReport(out, run, j);
  return kToolOk;
}

}  // namespace kelp::tool
