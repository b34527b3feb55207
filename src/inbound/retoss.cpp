// Re-tossing the dead-mail ledger: U's routing decision and import, fed
// from deadmail.net instead of LOCAL.NET.
#include "inbound/retoss.h"

#include <limits>
#include <map>
#include <memory>
#include <string_view>
#include <utility>

#include "formats/message_base.h"
#include "formats/numbers.h"
#include "inbound/import.h"
#include "inbound/packet_area.h"
#include "inbound/route.h"
#include "inbound/walk_state.h"
#include "run/batch.h"
#include "run/target_policy.h"

namespace kelp {
namespace {

// The new bytes of the ledger wait here until the bases hold the posts.
constexpr const char* kLedgerSide = "deadmail.nwt";

// The decision needs no list file for posts to a base of the table: a
// re-tossed post is filed here, not passed on.
class NoLists : public RouteLists {
 public:
  bool Hosted(int) override { return false; }
  const std::vector<int16_t>& Subscribers(const std::string&) override { return none_; }
  const std::vector<std::string>& Disallowed() override { return rules_; }
  const std::vector<std::string>* Allowed() override { return nullptr; }
  const std::vector<int16_t>& RequestList(const std::string&) override { return none_; }

 private:
  std::vector<int16_t> none_;
  std::vector<std::string> rules_;
};

bool IsPostRole(PacketRole r) { return r == PacketRole::kPost || r == PacketRole::kPrePost || r == PacketRole::kNewPost; }

// The message of a ledger post: after a new post's tag, else its whole text.
std::string_view MessageOf(const Ledger& l, const LedgerPost& p) {
  // Packet positions count from 1, as in a DOS file, so byte 1 of the ledger is index 0 here. The
  // result points into l.bytes and lasts only as long as the ledger does.
  std::string_view text = std::string_view(l.bytes).substr(static_cast<size_t>(p.at.textPos - 1), p.at.header.textLength);
  if (p.at.header.mainType == kNewPost) text.remove_prefix(LeadingFieldOf(MemoryPiece(text)).messageStart);
  return text;
}

}  // namespace

std::string LedgerPath() { return std::string(kDeadmailBase) + ".net"; }
std::string RetossCheckpointPath() { return std::string(kDeadmailBase) + ".chk"; }

// Walks the ledger packet by packet, runs each header through Decide under the present area table,
// and records the area, the key and the title. Nothing is printed or imported here.
Ledger ReadLedger(Run& run) {
  Ledger l;
  const std::string path = LedgerPath();
  const std::optional<int64_t> size = run.dos.FileSize(path);
  if (!size || *size == 0) return l;
  {
    DosFile f(run.dos, path, OpenMode::kReadExisting);
    l.bytes.resize(static_cast<size_t>(*size));
    // The second resize cuts the buffer to what was really read, should the file give fewer bytes
    // than its size promised.
    l.bytes.resize(f.ReadAt(1, l.bytes.data(), l.bytes.size()));
  }
  PostAreas posts;
  NoLists lists;
  Action action;
  const auto total = static_cast<int64_t>(l.bytes.size());
  for (int64_t pos = 1; pos <= total;) {
    LedgerPost p;
    // The start of a packet is known only from the one before it, so the first that does not
    // decode ends the walk, and everything from there on counts as the damaged tail.
    if (DecodePacketAt(std::string_view(l.bytes).substr(static_cast<size_t>(pos - 1)), pos, total, &p.at) !=
        PacketRead::kPacket) {
      l.damagedAt = pos;
      break;
    }
    const std::string_view text =
        std::string_view(l.bytes).substr(static_cast<size_t>(p.at.textPos - 1), p.at.header.textLength);
    const MemoryPiece piece(text);
    const std::string field(text.substr(0, std::min(LeadingFieldOf(piece).end, kFirstFieldBytes)));
    Decide(p.at.header, ReadsFirstField(run, p.at.header.mainType) ? field : std::string(), RouteTable{run, posts},
           lists, action);
    // Any other outcome leaves the area at 0, which RetossLedger takes as a reason to keep the
    // packet in the ledger.
    if (action.kind == ActionKind::kImport && IsPostRole(action.role)) p.area = action.area;
    p.key = p.at.header.mainType == kNewPost && run.wwiv5 ? "tag " + field
                                                          : "subtype " + std::to_string(p.at.header.minorType);
    l.posts.push_back(std::move(p));
    LedgerPost& back = l.posts.back();
    const std::string_view message = MessageOf(l, back);
    back.title = std::string(message.substr(0, std::min(TitleEnd(MemoryPiece(message)), kTitleBytes)));
    // TitleEnd counts the NUL, so "Hi" with its NUL gives 3 bytes and becomes "Hi" here. A title
    // cut at 64 bytes may have no NUL to drop.
    if (!back.title.empty() && back.title.back() == '\0') back.title.pop_back();
    pos = back.at.next;
  }
  return l;
}

// Each post either goes back into `kept` byte for byte or is queued in the batch as body and
// record. Only at the end does the batch land, together with the shortened ledger.
std::vector<LedgerPost> RetossLedger(Run& run, const std::function<bool(const LedgerPost&)>& selected) {
  // Settling comes before reading, since a stopped re-toss may still have to put its new ledger in
  // place; posts read earlier could then be filed twice.
  SettleStoppedRetoss(run);
  const Ledger l = ReadLedger(run);
  std::vector<LedgerPost> done;
  std::string kept;
  Batch batch;
  struct Base {
    BatchTarget dat, bin;
  };
  std::map<std::string, std::unique_ptr<Base>> bases;
  ImportedMessage m;
  for (const LedgerPost& p : l.posts) {
    const std::string_view packet =
        std::string_view(l.bytes).substr(static_cast<size_t>(p.at.pos - 1), static_cast<size_t>(p.at.next - p.at.pos));
    // `selected` is asked only about posts that have an area.
    if (p.area == 0 || !selected(p)) {
      kept += packet;
      continue;
    }
    const NetHeader& h = p.at.header;
    const std::string& path = run.areas.BasePath(static_cast<size_t>(p.area));
    // U's console line for the packet.
    run.dos.Print(ConsoleNumber(static_cast<int16_t>(h.mainType)) + "/" + ConsoleNumber(h.minorType) + " ");
    run.dos.Print(h.mainType == kNewPost ? " (New Post) " : h.mainType == kPost ? " (Post) " : " (Pre-Post) ");
    const std::string_view message = MessageOf(l, p);
    const auto length = static_cast<int64_t>(message.size());
    ImportMessage(run, h, ImportInto{p.area, path, nullptr},
                  MemoryPiece(message.substr(0, static_cast<size_t>(FirstPieceLength(length)))), m);
    // Keyed by base, not by area, so that posts for the same base share one pair of targets and
    // each text position follows the bodies queued before it.
    std::unique_ptr<Base>& b = bases[BaseKey(path)];
    if (!b) {
      b = std::make_unique<Base>();
      // Bodies land before the records that point at them, as in U.
      b->dat.Open(run.dos, path + ".dat", kMessageRecordSize, 1);
      b->bin.Open(run.dos, path + ".bin", 0, 0);
    }
    const auto bodyAt = static_cast<int64_t>(m.bodyOffset);
    const std::string_view bodyText = message.substr(m.bodyOffset);
    // Given bodyAt as their position, the stretches are offsets into `message`, not into bodyText,
    // and are cut from `message` below.
    const auto stretches =
        BodyStretchesKept(run.wwiv5, MemoryPiece(bodyText), bodyAt, length - bodyAt);
    int64_t textLen = 0;
    for (const auto& s : stretches) textLen += s.second;
    // Text positions count from 1: with an end of 500, the next body starts at 501.
    const int64_t textPos = batch.End(b->bin) + 1;
    // The record holds both values in 32 bits, so they are checked before the casts narrow them.
    if (textPos > std::numeric_limits<int32_t>::max() || textLen > std::numeric_limits<int32_t>::max())
      throw DosError(DosCode::kOverflow, "retoss", path + ".bin", DosVerb::kWrite);
    m.rec.textPos = static_cast<int32_t>(textPos);
    m.rec.textLen = static_cast<int32_t>(textLen);
    for (const auto& [at, n] : stretches) batch.Append(b->bin, message.substr(static_cast<size_t>(at), static_cast<size_t>(n)));
    char record[kMessageRecordSize];
    EncodeMessageRecord(m.rec, reinterpret_cast<uint8_t*>(record));
    batch.Append(b->dat, std::string_view(record, sizeof record));
    done.push_back(p);
  }
  // With nothing re-tossed, the ledger is not rewritten and no checkpoint is made.
  if (done.empty()) return done;
  // A damaged tail is no post: it stays for the sysop to look at.
  if (l.damagedAt != 0) kept += std::string_view(l.bytes).substr(static_cast<size_t>(l.damagedAt - 1));
  // The new ledger belongs to the same batch as the posts, so that a stop cannot leave a post both
  // filed and still in the ledger.
  batch.Replace(LedgerPath(), kLedgerSide, kept);
  CheckpointFile checkpoint(run.dos, RetossCheckpointPath(), kCheckpointSlotHeader + 4096);
  BatchWriter(checkpoint).Land(batch, {}, {});
  // Removed only once the batch has landed: while this file exists, SettleStoppedRetoss assumes a
  // re-toss was cut short.
  checkpoint.Remove();
  return done;
}

void SettleStoppedRetoss(Run& run) {
  if (!run.dos.FileSize(RetossCheckpointPath())) return;
  CheckpointFile checkpoint(run.dos, RetossCheckpointPath(), kCheckpointSlotHeader + 4096);
  const std::optional<CheckpointRecord> r = checkpoint.Load();
  // A checkpoint that does not load, or that lists no marks and no replacements, has nothing to
  // settle and is just removed.
  if (r && (!r->marks.empty() || !r->replaces.empty())) {
    const std::string ledger = BaseKey(LedgerPath()), side = BaseKey(kLedgerSide);
    // The BBS may have posted to a base since the stop: its records stay.
    const std::string* s = SettleCheckpoint(run.dos, *r, [&](const BatchEffect& e) {
      // A re-toss only appends to bases, so a mark that carries patches is not accepted as its
      // own.
      if (e.mark && e.mark->patches.empty() && (IsBaseRecords(e.mark->path) || IsBaseBodies(e.mark->path)))
        return TargetPolicy::kRecordChain;
      if (e.replace && BaseKey(e.replace->path) == ledger && BaseKey(e.replace->side) == side)
        return TargetPolicy::kWholeFile;
      return TargetPolicy::kNotOurs;
    });
    // The throw leaves the checkpoint in place, so the next command that settles meets the same
    // error instead of going on.
    if (!s)
      throw DosError(DosCode::kPathFileAccessError, "retoss: the stopped re-toss names files it does not write",
                     RetossCheckpointPath());
  }
  checkpoint.Remove();
}

}  // namespace kelp
