// The routing step over NetDir: claim, route, land, delete.
#include "network/route_files.h"

#include <algorithm>
#include <map>
#include <memory>

#include "formats/bytes.h"
#include "formats/node_list.h"
#include "formats/packet_file.h"
#include "network/route_table.h"
#include "network/routing.h"
#include "platform/dos_path.h"
#include "run/batch.h"
#include "run/net_files.h"
#include "run/run_log.h"

namespace kelp {
namespace {

// The batch names one file per next hop; a larger record gets a larger
// layout by itself.
constexpr size_t kSlotSize = 16384;
// The checkpoint's state: the claimed file's name after one of these.
constexpr char kRouting = 'R';
constexpr char kRouted = 'D';

bool IsPendingName(std::string_view name) {
  return name.size() >= 5 && (name[0] == 'p' || name[0] == 'P') &&
         EqualsIgnoreAsciiCase(name.substr(name.size() - 4), ".net");
}

bool IsHopName(std::string_view name) {
  if (name.size() < 6 || name[0] != 's' || name.substr(name.size() - 4) != ".net") return false;
  const std::string_view digits = name.substr(1, name.size() - 5);
  return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

struct Totals {
  std::map<uint16_t, int> toHop;
  int here = 0;
  int dead = 0;
  int All() const {
    int n = here + dead;
    for (const auto& h : toHop) n += h.second;
    return n;
  }
};

// The claimed file as it is routed: what it reads from, and what it
// gathers for the batch and the log.
struct Claim {
  Claim(DosFile& file, int64_t fileSize, const std::string& fileName, std::string routingLine)
      : in(file), size(fileSize), name(fileName), line(std::move(routingLine)) {}
  DosFile& in;
  int64_t size;
  const std::string& name;  // the name it came by
  std::string line;         // the routing line we add
  Batch batch;
  std::vector<std::string> notes;
};

// One packet of the claim, its text cut short by the end of the file.
struct ClaimedPacket {
  NetHeader header;
  int64_t pos = 0;
  int64_t textPos = 0;
  int64_t textLength = 0;
  int64_t Next() const { return textPos + textLength; }
};

std::vector<uint16_t> ReadList(DosFile& in, const ClaimedPacket& k) {
  std::string listBytes(2 * size_t{k.header.listLength}, '\0');
  if (!listBytes.empty()) in.ReadAt(k.pos + static_cast<int64_t>(kNetHeaderSize), listBytes.data(), listBytes.size());
  std::vector<uint16_t> list;
  for (size_t i = 0; i < listBytes.size(); i += 2) list.push_back(GetU16(reinterpret_cast<const uint8_t*>(&listBytes[i])));
  return list;
}

// Where the routing line goes in the text (npos: nowhere): found in the
// text's first bytes, more read only while the fields run on.
size_t RoutingLineSplit(const Claim& c, const ClaimedPacket& k) {
  if (static_cast<uint64_t>(k.textLength) + c.line.size() >= kRoutedTextLimit ||
      RoutingLineAt(k.header.mainType, "") == std::string_view::npos)
    return std::string_view::npos;
  std::string text(static_cast<size_t>(k.textLength), '\0');
  if (!text.empty()) c.in.ReadAt(k.textPos, text.data(), text.size());
  return RoutingLineAt(k.header.mainType, text);
}

class Router {
 public:
  Router(Run& run, std::map<uint16_t, uint16_t> hops)
      : run_(run),
        hops_(std::move(hops)),
        our_(static_cast<uint16_t>(run.host.netNode)),
        checkpoint_(run.dos, NetFile(run, kRouteCheckpoint), kSlotSize) {}

  // Finishes what a stopped run left; false when the checkpoint is none
  // of ours, and nothing may be routed.
  bool Settle();
  // Routes the claimed file, first named `name`.
  void RouteClaim(const std::string& name);
  bool HaveClaim() { return run_.dos.FileSize(ClaimPath()).has_value(); }
  std::string ClaimPath() const { return NetFile(run_, kRouteClaim); }
  void LogTotals();

 private:
  BatchTarget& Target(const std::string& name);
  bool Ours(const FileMark& m) const;
  // The packet at `pos`; nullopt when nothing more can be read (the rest
  // is set aside).
  std::optional<ClaimedPacket> ReadPacketAt(Claim& c, int64_t pos);
  // Adds the copies of `k` to the batch, our routing line at `at` of the
  // text (npos: none).
  void AppendCopies(Claim& c, const ClaimedPacket& k, const std::vector<uint16_t>& list, size_t at);

  Run& run_;
  std::map<uint16_t, uint16_t> hops_;
  uint16_t our_;
  CheckpointFile checkpoint_;
  std::map<std::string, std::unique_ptr<BatchTarget>> targets_;
  Totals totals_;
};

bool Router::Ours(const FileMark& m) const {
  const std::string& dir = run_.host.netDir;
  if (m.path.compare(0, dir.size(), dir) != 0) return false;
  const std::string name = m.path.substr(dir.size());
  return name == kHandOffLocalNet || name == kNoRouteNet || name == kRouteSetAside || IsHopName(name);
}

bool Router::Settle() {
  if (!run_.dos.FileSize(checkpoint_.Path())) return true;
  if (std::optional<CheckpointRecord> stopped = checkpoint_.Load()) {
    const std::string* state = SettleCheckpoint(run_.dos, *stopped, [this](const BatchEffect& e) {
      return e.mark && Ours(*e.mark) ? TargetPolicy::kAppendLog : TargetPolicy::kNotOurs;
    });
    if (!state) {
      RunLog(run_, std::string(kRouteCheckpoint) + " names files routing does not write: nothing routed");
      run_.workLeftUndone = true;
      return false;
    }
    if (!state->empty() && (*state)[0] == kRouted && HaveClaim()) run_.dos.Delete(ClaimPath());
  }
  // Torn before its first record: nothing of the batch had landed.
  checkpoint_.Remove();
  return true;
}

BatchTarget& Router::Target(const std::string& name) {
  std::unique_ptr<BatchTarget>& t = targets_[name];
  if (!t) {
    t = std::make_unique<BatchTarget>();
    t->Open(run_.dos, NetFile(run_, name));
  }
  return *t;
}

std::optional<ClaimedPacket> Router::ReadPacketAt(Claim& c, int64_t pos) {
  std::string head(static_cast<size_t>(std::min<int64_t>(kNetHeaderSize, c.size - pos + 1)), '\0');
  c.in.ReadAt(pos, head.data(), head.size());
  PacketAt p;
  if (DecodePacketAt(head, pos, c.size, &p) == PacketRead::kEnd) return std::nullopt;
  // A text cut short by the end of the file goes as it is, as with WWIV;
  // nothing can be read after a header or list cut short.
  const bool wholeHeader = head.size() == kNetHeaderSize;
  if (wholeHeader) p.header = DecodeNetHeader(reinterpret_cast<const uint8_t*>(head.data()));
  const int64_t listEnd = pos + static_cast<int64_t>(kNetHeaderSize) + 2 * int64_t{p.header.listLength};
  if (!wholeHeader || listEnd > c.size + 1) {
    c.batch.AppendRange(Target(kRouteSetAside), c.in, pos, c.size - pos + 1);
    c.notes.push_back("Set aside " + std::to_string(c.size - pos + 1) + " bytes of " + c.name + " from byte " +
                      std::to_string(pos) + " in " + kRouteSetAside + ": no whole packet there");
    return std::nullopt;
  }
  ClaimedPacket k{p.header, pos, listEnd, p.header.textLength};
  if (k.textPos + k.textLength > c.size + 1) {
    k.textLength = c.size + 1 - k.textPos;
    c.notes.push_back("Packet at byte " + std::to_string(pos) + " of " + c.name + " cut short: routed with its " +
                      std::to_string(k.textLength) + " bytes of text");
  }
  return k;
}

void Router::AppendCopies(Claim& c, const ClaimedPacket& k, const std::vector<uint16_t>& list, size_t at) {
  const std::string_view added = at == std::string_view::npos ? std::string_view() : std::string_view(c.line);
  const int64_t split = at == std::string_view::npos ? k.textLength : static_cast<int64_t>(at);
  if (k.header.toSystem != 0 && !list.empty() && static_cast<uint16_t>(k.header.toSystem) != our_)
    c.notes.push_back("Packet at byte " + std::to_string(k.pos) + " of " + c.name + " has a list and tosys " +
                      std::to_string(static_cast<uint16_t>(k.header.toSystem)) + ": routed by its list");
  for (const RoutedCopy& copy : RoutePacket(k.header, list, hops_, our_)) {
    std::string target;
    switch (copy.to) {
      case CopyTo::kLocal: target = kHandOffLocalNet; ++totals_.here; break;
      case CopyTo::kHop: target = WrittenSendFileName(copy.hop); ++totals_.toHop[copy.hop]; break;
      case CopyTo::kHeld: target = kNoRouteNet; ++totals_.dead; break;
    }
    for (uint16_t n : copy.noRoute) c.notes.push_back("No route to @" + std::to_string(n));
    // A held copy gets our line when it is routed at last, once.
    const std::string_view ours = copy.to == CopyTo::kHeld ? std::string_view() : added;
    NetHeader h = k.header;
    h.toSystem = copy.toSystem;
    h.listLength = static_cast<uint16_t>(copy.list.size());
    h.textLength = static_cast<uint32_t>(k.textLength + static_cast<int64_t>(ours.size()));
    std::vector<int16_t> copyList(copy.list.begin(), copy.list.end());
    BatchTarget& t = Target(target);
    c.batch.Append(t, EncodeHeaderAndList(h, copyList));
    if (split > 0) c.batch.AppendRange(t, c.in, k.textPos, split);
    if (!ours.empty()) c.batch.AppendView(t, ours);
    if (k.textLength > split) c.batch.AppendRange(t, c.in, k.textPos + split, k.textLength - split);
  }
}

void Router::RouteClaim(const std::string& name) {
  Dos& dos = run_.dos;
  DosFile in(dos, ClaimPath(), OpenMode::kReadWrite);
  const int64_t size = in.Size();
  Claim c(in, size, name, RoutingLine(dos.Now(), run_.IsLink() ? "WWIVLink" : "WWIVnet", our_));
  for (int64_t pos = 1; pos <= size;) {
    const std::optional<ClaimedPacket> k = ReadPacketAt(c, pos);
    if (!k) break;
    pos = k->Next();
    if (k->header.mainType == kDeletedPacket) continue;
    const std::vector<uint16_t> list = ReadList(in, *k);
    AppendCopies(c, *k, list, RoutingLineSplit(c, *k));
  }
  if (!c.notes.empty()) RunLog(run_, c.notes);
  if (!c.batch.Empty())
    BatchWriter(checkpoint_).Land(c.batch, std::string(1, kRouting) + name, std::string(1, kRouted) + name);
  for (auto& t : targets_) t.second->Close();
  targets_.clear();
  in.Close();
  dos.Delete(ClaimPath());
  checkpoint_.Remove();
}

void Router::LogTotals() {
  if (totals_.All() == 0) return;
  std::string s = "Routed " + std::to_string(totals_.All()) + " packets: ";
  for (const auto& [hop, n] : totals_.toHop) s += std::to_string(n) + " to @" + std::to_string(hop) + ", ";
  s += std::to_string(totals_.here) + " here, " + std::to_string(totals_.dead) + " dead";
  RunLog(run_, s);
}

// The next hops of BBSDATA.NET; nullopt (logged, work left undone) when
// there is no table.
std::optional<std::map<uint16_t, uint16_t>> LoadNextHops(Run& run) {
  const std::string path = NetFileToRead(run, kBbsDataNet);
  std::string table;
  if (run.dos.FileSize(path).value_or(0) > 0) {
    DosFile f(run.dos, path, OpenMode::kReadExisting);
    table = ReadWhole(f);
  }
  if (table.size() < kNodeRecordSize) {
    RunLog(run, "No route table (BBSDATA.NET): nothing routed");
    run.workLeftUndone = true;
    return std::nullopt;
  }
  return DecodeNextHops(table);
}

}  // namespace

bool RouteNetDir(Run& run) {
  std::optional<std::map<uint16_t, uint16_t>> hops = LoadNextHops(run);
  if (!hops) return false;
  Router router(run, std::move(*hops));
  if (!router.Settle()) return false;
  if (router.HaveClaim()) router.RouteClaim(kRouteClaim);
  // The list is made once: a file that comes meanwhile waits for the next run.
  std::vector<std::string> names;
  if (std::optional<std::vector<std::string>> all = run.dos.ListNames(run.host.netDir)) {
    for (const std::string& n : *all)
      if (IsPendingName(n)) names.push_back(n);
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    // Gone since the listing, or no file.
    if (!run.dos.FileSize(NetFile(run, name))) continue;
    run.dos.Rename(NetFile(run, name), router.ClaimPath());
    router.RouteClaim(name);
  }
  router.LogTotals();
  ForgetNetFiles(run);
  return true;
}

void RouteHeldAgain(Run& run) {
  if (!run.dos.FileSize(NetFile(run, kNoRouteNet))) return;
  std::optional<std::map<uint16_t, uint16_t>> hops = LoadNextHops(run);
  if (!hops) return;
  Router router(run, std::move(*hops));
  if (!router.Settle()) return;
  if (router.HaveClaim()) router.RouteClaim(kRouteClaim);
  run.dos.Rename(NetFile(run, kNoRouteNet), router.ClaimPath());
  router.RouteClaim(kNoRouteNet);
  router.LogTotals();
  ForgetNetFiles(run);
}

}  // namespace kelp
