// The route step: when to compute the table, and writing it whole.
#include "network/routes.h"

#include "formats/node_list.h"
#include "network/route_table.h"
#include "run/net_clock.h"
#include "run/net_files.h"
#include "run/run_log.h"

namespace kelp {
namespace {

// WWIV computes the table again only for a change this much newer.
constexpr int64_t kNewerBySeconds = 2;

int64_t UtcSeconds(const LocalTime& t) { return NetClockAt(t, -static_cast<int64_t>(t.utcOffsetSeconds)); }

// A missing file gives nullopt and an empty one an empty string; WriteRouteTable's log message
// tells the two apart.
std::optional<std::string> ReadIfThere(Run& run, const char* name) {
  const std::string path = NetFileToRead(run, name);
  if (!run.dos.FileSize(path)) return std::nullopt;
  DosFile f(run.dos, path, OpenMode::kReadExisting);
  return ReadWhole(f);
}

// The four tables share one temporary name, so they are written one after another. Truncating
// drops what a stopped run may have left there, and the inner block destroys the DosFile before
// the rename.
void WriteWhole(Run& run, const std::string& bytes, const char* name) {
  const std::string temp = NetFile(run, kRouteTableTemp);
  {
    DosFile f(run.dos, temp, OpenMode::kReadWrite);
    f.Truncate(0);
    if (!bytes.empty()) f.WriteAt(1, bytes);
  }
  run.dos.Rename(temp, NetFile(run, name));
}

void LogSkipped(Run& run, const char* file, const std::vector<SkippedLine>& skipped) {
  for (const SkippedLine& s : skipped)
    RunLog(run, "Skipped line " + std::to_string(s.line) + " of " + file + ": " + s.why);
}

}  // namespace

bool RouteTableStale(Run& run) {
  const std::optional<LocalTime> table = run.dos.FileTime(NetFileToRead(run, kBbsDataNet));
  // A missing table is stale even when the node lists are missing too; WriteRouteTable then deals
  // with their absence.
  if (!table) return true;
  bool newer = false;
  // A newer file is only noted here, not returned at once, because a file missing later in the
  // list still makes the answer false.
  for (const char* name : {kBbsListNet, kConnectNet, kCallOutNet}) {
    const std::optional<LocalTime> t = run.dos.FileTime(NetFileToRead(run, name));
    if (!t) return false;
    // The difference must exceed 2: a list 2 seconds newer leaves the table alone, one 3 seconds
    // newer does not.
    if (UtcSeconds(*t) - UtcSeconds(*table) > kNewerBySeconds) newer = true;
  }
  return newer;
}

bool WriteRouteTable(Run& run) {
  const std::optional<std::string> bbslist = ReadIfThere(run, kBbsListNet);
  std::vector<SkippedLine> skipped;
  const std::map<uint16_t, ListedNode> nodes = ParseBbsList(bbslist.value_or(""), &skipped);
  LogSkipped(run, "bbslist.net", skipped);
  // Checked before anything is written, so an unusable node list cannot replace a working table
  // with an empty one.
  if (nodes.empty()) {
    RunLog(run, bbslist ? "No node in bbslist.net: the route table stays as it was"
                        : "No bbslist.net: the route table stays as it was");
    return false;
  }
  skipped.clear();
  // Without connect.net every node is unreachable, as with WWIV's network3.
  const std::map<uint16_t, NodeLinks> links = ParseConnect(ReadIfThere(run, kConnectNet).value_or(""), &skipped);
  LogSkipped(run, "connect.net", skipped);

  const auto our = static_cast<uint16_t>(run.host.netNode);
  const std::vector<Route> routes = ComputeRoutes(nodes, links, our);
  const RouteTableFiles files = EncodeRouteTable(nodes, routes);
  WriteWhole(run, files.ind, kBbsDataInd);
  WriteWhole(run, files.rou, kBbsDataRou);
  WriteWhole(run, files.reg, kBbsDataReg);
  // RouteTableStale dates the table by this file alone, so it may only appear once the other three
  // are in place.
  WriteWhole(run, files.net, kBbsDataNet);
  ForgetNetFiles(run);

  size_t reachable = 0;
  for (const Route& r : routes) reachable += r.Reachable() ? 1 : 0;
  // With no links of ours the search never leaves our node, and ComputeRoutes leaves even our own
  // entry unreachable, since it asks for links there too.
  auto ours = links.find(our);
  if (ours == links.end() || !ours->second.any)
    RunLog(run, "Node " + std::to_string(our) + " has no links in connect.net: no node is reachable");
  RunLog(run, "Routes: " + std::to_string(routes.size()) + " nodes, " + std::to_string(reachable) + " reachable");
  return true;
}

}  // namespace kelp
