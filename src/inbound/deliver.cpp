// The delivery of a routing decision: each action's console line, its
// counts, and the bytes it gathers into the walk's batch (imports into the
// bases, copies into P1.NET, LO.NET and KELPDEAD.NET).
#include "inbound/deliver.h"

#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "formats/bytes.h"
#include "formats/node_list.h"
#include "formats/numbers.h"
#include "platform/dos_path.h"
#include "inbound/sub_request.h"
#include "inbound/walk.h"
#include "run/wwiv5.h"

namespace kelp::walk {
namespace {

void PassOn(Walk& w, const PacketAt& p) { w.AddFromLocal(w.out.lo, p.pos, p.next - p.pos, p.next - p.pos); }

// Copies a pre-post to the nodes of `nodes` as a post (in the modern mode
// as a new post, with the area's tag).
void RedistributePrePost(Walk& w, const PacketAt& p, int area, const std::vector<int16_t>& nodes) {
  Run& run = w.run;
  const NetHeader& h = p.header;
  if (nodes.empty()) return;
  const bool modern = run.wwiv5;
  NetHeader out = h;
  out.mainType = modern ? kNewPost : kPost;
  out.listLength = static_cast<uint16_t>(nodes.size());
  out.toSystem = 0;  // addressed by its list, like every packet we address by list
  if (modern) {
    const std::string tag = area != 0 ? std::string(run.areas.Tag(static_cast<size_t>(area))) : PlainDecimal(h.minorType);
    out.minorType = 0;
    out.textLength = static_cast<uint32_t>(tag.size() + 1 + h.textLength);
    w.Gathering().Append(w.out.p1, EncodeHeaderAndList(out, nodes) + tag + '\0');
  } else {
    w.Gathering().Append(w.out.p1, EncodeHeaderAndList(out, nodes));
  }
  w.AddFromLocal(w.out.p1, p.textPos, h.textLength, p.next - p.pos);
  ++run.totals.redistributed;
}

// The stretches of the body at [pos, pos + n) of LOCAL.NET that the import
// keeps (see BodyStretchesKept): outside today's WWIV mode the whole body,
// `whole`, with no list made for it.
std::span<const std::pair<int64_t, int64_t>> BodyStretches(Walk& w, int64_t pos, int64_t n, int64_t packetSize,
                                                          std::pair<int64_t, int64_t>& whole,
                                                          std::vector<std::pair<int64_t, int64_t>>& kept) {
  whole = {pos, n};
  if (!w.run.wwiv5 || n == 0) return {&whole, 1};
  const LocalText body(w, pos, n, packetSize);
  kept = BodyStretchesKept(true, body.Get(), pos, n);
  return kept;
}

// The most bytes of a name the log shows (a user's name has 16).
constexpr size_t kLoggedNameBytes = 30;

// A text of the packet fit for a log line: its control bytes shown as '?'.
std::string Printable(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return out;
}

// Notes a message that the closing log lists: a post filed in deadmail, or
// e-mail for a user number that userfile.dat does not hold.
void NoteOddities(Walk& w, const PacketAt& p, int area, const NetHeader& h, const ImportedMessage& m) {
  WalkState& state = w.position.State();
  if (area == 0) {
    state.deadmail.Add(p.header.mainType == kNewPost && w.run.wwiv5
                           ? "tag " + Printable(LocalText(w, p).Field(8).first)
                           : "subtype " + std::to_string(p.header.minorType));
  }
  // E-mail by name is noted by its name (see EmailTo).
  if (m.toUnknownUser && p.header.mainType != kEmailByName) {
    const bool kept = m.rec.addresseeUser == h.toUser;
    state.unknownMail.Add(std::to_string(h.toUser) + " from " + NodeText(h.fromSystem, NodeSpellingOf(w.run)) +
                          (kept ? " kept for user " : " given to user ") + std::to_string(m.rec.addresseeUser));
  }
}

// Appends a post filed in deadmail, unchanged, to the ledger beside
// deadmail.dat, in the same batch as its import.
void KeepInLedger(Walk& w, const PacketAt& p) {
  if (!w.out.ledger.IsOpen()) {
    w.out.ledger.Open(w.run.dos, Bases::PathOf(w.run, 0) + ".net");
    Bases::ResumeIfLanded(w.out.ledger, w.landedBeforeOthers);
  }
  w.AddFromLocal(w.out.ledger, p.pos, p.next - p.pos, p.next - p.pos);
}

// Imports the message whose text is the `length` bytes of LOCAL.NET at
// `textPos` (the packet's text, or what follows a subtype or name in it),
// as header `h` says.
void Import(Walk& w, const PacketAt& p, int area, const NetHeader& h, int64_t textPos, int64_t length) {
  Run& run = w.run;
  const std::string& path = Bases::PathOf(run, area);
  const int64_t packetSize = p.next - p.pos;
  const int64_t first = FirstPieceLength(length);
  ImportedMessage& m = w.message;
  ImportMessage(run, h, ImportInto{area, path, &w.users}, LocalText(w, textPos, first, packetSize).Get(), m);
  // Opened once the console line names it: a base that cannot be opened is
  // then named on the screen above the report.
  Bases::Base& base = w.out.bases.Of(run, area);
  const int64_t bodyPos = textPos + static_cast<int64_t>(m.bodyOffset);
  std::pair<int64_t, int64_t> whole;
  std::vector<std::pair<int64_t, int64_t>> kept;
  const std::span<const std::pair<int64_t, int64_t>> body =
      BodyStretches(w, bodyPos, length - static_cast<int64_t>(m.bodyOffset), packetSize, whole, kept);
  int64_t textLen = 0;
  for (const auto& [at, n] : body) textLen += n;
  const int64_t bodyAt = w.Gathering().End(base.bin) + 1;
  if (bodyAt > std::numeric_limits<int32_t>::max() || textLen > std::numeric_limits<int32_t>::max())
    throw DosError(DosCode::kOverflow, "import", path + ".bin", DosVerb::kWrite);
  m.rec.textPos = static_cast<int32_t>(bodyAt);
  m.rec.textLen = static_cast<int32_t>(textLen);
  // The body is one stretch of LOCAL.NET (the rest of the first piece after
  // the date line, then the second piece), less any hidden lines.
  for (const auto& [at, n] : body) w.AddFromLocal(base.bin, at, n, packetSize);
  char record[kMessageRecordSize];
  EncodeMessageRecord(m.rec, reinterpret_cast<uint8_t*>(record));
  w.Gathering().Append(base.dat, std::string_view(record, sizeof record));
  NoteOddities(w, p, area, h, m);
  if (area == 0 && w.out.keepLedger) KeepInLedger(w, p);
}

void Import(Walk& w, const PacketAt& p, int area) { Import(w, p, area, p.header, p.textPos, p.header.textLength); }

void DataFile(Walk& w, const PacketAt& p, const char* name) {
  const std::string n = PlainDecimal(p.header.minorType);
  PrintLine(w.run.dos, std::string(" (") + name + "." + n + ") ");
  w.batchLog.push_back(std::string("Got ") + name + "." + n);
  PassOn(w, p);
}

// Appends a packet nobody here can read to KELPDEAD.NET (never dead.net:
// the WWIV programs feed that name back into local.net).
void KeepAside(Walk& w, const PacketAt& p) {
  if (!w.out.dead.IsOpen()) {
    w.out.dead.Open(w.run.dos, w.Path(kDeadNet));
    Bases::ResumeIfLanded(w.out.dead, w.landedBeforeOthers);
  }
  w.AddFromLocal(w.out.dead, p.pos, p.next - p.pos, p.next - p.pos);
}

// The first user of userfile.dat whose name, trailing blanks left out,
// equals `name` without regard to letter case; nullopt when none does.
std::optional<int16_t> UserNamed(Walk& w, std::string_view name) {
  if (!w.userNames) w.userNames = UserNames(w.run, w.users);
  return kelp::UserNamed(*w.userNames, name);
}

// A new post (type 26): hosted here, it goes on to `nodes` with our tag;
// then it is imported from the text after its subtype.
void NewPost(Walk& w, const PacketAt& p, int area, const std::vector<int16_t>& nodes) {
  Run& run = w.run;
  const NetHeader& h = p.header;
  const int64_t prefix = LocalText(w, p).Field(0).second;
  run.dos.Print(" (New Post) ");
  ++run.totals.postsReceived;
  if (!nodes.empty()) {
    const std::string tag(run.areas.Tag(static_cast<size_t>(area)));
    NetHeader out = h;
    out.toSystem = 0;
    out.listLength = static_cast<uint16_t>(nodes.size());
    out.textLength = static_cast<uint32_t>(tag.size() + 1 + (h.textLength - prefix));
    w.Gathering().Append(w.out.p1, EncodeHeaderAndList(out, nodes) + tag + '\0');
    w.AddFromLocal(w.out.p1, p.textPos + prefix, h.textLength - prefix, p.next - p.pos);
    ++run.totals.redistributed;
  }
  Import(w, p, area, h, p.textPos + prefix, h.textLength - prefix);
}

// E-mail to user 1 or to a user by name: imported as a type 2 to that user.
void EmailTo(Walk& w, const PacketAt& p, int16_t user, int64_t prefix) {
  w.run.dos.Print(" (Email) ");
  ++w.run.totals.emailsReceived;
  NetHeader h = p.header;
  h.mainType = kEmail;
  h.toSystem = w.run.host.netNode;
  h.toUser = user;
  Import(w, p, 1, h, p.textPos + prefix, p.header.textLength - prefix);
}

// E-mail by name: to the first user of that name, or to the sysop, user 1,
// when no user has it.
void EmailByName(Walk& w, const PacketAt& p) {
  const auto [name, prefix] = LocalText(w, p).Field(TextPiece::npos);
  const std::optional<int16_t> user = UserNamed(w, name);
  if (!user)
    w.position.State().unknownMail.Add(Printable(std::string_view(name).substr(0, kLoggedNameBytes)) + " from " +
                                       NodeText(p.header.fromSystem, NodeSpellingOf(w.run)) + " given to user 1");
  EmailTo(w, p, user.value_or(1), prefix);
}

// A post or e-mail imported as it came, after the copies a pre-post makes.
void Message(Walk& w, const PacketAt& p, const Action& a) {
  Run& run = w.run;
  switch (a.role) {
    case PacketRole::kEmail:
      run.dos.Print(" (Email) ");
      ++run.totals.emailsReceived;
      break;
    case PacketRole::kPost:
      run.dos.Print(" (Post) ");
      ++run.totals.postsReceived;
      break;
    default:
      run.dos.Print(" (Pre-Post) ");
      ++run.totals.postsReceived;
      RedistributePrePost(w, p, a.area, a.redistribute);
      break;
  }
  Import(w, p, a.area);
}

void Imported(Walk& w, const PacketAt& p, const Action& a) {
  switch (a.role) {
    case PacketRole::kNewPost: NewPost(w, p, a.area, a.redistribute); break;
    case PacketRole::kEmailByName: EmailByName(w, p); break;
    case PacketRole::kNotice: EmailTo(w, p, 1, 0); break;  // the network's notices to sysops
    default: Message(w, p, a); break;
  }
}

void PassedOn(Walk& w, const PacketAt& p, PacketRole role) {
  Run& run = w.run;
  switch (role) {
    case PacketRole::kBbsList: DataFile(w, p, "BBSLIST"); return;
    case PacketRole::kConnect: DataFile(w, p, "CONNECT"); return;
    case PacketRole::kSubs: DataFile(w, p, "SUBS"); return;
    case PacketRole::kNetInfoFromNc: PrintLine(run.dos, " (NetInfo from NC) "); break;
    case PacketRole::kNetInfoFromGc: PrintLine(run.dos, " (NetInfo from GC)"); break;
    default: PrintLine(run.dos, " (Unknown-Passing to NETWORK2 for Processing)"); break;
  }
  PassOn(w, p);
}

}  // namespace

void Deliver(Walk& w, const PacketAt& p, const Action& a) {
  if (a.role == PacketRole::kDeleted) return;  // a mark for a packet handled already
  Run& run = w.run;
  const NetHeader& h = p.header;
  std::string head;  // short enough to need no allocation
  AppendConsoleNumber(head, static_cast<int16_t>(h.mainType));
  head += '/';
  AppendConsoleNumber(head, h.minorType);
  head += ' ';
  run.dos.Print(head);
  w.counts.Count(static_cast<size_t>(a.counted));
  switch (a.kind) {
    case ActionKind::kImport: Imported(w, p, a); break;
    case ActionKind::kPassOn: PassedOn(w, p, a.role); break;
    case ActionKind::kAnswer: AnswerSubRequest(w, p, a); break;
    case ActionKind::kKeepAside:
      PrintLine(run.dos, " (Unknown-Kept in KELPDEAD.NET)");
      KeepAside(w, p);
      break;
    case ActionKind::kStepOver: PrintLine(run.dos, " (SSM) "); break;
  }
}

}  // namespace kelp::walk
