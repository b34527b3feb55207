// kelptool: the sysop's look at a TARN BBS and its network files, and a
// few acts on them. The subcommands that look read through the platform
// layer and never write, create, rename or delete a file of the BBS; those
// that act take the run lock as kelp does (HoldBbs) and write through the
// batch pipeline (join: each file under a temporary name, renamed in).
// Each builds its facts as JSON values; the text output is drawn from the
// same values.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "formats/message_base.h"
#include "formats/packet_file.h"
#include "formats/scan_positions.h"
#include "platform/dos.h"
#include "run/run.h"

namespace kelp::tool {

using Json = nlohmann::ordered_json;

// Exit statuses of kelptool.
inline constexpr int kToolOk = 0;
inline constexpr int kToolFindings = 1;  // warnings, damage, records never sent
inline constexpr int kToolFailed = 2;    // failures, or a file that could not be read
inline constexpr int kToolUsage = 64;    // a bad command line
inline constexpr int kToolOutOfMemory = 1;  // an allocation failed: the output stops short
inline constexpr int kToolBusy = 75;        // a kelp run or a network program holds the BBS: try later

// Where the output goes: text lines, or JSON (one document, or one object
// per line for long listings).
struct Output {
  Dos& dos;
  bool json = false;
  void Line(std::string_view text) const { PrintLine(dos, text); }
  // Part of a line, for texts written as they are read.
  void Print(std::string_view text) const { dos.Print(text); }
  void Document(const Json& j) const { PrintLine(dos, j.dump(2, ' ', false, Json::error_handler_t::replace)); }
  void Record(const Json& j) const { PrintLine(dos, j.dump(-1, ' ', false, Json::error_handler_t::replace)); }
  // A failure: "kelptool: " and the message on standard error; with JSON
  // also {"error": message} on standard output, for the script that reads
  // it. Returns `status`.
  int Error(const std::string& message, int status) const;
};

// Shows "what: NN% (x of y MB)" on standard error for files larger than a
// few megabytes, at most once per percent; cleared when it goes.
class Progress {
 public:
  Progress(Dos& dos, std::string what, int64_t total);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  void At(int64_t done);

  static constexpr int64_t kThreshold = int64_t{4} << 20;

 private:
  Dos& dos_;
  std::string what_;
  int64_t total_;
  int shown_ = -1;
};

// The BBS as kelp loads it: the run's host settings and area table, for a
// run that writes nothing. Throws DosError as kelp's start-up would.
void LoadBbs(Run& run, const std::string& tarnDir, bool link);

// A path for reports: the DOS path, the host path it resolves to, and
// whether a file (or directory, for `dir`) is there.
Json PathFacts(Dos& dos, const std::string& dosPath, bool dir = false);

// The bytes of an existing file, read only; nullopt when there is none.
std::optional<std::string> ReadIfThere(Dos& dos, const std::string& path);

// "YYYY-MM-DD HH:MM:SS" of a UNIX time shifted by `offsetSeconds`.
std::string StampText(int64_t unixSeconds, int64_t offsetSeconds = 0);
// A day as YYYYMMDD, which orders as the days do.
using Day = int64_t;
// "YYYY-MM-DD" of --since; nullopt when it is no such date.
std::optional<Day> ParseDay(const std::string& text);
// Seconds since 1970 in UTC of a local time.
int64_t UtcSecondsOf(const LocalTime& t);

// The name part of a DOS or host path.
std::string BaseName(std::string_view path);

// A DosError as the sysop reads it: the DOS message, the operation, the DOS
// and host paths.
std::string DescribeError(Dos& dos, const DosError& e);

// How U's walk of a packet file ends: its whole packets, and the damaged
// tail that U keeps in LOCAL.BAD (damagedAt 0: none).
struct PacketWalk {
  int64_t size = 0;
  int64_t packets = 0;
  int64_t damagedAt = 0;
  int64_t damagedBytes = 0;
};
PacketWalk WalkPacketFile(Dos& dos, const std::string& path);
// Walks an open packet file with U's reader: a whole packet at each
// position (`onPacket` gets it and its number from 1, and stops the walk
// by returning false), or a damaged tail that runs to the end of the file.
// `what` names the walk on the progress line.
PacketWalk WalkPackets(Dos& dos, DosFile& f, const std::string& what,
                       const std::function<bool(const PacketAt&, int64_t)>& onPacket);
// "Damaged packet at byte N of NAME: M bytes would be kept in LOCAL.BAD".
std::string DamageLine(const std::string& name, const PacketWalk& end);

// For a subcommand that changes the BBS: takes the run lock into `lock`,
// waits as kelp does for a network program to end, and settles a batch
// that a stopped B left. Returns the exit status when the BBS is busy
// (kToolBusy, said on standard error); nullopt when it is held.
std::optional<int> HoldBbs(const Output& out, Run& run, std::unique_ptr<DosLock>& lock);

// The subcommands. Each returns its exit status.
struct PktOptions {
  std::string file;
  std::optional<std::string> tarnDir;  // to show where U would route LOCAL.NET's packets
  bool link = false;
  int64_t number = 0;  // for show
};
int PktList(const Output& out, const PktOptions& o);
int PktShow(const Output& out, const PktOptions& o);
int PktCheck(const Output& out, const PktOptions& o);

// pkt split, keep and cut: new files only, created exclusively.
struct PktActOptions {
  std::string file;
  std::string out;   // the new file (split: the good prefix); default beside `file`
  std::string tail;  // split: the damaged tail
  std::vector<std::string> ranges;  // keep, cut: "N" or "N-M"
};
// The whole packets (up to a damaged tail) to one new file, the rest to
// another: the two end to end are the file's bytes.
int PktSplit(const Output& out, const PktActOptions& o);
// The packets `ranges` names (keep), or all the others and a damaged tail
// (cut), in the file's order, to a new file.
int PktSelect(const Output& out, const PktActOptions& o, bool keep);

int ConfigReport(const Output& out, const std::string& tarnDir, bool link);
// Each area's base, list files and what B would send, as config shows them.
Json AreaTableFacts(Run& run);

struct DoctorOptions {
  std::string tarnDir;
  bool link = false;
  bool quiet = false;
  // UNIX time now, to check the network stamp against.
  std::function<int64_t()> unixNow;
};
int Doctor(const Output& out, const DoctorOptions& o);

// join: the files a new leaf of the built-in network needs in NetDir
// (bbslist.net and connect.net of the two nodes, binkp.net with the hub's
// address, callout.net with the hub's line and password), under the run
// lock; existing ones only with `force`, each kept as .bak. The password
// is written to callout.net and nowhere else: never printed, never in JSON.
struct JoinOptions {
  std::string tarnDir;
  bool link = false;
  int64_t node = 0, hub = 0;
  std::string host;  // HOST[:PORT], [IPv6][:PORT]
  std::string password;
  bool force = false;
};
int Join(const Output& out, const JoinOptions& o);

struct BaseOptions {
  std::string area;  // a number of the table, a base name, or "all"
  std::string tarnDir;
  bool link = false;
  bool bodies = false;
  int64_t from = 1, count = -1;  // dump: the records to print
};
// Local posts that B will never send: without the network's sent bit, posts
// B would send were it to scan them, they lie before the record where it
// starts. Where B has no position in the base yet (see StartAfterPosition)
// it starts after the last record that carries the bit: a post written
// before an import is hidden so, and once B has run its position is past it.
struct HiddenPosts {
  int64_t count = 0;
  int64_t first = 0;      // the first of them
  int64_t bStartsAt = 0;  // the record B starts at
  bool positioned = false;  // B starts after its own position
};
// Area `a`'s, when it has any; `positions` as B reads KELPSCAN.DAT.
std::optional<HiddenPosts> HiddenPostsOf(Run& run, int a, const ScanPositions& positions);
ScanPositions LoadPositions(Run& run);

// An area's base opened for reading only; not `there` when a file is missing.
struct OpenedBase {
  MessageBase base;
  bool there = false;
  int64_t datSize = 0;
};
OpenedBase OpenForReading(Dos& dos, const std::string& basePath);

// The areas `selector` names: "all", a number of the table, or a base name.
// Throws DosError when it names none.
std::vector<int> SelectAreas(Run& run, const std::string& selector);
// Per area what B would look at and send from where it starts now, as
// base pending shows it; and its text.
Json PendingFacts(Run& run, const std::vector<int>& areas, const ScanPositions& positions);
void PrintPending(const Output& out, const Json& pending);

// catchup: B's position in each area moves to its last record, so the
// next B sends only what comes after. resend: it moves back to the record
// before `from` (or the first dated `since` or later), so the next B sends
// the records from there that lack the sent bit; never forward.
struct MoveOptions {
  std::string area;
  std::string tarnDir;
  bool link = false;
  int64_t from = 0;   // resend: the first record to send again
  std::string since;  // resend: YYYY-MM-DD
};
int BaseCatchup(const Output& out, const MoveOptions& o);
int BaseResend(const Output& out, const MoveOptions& o);

// report: per night (runs before noon belong to the night before) what
// KELP.LOG says: mail in and out per area, e-mail, deadmail, calls, stops.
// The area table names the areas where the BBS loads; the log alone is
// enough. `html`: also a self-contained page with a chart, written whole.
struct ReportOptions {
  std::string tarnDir;
  bool link = false;
  std::string since;  // YYYY-MM-DD: the nights from then on
  std::string log = "KELP.LOG";
  std::string html;
};
int Report(const Output& out, const ReportOptions& o);

// dead list: per subtype or tag of the dead-mail ledger the posts, their
// first and last dates, a few titles, and the area the table has now.
// dead retoss: the ledger's posts whose area exists now (those `selector`
// names: "subtype N", "tag T", a bare number or tag; all when empty)
// imported as U imports, and taken out of the ledger, in one batch under
// the run lock.
struct DeadOptions {
  std::string tarnDir;
  bool link = false;
  std::string selector;
};
int DeadList(const Output& out, const DeadOptions& o);
int DeadRetoss(const Output& out, const DeadOptions& o);

// replay FILE --import: FILE's packets added to LOCAL.NET as network1
// adds them (through the give-back of a set-aside local.net, so that a
// stop adds them once or not at all), then U as kelp runs it, all under
// the run lock; FILE is only read. Returns U's exit status (kelp's), 75
// when the BBS is busy, kToolFailed when FILE cannot be read or is a file
// that U walks itself.
struct ReplayOptions {
  std::string file;
  std::string tarnDir;
  bool link = false;
};
int Replay(const Output& out, const ReplayOptions& o);

// A replay's U hands off to a second run of KELP, which on the host is this
// very program: started so (KELP_ROUND set, the command word U first), it
// is run as kelp.
bool IsHandOffRun(const std::vector<std::string>& args, bool roundSet);

int BaseCheck(const Output& out, const BaseOptions& o);
int BasePending(const Output& out, const BaseOptions& o);
int BaseDump(const Output& out, const BaseOptions& o);

// dry: kelp's own U or B (`command`), in-process, on a copy-on-write
// overlay of the disk (OverlayDos): its console as the run prints it (with
// JSON, kept in the document), then what it would have changed: files
// created, appended, changed or deleted (for message bases the records
// written and re-marked), the packets of P0.NET, P1.NET, LO.NET and
// KELPDEAD.NET per main type, KELP.LOG's new lines and the command lines
// that would have run (none runs; each ends with 0, so the hand-off stops
// at its first round). Returns the status kelp would end with.
struct DryOptions {
  std::string command;  // "U" or "B"
  std::string tarnDir;
  bool link = false;
  // A file walked as LOCAL.NET, in its place (the file only read).
  std::optional<std::string> localNet;
};
int Dry(const Output& out, const DryOptions& o);

// The whole command line of kelptool (without the program name).
int RunKelpTool(const std::vector<std::string>& args, Dos& dos, std::function<int64_t()> unixNow = {});

}  // namespace kelp::tool
