// The files of the network directory that KELP reads and the network
// programs write: on a POSIX host they write lower-case names
// (bbsdata.net), so a file may stand there under two spellings, the one a
// DOS tree brought and the one written since. The most recently changed
// is read.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "run/run.h"

namespace kelp {

// The files of the network directory by the names KELP gives them, each
// written once here; a path to one is NetFile(run, name), or
// NetFileToRead(run, name) for a file a network program may have written
// under another spelling. The area lists are named by area in run/wwiv5.h,
// through SubscriberListFileName and HostListFileName below.
//
// Packet files and what KELP keeps beside them:
inline constexpr const char* kLocalNet = "LOCAL.NET";  // packets delivered to this node; U walks it
inline constexpr const char* kClaimedLocalNet = "KELPU.WRK";  // LOCAL.NET once the walk has claimed it
// A local.net that network1 left while LO.NET goes to network2, kept beside.
inline constexpr const char* kSetAsideLocalNet = "KELPU.SAV";
// The checkpoint of a give-back in flight: LOCAL.NET's size before the
// set-aside's bytes are appended to it.
inline constexpr const char* kGiveBackCheckpoint = "KELPU.CHK";
// With KELP_KEEP=n, each file U walked is kept in this directory of
// NetDir (the sysop makes it; KELP makes no directory), the newest n of
// them, by KeptLocalNetName; one on its way is under kKeepPartial there
// until it is whole.
inline constexpr const char* kKeepDir = "KELPKEEP";
inline constexpr const char* kKeepPartial = "KELPKEEP.TMP";
// kelptool replay's copy of its file, in NetDir, until it is whole and set
// aside as kelpu.sav for the give-back to LOCAL.NET.
inline constexpr const char* kReplayCopy = "KELPREP.TMP";
inline constexpr const char* kP0Net = "P0.NET";         // B's packets, for network1
inline constexpr const char* kP1Net = "P1.NET";         // U's posts sent on and answers, for network1
inline constexpr const char* kP2Net = "P2.NET";         // only probed at the end of a run
inline constexpr const char* kLoNet = "LO.NET";         // packets U passes on, for network2
inline constexpr const char* kLocalBad = "LOCAL.BAD";   // a damaged tail of LOCAL.NET
inline constexpr const char* kDeadNet = "KELPDEAD.NET";  // packets no program here reads
inline constexpr const char* kP0Chk = "P0.CHK";         // B's checkpoint
inline constexpr const char* kLocalChk = "LOCAL.CHK";   // U's checkpoint
inline constexpr const char* kCountsJournal = "KELPU.CNT";  // its per-area counts (inbound/area_counts.h)
// A subscriber list changed by a request is replaced whole by the answer's
// batch (its new text waits here until the batch's appends have landed): a
// failure leaves the old list, a stop the one that matches the answers.
inline constexpr const char* kNewList = "kelpsub.new";
// The spellings of LO.NET and LOCAL.NET that the hand-off (and the built-in
// network's steps in network1's and network2's place) use: the lower case
// that the network programs write on a POSIX host.
inline constexpr const char* kHandOffLoNet = "lo.net";
inline constexpr const char* kHandOffLocalNet = "local.net";
// BinkP's session records, and where it finds each node's host (the second
// list is the sysop's own, read after the network's):
inline constexpr const char* kNetLog = "NET.LOG";
inline constexpr const char* kBinkpNet = "BINKP.NET";
inline constexpr const char* kBinkpLocalNet = "BINKP.LOCAL.NET";
// Read only:
inline constexpr const char* kBbsDataNet = "BBSDATA.NET";  // node data: phone numbers
inline constexpr const char* kBbsDataInd = "BBSDATA.IND";  // the node list BBSDATA.IDX is built from
inline constexpr const char* kBbsDataIdx = "BBSDATA.IDX";  // the node index (written by BuildNodeIndex)
inline constexpr const char* kCallOutNet = "CALLOUT.NET";  // the nodes to call
inline constexpr const char* kAllowNet = "ALLOW.NET";      // tags that subscription requests may name
inline constexpr const char* kDisallowNet = "DISALLOW.NET";  // nodes whose requests are refused
inline constexpr const char* kTagsNet = "KELPTAGS.NET";    // today's WWIV's area tags
inline constexpr const char* kContactNet = "CONTACT.NET";  // each node's contacts over BinkP (also written)
// The built-in network's node list and links, and the route tables it
// writes beside BBSDATA.NET and BBSDATA.IND:
inline constexpr const char* kBbsListNet = "BBSLIST.NET";
inline constexpr const char* kConnectNet = "CONNECT.NET";
inline constexpr const char* kBbsDataRou = "BBSDATA.ROU";
inline constexpr const char* kBbsDataReg = "BBSDATA.REG";
// The files network data replaces and kelptool join writes, by the names
// the network programs give them on a POSIX host (lower case):
inline constexpr const char* kWrittenBbsList = "bbslist.net";
inline constexpr const char* kWrittenConnect = "connect.net";
inline constexpr const char* kWrittenCallOut = "callout.net";
inline constexpr const char* kWrittenBinkp = "binkp.net";
inline constexpr const char* kWrittenSubsLst = "subs.lst";
inline constexpr const char* kWrittenWwivNews = "wwivnews.net";
inline constexpr const char* kWrittenCateg = "categ.net";
inline constexpr const char* kWrittenNetworks = "networks.lst";
// The built-in network's own files (lower case, as every file it creates):
inline constexpr const char* kRouteClaim = "kelprout.net";       // the p*.net being routed
inline constexpr const char* kRouteCheckpoint = "kelprout.chk";  // the routing batch's
inline constexpr const char* kRouteTableTemp = "kelprout.tmp";   // a route table file on its way into place
// Packets with no route wait here, not in dead.net, which WWIV's network3
// would send round again on its own.
inline constexpr const char* kNoRouteNet = "noroute.net";
// What follows a packet header cut short: no packet can be read there.
inline constexpr const char* kRouteSetAside = "kelpbad.net";
inline constexpr const char* kDataCheckpoint = "kelpdata.chk";  // the held network data's batch
inline constexpr const char* kDataTemp = "kelpdata.tmp";        // an update on its way into place
// Network data that is no update waits here. Not in the no-route file:
// that is routed again with every new route table, and this would go round
// (local.net, U, LO.NET, held again) each time.
inline constexpr const char* kHeldDataNet = "kelpheld.net";
inline constexpr const char* kContactCheckpoint = "kelpcont.chk";  // contact.net's replacement
inline constexpr const char* kContactSide = "kelpcont.new";        // contact.net's new text
inline constexpr const char* kJoinTemp = "kelpjoin.tmp";           // a file of kelptool join on its way

// Names made from a node or a tag:
// V<node>.LST, the date of the last call that got through.
std::string CallDateName(int32_t node);
// The send file of a node: z<node>.NET or s<node>.NET (`kind` 'z' or 's').
std::string SendFileName(char kind, int32_t node);
// s<node>.net: the send file as the built-in network's routing writes it,
// and the name a BinkP session offers it by (WWIV names it after its
// receiver).
std::string WrittenSendFileName(int32_t node);
// BinkP's files of a node N: the claim KB<N>.SND, what one session sends;
// KB<N>.ADD, a file on its way into it; KB<N>.CHK, the checkpoint of that
// join; KB<N>.LCK, held while a session ships the claim.
enum class BinkpFile { kClaim, kAdd, kJoinCheckpoint, kLock };
std::string BinkpFileName(BinkpFile file, int32_t node);
// The node N of a name KB<N>.SND, KB<N>.ADD or KB<N>.CHK as BinkpFileName
// makes it (letter case aside, N from 1 to 65535); nullopt for any other.
std::optional<int32_t> BinkpClaimNodeOf(std::string_view name);
// A file BinkP receives: KBIN<k>.TMP while it comes, then PKB<k>.NET, a
// name network1 takes (p*.net) that is none of KELP's own (P0, P1, P2) nor
// WWIV's (p1-0-0.net).
std::string BinkpInboundName(int k);
std::string BinkpReceivedName(int k);
// Whether `name` is such a file on its way in (KBIN*.TMP, letter case
// aside): one a stopped session was receiving.
bool IsBinkpInboundName(std::string_view name);
// An area's subscriber list N<x>.NET and host list NN<x>.NET, x its tag or
// subtype.
std::string SubscriberListFileName(std::string_view x);
std::string HostListFileName(std::string_view x);
// The note an answer to a subscription request is appended to: SA<tag>.NET
// when granted, SR<tag>.NET when refused.
std::string SubAnswerName(bool granted, std::string_view tag);

// A kept LOCAL.NET: YYYYMMDD-HHMMSS-NNN.NET, the date and time of its keep
// in UTC and its number among those kept in that second (from 1), so that
// the names sort as the files' ages do.
std::string KeptLocalNetName(const LocalTime& utc, int number);
// Whether a name in kKeepDir is one that KeptLocalNetName makes (any case).
bool IsKeptLocalNetName(std::string_view name);

// NetDir + `name`: the one way a path in the network directory is made.
std::string NetFile(const Run& run, std::string_view name);

// The files of a directory that one name names, letter case ignored.
struct Spellings {
  std::vector<std::string> names;  // every such file (no directory), in byte order
  // The one to read: the most recently changed; of several changed at the
  // same time the exact spelling, else the first in byte order (as a DOS
  // lookup would pick). Empty when `names` is.
  std::string chosen;
  bool newer = false;  // `chosen` changed after every other spelling
};

// The names of a directory's entries (in byte order) that are spelled more
// than one way: by lower-case name, every spelling in byte order.
using SpelledApart = std::map<std::string, std::vector<std::string>>;
SpelledApart SeveralSpellings(const std::vector<std::string>& names);

// Which of `spellings` (entries of `dir`, a DOS directory path ending in a
// backslash as NetDir does, that equal `name` without regard to letter
// case, in byte order) to read, by their times as `dos` has them. A
// spelling gone since the listing, a directory or one unreadable is left
// out.
Spellings SpellingsOf(Dos& dos, const std::string& dir, const std::vector<std::string>& spellings,
                      std::string_view name);

// The log's line for a choice among spellings: "Two spellings of NAME in
// NETDIR: read SPELLING, the newer".
std::string SpellingsLine(const Run& run, std::string_view name, const Spellings& s);

// The DOS path by which to read NetDir + `name` (BBSDATA.NET, a list file):
// NetDir + `name` as given while there is at most one spelling, so that
// lookups, reports and logs stay as they were; else NetDir + the chosen
// spelling, and the first time in the run for that name KELP.LOG gets
// "Two spellings of NAME in NETDIR: read SPELLING, the newer" (unless the
// run writes nothing). NetDir is listed once until ForgetNetFiles, and a
// name gives the same path until then, so that what a run keeps by path
// stays one entry. Never throws for the listing: a NetDir that cannot be
// listed reads `name` as given.
std::string NetFileToRead(Run& run, std::string_view name);

// Whether NetFileToRead chose among two spellings of `name` or more. An
// empty file so chosen is not deleted as an empty one is: the older
// spelling would be read in its place.
bool ReadAmongSpellings(Run& run, std::string_view name);

// NetDir may have changed under the run (a program ran): NetFileToRead
// looks again.
void ForgetNetFiles(Run& run);

}  // namespace kelp
