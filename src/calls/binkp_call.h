// KELP's own BinkP transport (KELP_TRANSPORT=binkp): D and Z call the node
// over TCP, A answers a session on the socket given as standard input. The
// send file is claimed under a name of its own before it goes and given
// back when the session fails; what comes in lands as p<unique>.net for
// network1. KELP.LOG, NetDir net.log and contact.net record each session.
#pragma once

#include <optional>
#include <string>

#include "run/run.h"

namespace kelp {

// Reads KELP_TRANSPORT: "binkp" in any letter case turns the transport on;
// unset or empty leaves it off; anything else is refused at start-up
// ("KELP_TRANSPORT must be binkp").
void ReadTransportSwitch(Run& run);

// Where a node answers: NetDir binkp.net, "@<node> <host>[:<port>]", with
// binkp.local.net overriding; nullopt when neither names the node.
struct BinkpHost {
  std::string host;
  int port = 24554;
};
std::optional<BinkpHost> FindBinkpHost(Run& run, int node);

enum class CallOutcome {
  kDone,    // every file sent was acknowledged
  kFailed,  // worth another attempt
  kGiveUp,  // another attempt would fare no better (the answerer is another node, it offers no CRAM)
};
// One call to `node` with the password of its CALLOUT.NET line ("-" when
// none); the session's lines are logged. `reason` says why it failed.
CallOutcome BinkpCallOnce(Run& run, int node, const BinkpHost& host, const std::string& password,
                          std::string* reason);

// The answer of command A: one session on run.answerStream, recorded.
// True when it went well; a refused or failed session leaves the run's
// work undone.
bool BinkpAnswerOnce(Run& run);

// Before the answer takes the BBS: M_BSY to the caller, at once.
void BinkpAnswerBusy(Run& run, const std::string& why);

// Settles what a stopped session left: a join of send files half done, a
// claimed send file (given back to s<node>.NET), partial received files.
// Every run does it before any network program can run.
void SettleStoppedSessions(Run& run);

}  // namespace kelp
