// The run-wide values of one KELP run: the command line, the host settings,
// the area table and the run's counters, in one plain struct passed by
// reference to every operation.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/dos.h"
#include "platform/dos_net.h"
#include "run/area_table.h"

namespace kelp {

enum class NetworkMode { kWwivNet, kWwivLink };

struct HostSettings {
  std::string netDir;   // ends in a backslash; relative to the current directory
  std::string dataDir;  // ends in a backslash
  std::string msgDir;   // the message-base directory field, blanks removed
  int16_t netNode = 0;
  int16_t localSystem = 0;
  int16_t maxAttempts = 0;
};

struct RunTotals {
  int32_t imported = 0;
  int32_t mailSent = 0;
  int32_t redistributed = 0;
  int32_t routed = 0;
  int32_t emailsReceived = 0;
  int32_t postsReceived = 0;
};

// What NetFileToRead (run/net_files.h) found in NetDir: the names spelled
// more than one way (lower case: the spellings) and the path it gave each,
// until a program may have changed the directory; and the names whose
// spellings the log has named, once a run.
struct NetFileChoices {
  struct Choice {
    std::string path;
    bool several = false;  // chosen among two spellings or more
  };
  std::optional<std::map<std::string, std::vector<std::string>>> spelledApart;
  std::map<std::string, Choice> byName;
  std::set<std::string> logged;  // lower case
};

struct Run {
  explicit Run(Dos& d) : dos(d) {}
  Dos& dos;

  std::string commandWord;  // upper case
  std::string homeDir;      // as given: no backslash added, nothing trimmed
  NetworkMode mode = NetworkMode::kWwivNet;

  HostSettings host;
  // Entry 1 is the e-mail area; entries 1..AreaCount() the table.
  AreaTable areas;
  RunTotals totals;

  // Today's WWIV packet types (KELP_WWIV5) for the run's network.
  bool wwiv5 = false;
  // The network programs' jobs done by KELP itself (KELP_NETWORK=builtin).
  bool builtinNetwork = false;
  // The built-in network2 step replaced bbslist.net or connect.net: the
  // route step computes the table whatever the files' times say.
  bool nodeListsChanged = false;
  // With them: the first area of each tag (letter case ignored), in the
  // order of the tags so compared (see AreaOfTag).
  std::vector<int> areasByTag;

  bool logHeaderWritten = false;
  int round = 0;  // hand-off depth, from KELP_ROUND
  // Work the run could not do (a call that failed, a network program not
  // found): it still ends normally, with its own exit status.
  bool workLeftUndone = false;
  // The exit status of the hand-off's second run, when it had one other
  // than 0: the status of this run too, since its work is part of it.
  int secondRunStatus = 0;
  std::vector<std::string> programsNotFound;  // each logged once
  NetFileChoices netFiles;
  // KELP's own BinkP transport (KELP_TRANSPORT=binkp) for D, Z and A, and
  // the network seam it goes through; A's connection, once taken.
  bool binkp = false;
  DosNet* net = nullptr;
  std::unique_ptr<NetStream> answerStream;
  // False for kelptool, which writes no file of the BBS, KELP.LOG included.
  bool writesFiles = true;

  int AreaCount() const { return static_cast<int>(areas.size()) - 1; }
  bool IsLink() const { return mode == NetworkMode::kWwivLink; }
};

}  // namespace kelp
