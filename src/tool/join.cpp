// kelptool join: the files a new leaf needs in its network directory, so
// that the built-in network routes, calls its hub and takes updates from
// the first run on.
#include <algorithm>
#include <memory>

#include "platform/dos_path.h"
#include "run/net_files.h"
#include "tool/tool.h"

namespace kelp::tool {
namespace {

constexpr int64_t kMaxPort = 65535;

// The files join writes, in the order written: CALLOUT.NET last, so that a
// directory without it was not finished.
constexpr const char* kJoinFiles[] = {kWrittenBbsList, kWrittenConnect, kWrittenBinkp, kWrittenCallOut};

// Why HOST[:PORT] cannot stand in binkp.net; empty when it can. An IPv6
// address goes in brackets, as binkp.net has it.
std::string HostProblem(const std::string& address) {
  if (address.empty()) return "--host is empty";
  // Contents sets the host unquoted after a blank, so a blank or line end inside it would break up
  // the line. The cast keeps bytes above 0x7F from counting as negative, and so as control
  // characters.
  for (char c : address)
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) return "--host may not hold a blank or a control character";
  std::string host = address, port;
  if (address[0] == '[') {
    const size_t close = address.find(']');
    if (close == std::string::npos || close == 1) return "--host: an address in brackets needs its closing ]";
    // For "[::1]:24554" the ] is at index 4, so the port is taken from index 6 and the host is the
    // three characters "::1". Without anything after the ], port stays empty and is not checked.
    if (close + 1 < address.size()) {
      if (address[close + 1] != ':') return "--host: only :PORT may follow the ]";
      port = address.substr(close + 2);
      if (port.empty()) return "--host: the port after : is missing";
    }
    host = address.substr(1, close - 1);
  } else if (const size_t colon = address.find(':'); colon != std::string::npos) {
    // With a second colon outside brackets, nothing tells where an IPv6 address ends and a port
    // begins.
    if (address.find(':', colon + 1) != std::string::npos)
      return "--host: write an IPv6 address in brackets ([::1]:24554)";
    host = address.substr(0, colon);
    port = address.substr(colon + 1);
    if (port.empty()) return "--host: the port after : is missing";
  }
  // Catches input such as ":24554", where the colon comes first and leaves no host before it.
  if (host.empty()) return "--host names no host";
  if (!port.empty()) {
    // The tests before std::stoll let only one to five digits reach it, so it can neither throw
    // nor overflow. "99999" passes them and then fails the upper limit; "0" fails the lower one.
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos || std::stoll(port) < 1 ||
        std::stoll(port) > kMaxPort)
      return "--host: the port must be 1 to 65535";
  }
  return "";
}

// Why the password cannot stand in CALLOUT.NET's quotes. Never says the
// password itself: it is a secret.
std::string PasswordProblem(const std::string& pw) {
  // Contents puts the password between quotes without any escaping: a quote inside would end it
  // early, and a line end would split the entry. Blanks and bytes above 0x7F are allowed.
  if (pw.empty()) return "--password is empty";
  for (char c : pw)
    if (c == '"' || static_cast<unsigned char>(c) < ' ' || c == 0x7f)
      return "--password may not hold a quote or a control character";
  return "";
}

// NetDir's names that spell `name` (letter case aside).
std::vector<std::string> SpellingsOf(const std::vector<std::string>& names, const std::string& name) {
  // More than one can turn up where the disk tells upper from lower case; FindExisting refuses
  // that case.
  std::vector<std::string> found;
  for (const std::string& n : names)
    if (EqualsIgnoreAsciiCase(n, name)) found.push_back(n);
  return found;
}

// "CALLOUT.NET" -> "callout.bak": a new name, so lower case, as every file
// created here.
std::string BackupName(const std::string& spelling) {
  // Cuts four characters, a dot and a three-letter extension, so each name in kJoinFiles must end
  // that way. On a name shorter than four characters the subtraction would wrap.
  return LowerAscii(spelling.substr(0, spelling.size() - 4)) + ".bak";
}

void WriteWhole(Run& run, const std::string& name, const std::string& bytes) {
  Dos& dos = run.dos;
  // The bytes go to a temporary file that is renamed once complete, so a stop in the middle of
  // writing leaves no half-written file under the real name.
  const std::string temp = NetFile(run, kJoinTemp);
  {
    // The inner block closes the file before the rename below.
    DosFile f(dos, temp, OpenMode::kReadWrite);
    // Drops what an earlier, stopped join may have left in the temporary file; otherwise a longer
    // leftover would show after the new bytes.
    f.Truncate(0);
    f.WriteAt(1, bytes);
  }
  dos.Rename(temp, NetFile(run, name));
}

std::string Node(int64_t n) { return "@" + std::to_string(n); }

// The contents of each file, by name.
std::string Contents(const JoinOptions& o, const std::string& name) {
  // The files describe a network of two nodes, each connected to the other at cost 1.00. For node
  // 5 and hub 1 the connect file holds "@5 1=1.00" and "@1 5=1.00".
  const std::string us = Node(o.node), hub = Node(o.hub);
  if (name == kWrittenBbsList)
    return us + " *000-000-INET #33600 |! \"Node " + std::to_string(o.node) + "\"\r\n" + hub +
           " *000-000-INET #33600 |! \"Hub " + std::to_string(o.hub) + "\"\r\n";
  if (name == kWrittenConnect)
    return us + " " + std::to_string(o.hub) + "=1.00\r\n" + hub + " " + std::to_string(o.node) + "=1.00\r\n";
  if (name == kWrittenBinkp) return hub + " " + o.host + "\r\n";
  // The fallback for every name not matched above, meant for kWrittenCallOut. A name added to
  // kJoinFiles needs its own branch, or the password would be written to that file too.
  return hub + " \"" + o.password + "\"\r\n";
}

// What the sysop does next, as lines.
std::vector<std::string> NextSteps(const JoinOptions& o, const std::string& wwiv5) {
  // Carries /LINK along, so that the suggested commands work on the same network as this join.
  const std::string tarn = o.tarnDir + (o.link ? " /LINK" : "");
  const std::string env = "KELP_WWIV5=" + wwiv5 + " KELP_TRANSPORT=binkp KELP_NETWORK=builtin";
  return {
      "Ask the sysop of " + Node(o.hub) + " to list " + Node(o.node) +
          " in the hub's callout.net with the same password.",
      "Give every kelp run of this BBS the environment " + env + ".",
      "Call the hub on an interval, since a hub never calls a leaf; from cron, with WORKDIR and the",
      "KELP_DRIVE_ settings of the nightly run:",
      "  */30 * * * * cd WORKDIR && export " + env + " && kelp Z" + std::to_string(o.hub) + " '" + tarn + "'",
      "or with systemd: examples/kelp-poll.service and examples/kelp-poll.timer.",
      "Run kelp B and kelp U as before (examples/kelp-nightly.*), and check with kelptool doctor " + tarn + ".",
  };
}

// The files of a join that `netDir` already holds (as spelled there) into
// `existing`; the exit code when that refuses the join.
std::optional<int> FindExisting(const Output& out, const std::vector<std::string>& names, const std::string& netDir,
                                bool force, std::vector<std::string>& existing) {
  for (const char* name : kJoinFiles) {
    // Two spellings are refused even with --force, since BackupName turns both into the same .bak
    // name and only one could be kept.
    const std::vector<std::string> spellings = SpellingsOf(names, name);
    if (spellings.size() > 1)
      return out.Error("two spellings of " + std::string(name) + " in " + VisibleText(netDir) +
                           ": remove one, nothing written",
                       kToolFailed);
    // Keeps the spelling found on disk, because the rename in Join has to name that very file.
    if (!spellings.empty()) existing.push_back(spellings[0]);
  }
  if (existing.empty() || force) return std::nullopt;
  std::string list;
  for (const std::string& e : existing) list += (list.empty() ? "" : ", ") + e;
  return out.Error(VisibleText(netDir) + " already holds " + list + ": nothing written (--force keeps each as .bak)",
                   kToolFailed);
}

// The report `j` of the join as text.
void PrintJoined(const Output& out, const JoinOptions& o, const std::string& netDir, const Json& j) {
  out.Line(j["network"].get<std::string>() + " node " + Node(o.node) + " joined through hub " + Node(o.hub) +
           " at " + o.host + ", in " + VisibleText(netDir) + " (" + out.dos.HostPathOf(netDir) + ")");
  std::string files;
  for (const auto& w : j["written"]) files += (files.empty() ? "" : ", ") + w.get<std::string>();
  out.Line("Written: " + files + " (the password is in callout.net)");
  for (const auto& k : j["kept"]) out.Line("Kept " + k["file"].get<std::string>() + " as " + k["as"].get<std::string>());
  out.Line("Next:");
  for (const auto& line : j["next"]) out.Line("  " + line.get<std::string>());
}

}  // namespace

int Join(const Output& out, const JoinOptions& o) {
  // All checks of the options come before the disk is touched, so a usage error leaves everything
  // as it was.
  if (o.node == o.hub) return out.Error("--node and --hub must be two nodes", kToolUsage);
  for (const std::string& problem : {HostProblem(o.host), PasswordProblem(o.password)})
    if (!problem.empty()) return out.Error(problem, kToolUsage);

  Dos& dos = out.dos;
  Run run(dos);
  LoadBbs(run, o.tarnDir, o.link);
  const std::string network = o.link ? "WWIVLink" : "WWIVnet";
  // Node numbers run past 32767, which a signed 16-bit field holds as negative: the cast turns
  // -25536 back into 40000 before the comparison with --node.
  const int64_t configured = static_cast<uint16_t>(run.host.netNode);
  if (configured != o.node)
    return out.Error("NETHOST.CFG names node " + std::to_string(configured) + " for " + network + ", not " +
                         std::to_string(o.node),
                     kToolFailed);
  const std::string& netDir = run.host.netDir;
  const std::optional<std::vector<std::string>> names = dos.ListNames(netDir);
  if (!names)
    return out.Error("the network directory NETHOST.CFG names for " + network + ", " + VisibleText(netDir) + " (" +
                         dos.HostPathOf(netDir) + "), is not there",
                     kToolFailed);

  // kelp runs write the same directory.
  const std::unique_ptr<DosLock> lock = dos.Lock(run.host.dataDir + "KELP.LCK", 0);
  // The wait given above is 0, so a running kelp makes join give up at once. Otherwise the lock is
  // held until Join returns, over both the renames and the writes.
  if (!lock) return out.Error("KELP is running on this BBS; try again later", kToolBusy);

  std::vector<std::string> existing;
  if (const std::optional<int> refused = FindExisting(out, *names, netDir, o.force, existing)) return *refused;

  Json kept = Json::array();
  // Every old file moves aside before the first new one is written. An old file in other letter
  // case would otherwise stay beside the new one, and the next join would refuse the two
  // spellings.
  for (const std::string& e : existing) {
    dos.Rename(NetFile(run, e), NetFile(run, BackupName(e)));
    kept.push_back(Json{{"file", e}, {"as", BackupName(e)}});
  }
  Json written = Json::array();
  for (const char* name : kJoinFiles) {
    WriteWhole(run, name, Contents(o, name));
    written.push_back(name);
  }

  const std::string wwiv5 = o.link ? "WWIVLINK" : "WWIVNET";
  // Both forms of the report come from this object, so PrintJoined relies on the keys set here.
  // The password is left out of it; the text only says which file holds it.
  Json j;
  j["network"] = network;
  j["node"] = o.node;
  j["hub"] = o.hub;
  j["host"] = o.host;
  j["netDir"] = PathFacts(dos, netDir, true);
  j["written"] = written;
  j["kept"] = kept;
  j["environment"] = Json{{"KELP_WWIV5", wwiv5}, {"KELP_TRANSPORT", "binkp"}, {"KELP_NETWORK", "builtin"}};
  j["next"] = NextSteps(o, wwiv5);
  if (out.json) {
    out.Document(j);
    return kToolOk;
  }
  PrintJoined(out, o, netDir, j);
  return kToolOk;
}

}  // namespace kelp::tool
