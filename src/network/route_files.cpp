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

constexpr const char* kClaim = "kelprout.net";
constexpr const char* kCheckpointName = "kelprout.chk";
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

class Router {
 public:
  Router(Run& run, std::map<uint16_t, uint16_t> hops)
      : run_(run),
        hops_(std::move(hops)),
        our_(static_cast<uint16_t>(run.host.netNode)),
        checkpoint_(run.dos, run.host.netDir + kCheckpointName, kSlotSize) {}

  // Finishes what a stopped run left; false when the checkpoint is none
  // of ours, and nothing may be routed.
  bool Settle();
  // Routes the claimed file, first named `name`.
  void RouteClaim(const std::string& name);
  bool HaveClaim() { return run_.dos.FileSize(ClaimPath()).has_value(); }
  std::string ClaimPath() const { return run_.host.netDir + kClaim; }
  void LogTotals();

 private:
  BatchTarget& Target(const std::string& name);
  bool Ours(const FileMark& m) const;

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
  return name == "local.net" || name == kNoRouteFile || name == kSetAsideFile || IsHopName(name);
}

bool Router::Settle() {
  if (!run_.dos.FileSize(checkpoint_.Path())) return true;
  if (std::optional<CheckpointRecord> stopped = checkpoint_.Load()) {
    const std::string* state = SettleCheckpoint(run_.dos, *stopped, [this](const BatchEffect& e) {
      return e.mark && Ours(*e.mark) ? TargetPolicy::kAppendLog : TargetPolicy::kNotOurs;
    });
    if (!state) {
      RunLog(run_, std::string(kCheckpointName) + " names files routing does not write: nothing routed");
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
    t->Open(run_.dos, run_.host.netDir + name);
  }
  return *t;
}

void Router::RouteClaim(const std::string& name) {
  Dos& dos = run_.dos;
  DosFile in(dos, ClaimPath(), OpenMode::kReadWrite);
  const int64_t size = in.Size();
  const std::string line = RoutingLine(dos.Now(), run_.IsLink() ? "WWIVLink" : "WWIVnet", our_);
  Batch batch;
  std::vector<std::string> notes;
  for (int64_t pos = 1; pos <= size;) {
    std::string head(static_cast<size_t>(std::min<int64_t>(kNetHeaderSize, size - pos + 1)), '\0');
    in.ReadAt(pos, head.data(), head.size());
    PacketAt p;
    if (DecodePacketAt(head, pos, size, &p) == PacketRead::kEnd) break;
    // A text cut short by the end of the file goes as it is, as with WWIV;
    // nothing can be read after a header or list cut short.
    const bool wholeHeader = head.size() == kNetHeaderSize;
    if (wholeHeader) p.header = DecodeNetHeader(reinterpret_cast<const uint8_t*>(head.data()));
    const int64_t listEnd = pos + static_cast<int64_t>(kNetHeaderSize) + 2 * int64_t{p.header.listLength};
    if (!wholeHeader || listEnd > size + 1) {
      batch.AppendRange(Target(kSetAsideFile), in, pos, size - pos + 1);
      notes.push_back("Set aside " + std::to_string(size - pos + 1) + " bytes of " + name + " from byte " +
                      std::to_string(pos) + " in " + kSetAsideFile + ": no whole packet there");
      break;
    }
    const int64_t textPos = listEnd;
    int64_t textLength = p.header.textLength;
    if (textPos + textLength > size + 1) {
      textLength = size + 1 - textPos;
      notes.push_back("Packet at byte " + std::to_string(pos) + " of " + name + " cut short: routed with its " +
                      std::to_string(textLength) + " bytes of text");
    }
    const int64_t next = textPos + textLength;
    if (p.header.mainType == kDeletedPacket) {
      pos = next;
      continue;
    }
    std::string listBytes(2 * size_t{p.header.listLength}, '\0');
    if (!listBytes.empty()) in.ReadAt(pos + static_cast<int64_t>(kNetHeaderSize), listBytes.data(), listBytes.size());
    std::vector<uint16_t> list;
    for (size_t i = 0; i < listBytes.size(); i += 2) list.push_back(GetU16(reinterpret_cast<const uint8_t*>(&listBytes[i])));

    // Where the routing line goes: found in the text's first bytes, more
    // read only while the fields run on.
    size_t at = std::string_view::npos;
    if (static_cast<uint64_t>(textLength) + line.size() < kRoutedTextLimit &&
        RoutingLineAt(p.header.mainType, "") != std::string_view::npos) {
      std::string text(static_cast<size_t>(textLength), '\0');
      if (!text.empty()) in.ReadAt(textPos, text.data(), text.size());
      at = RoutingLineAt(p.header.mainType, text);
    }
    const std::string_view added = at == std::string_view::npos ? std::string_view() : std::string_view(line);
    const int64_t split = at == std::string_view::npos ? textLength : static_cast<int64_t>(at);

    if (p.header.toSystem != 0 && !list.empty() && static_cast<uint16_t>(p.header.toSystem) != our_)
      notes.push_back("Packet at byte " + std::to_string(pos) + " of " + name + " has a list and tosys " +
                      std::to_string(static_cast<uint16_t>(p.header.toSystem)) + ": routed by its list");
    for (const RoutedCopy& c : RoutePacket(p.header, list, hops_, our_)) {
      std::string target;
      switch (c.to) {
        case CopyTo::kLocal: target = "local.net"; ++totals_.here; break;
        case CopyTo::kHop: target = "s" + std::to_string(c.hop) + ".net"; ++totals_.toHop[c.hop]; break;
        case CopyTo::kHeld: target = kNoRouteFile; ++totals_.dead; break;
      }
      for (uint16_t n : c.noRoute) notes.push_back("No route to @" + std::to_string(n));
      // A held copy gets our line when it is routed at last, once.
      const std::string_view ours = c.to == CopyTo::kHeld ? std::string_view() : added;
      NetHeader h = p.header;
      h.toSystem = c.toSystem;
      h.listLength = static_cast<uint16_t>(c.list.size());
      h.textLength = static_cast<uint32_t>(textLength + static_cast<int64_t>(ours.size()));
      std::vector<int16_t> copyList(c.list.begin(), c.list.end());
      BatchTarget& t = Target(target);
      batch.Append(t, EncodeHeaderAndList(h, copyList));
      if (split > 0) batch.AppendRange(t, in, textPos, split);
      if (!ours.empty()) batch.AppendView(t, ours);
      if (textLength > split) batch.AppendRange(t, in, textPos + split, textLength - split);
    }
    pos = next;
  }
  if (!notes.empty()) RunLog(run_, notes);
  if (!batch.Empty()) BatchWriter(checkpoint_).Land(batch, std::string(1, kRouting) + name, std::string(1, kRouted) + name);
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
  const std::string path = NetFileToRead(run, "BBSDATA.NET");
  std::string table;
  if (run.dos.FileSize(path).value_or(0) > 0) {
    DosFile f(run.dos, path, OpenMode::kReadExisting);
    table = ReadWhole(f);
  }
  if (table.size() < kRouteRecordSize) {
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
  if (router.HaveClaim()) router.RouteClaim(kClaim);
  // The list is made once: a file that comes meanwhile waits for the next run.
  std::vector<std::string> names;
  if (std::optional<std::vector<std::string>> all = run.dos.ListNames(run.host.netDir)) {
    for (const std::string& n : *all)
      if (IsPendingName(n)) names.push_back(n);
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    // Gone since the listing, or no file.
    if (!run.dos.FileSize(run.host.netDir + name)) continue;
    run.dos.Rename(run.host.netDir + name, router.ClaimPath());
    router.RouteClaim(name);
  }
  router.LogTotals();
  ForgetNetFiles(run);
  return true;
}

void RouteHeldAgain(Run& run) {
  if (!run.dos.FileSize(run.host.netDir + kNoRouteFile)) return;
  std::optional<std::map<uint16_t, uint16_t>> hops = LoadNextHops(run);
  if (!hops) return;
  Router router(run, std::move(*hops));
  if (!router.Settle()) return;
  if (router.HaveClaim()) router.RouteClaim(kClaim);
  run.dos.Rename(run.host.netDir + kNoRouteFile, router.ClaimPath());
  router.RouteClaim(kNoRouteFile);
  router.LogTotals();
  ForgetNetFiles(run);
}

}  // namespace kelp
