// The network programs' jobs, run as programs or built in.
#include "network/network_step.h"

#include "netprog/run_command_line.h"
#include "network/contacts.h"
#include "network/network_data.h"
#include "network/route_files.h"
#include "network/routes.h"
#include "platform/dos_path.h"
#include "run/net_files.h"
#include "run/network_busy.h"
#include "run/node_index.h"
#include "run/wwiv5.h"

namespace kelp {

void ReadNetworkSwitch(Run& run) {
  std::optional<std::string> v = run.dos.GetEnv("KELP_NETWORK");
  if (!v || v->empty()) return;
  if (!EqualsIgnoreAsciiCase(*v, "builtin")) throw StartupRefused("KELP_NETWORK must be builtin or unset");
  if (!run.wwiv5)
    throw StartupRefused(std::string("KELP_NETWORK=builtin needs KELP_WWIV5 for ") +
                         (run.IsLink() ? "WWIVLink" : "WWIVnet"));
  run.builtinNetwork = true;
}

bool RunNetworkStep(Run& run, std::string_view line) {
  if (!run.builtinNetwork) return RunNetworkProgram(run, line);
  const std::vector<std::string> argv = SplitCommandLine(line);
  const std::string name = argv.empty() ? std::string() : LowerAscii(argv[0]);
  // A WWIV program sharing NetDir must not run beside the step.
  WaitForNetworkPrograms(run);
  if (name == "network1") {
    // U computes the table only when an update came. A new node (kelptool
    // join) has none before its first update, and a list edited by hand
    // would wait for the next: computed here first, as WWIV decides it.
    if (RouteTableStale(run) && run.dos.FileSize(NetFileToRead(run, kBbsListNet)) && WriteRouteTable(run)) {
      BuildNodeIndex(run);
      AddCalloutContacts(run);
      RouteHeldAgain(run);
    }
    if (RouteNetDir(run)) UpdateContactsAfterRouting(run);
  } else if (name == "network2") {
    if (ApplyNetworkData(run)) run.nodeListsChanged = true;
  } else if (name == "network3") {
    if ((run.nodeListsChanged || RouteTableStale(run)) && WriteRouteTable(run)) {
      run.nodeListsChanged = false;
      RouteHeldAgain(run);
    }
    // WWIV's network3 does this at every run, whether or not the table changed.
    AddCalloutContacts(run);
  } else {
    return RunNetworkProgram(run, line);
  }
  return true;
}

}  // namespace kelp
