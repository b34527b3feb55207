// Unbundle: the walk of LOCAL.NET, packet by packet, and the routing of each
// packet by its main type: import, redistribution through P1.NET, or
// pass-on through LO.NET. The walk gathers the effects of a batch of
// packets and lands them behind LOCAL.CHK (run/batch.h), so that a stopped
// run resumes at the batch where it stopped.
#include "inbound/unbundle.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "formats/bytes.h"
#include "formats/message_base.h"
#include "formats/message_record.h"
#include "formats/node_list.h"
#include "formats/numbers.h"
#include "formats/packet_file.h"
#include "inbound/closing.h"
#include "inbound/import.h"
#include "inbound/local_window.h"
#include "inbound/packet_area.h"
#include "inbound/walk_state.h"
#include "run/batch.h"
#include "run/net_clock.h"
#include "run/net_files.h"
#include "run/network_busy.h"
#include "platform/dos_path.h"
#include "run/run_log.h"
#include "run/wwiv5.h"

namespace kelp {
namespace {

// A batch ends after kWalkBatchPackets packets (KELP_BATCH sets another
// number), after this many bytes copied into memory, pieces gathered or
// files touched, and before the window moves away from bytes it holds
// views of.
constexpr size_t kBatchBytes = size_t{4} << 20;
constexpr size_t kBatchPieces = size_t{1} << 18;
constexpr size_t kBatchFiles = kMaxWalkFiles - 8;  // room for one more packet
// Hidden lines left out of one body at most; any after them stay in it, so
// that a body of nothing but hidden lines costs bounded memory.
constexpr int kMaxHiddenLines = 4096;

// The message bases of the areas (index 0: deadmail), opened at their first
// message and kept open while the walk goes on. Areas that name one base
// share it, or their appends would overlap.
class Bases {
 public:
  struct Base {
    BatchTarget dat, bin;
  };
  // A table of very many areas must not run out of file handles: once as
  // many bases are open as FitTo allows (at most kMostOpen), the batch ends
  // and every base is closed.
  static constexpr size_t kMostOpen = 256;
  // Descriptors the rest of U may hold while bases are open: the standard
  // streams, the run lock and a parent's, LOCAL.NET, P1.NET, LO.NET,
  // LOCAL.BAD, KELPDEAD.NET, LOCAL.CHK, the user file, KELP.LOG or a list
  // file for a moment, a directory read to find a name; and room for what
  // the process was started with.
  static constexpr int64_t kOtherDescriptors = 24;

  // Sized from the host's limit on open files: a base takes two.
  void FitTo(int64_t openFileLimit) {
    const int64_t room = (openFileLimit - kOtherDescriptors) / 2;
    maxOpen_ = static_cast<size_t>(std::clamp<int64_t>(room, 1, static_cast<int64_t>(kMostOpen)));
  }
  bool Full() const { return byKey_.size() >= maxOpen_; }
  // A stopped batch is walked again whole, all its bases open at once, when
  // the limit lets fewer be open than it had: that is said plainly, with
  // the limit that lets it go on, rather than as the first open to fail.
  void CheckRoomForStoppedBatch(size_t bases, int64_t openFileLimit) const {
    if (bases <= maxOpen_) return;
    throw DosError(DosCode::kPathFileAccessError,
                   "resume: the stopped run's batch holds " + std::to_string(bases) +
                       " message bases open at once, more than the limit on open files (" +
                       std::to_string(openFileLimit) + ") leaves room for; raise it to " +
                       std::to_string(2 * static_cast<int64_t>(bases) + kOtherDescriptors) + " or more");
  }

  Base& Of(Run& run, int area) {
    if (byArea_.size() < run.areas.size()) byArea_.resize(run.areas.size());
    Base*& known = byArea_[static_cast<size_t>(area)];
    if (known) return *known;
    const std::string& path = PathOf(run, area);
    std::unique_ptr<Base>& slot = byKey_[BaseKey(path)];
    if (!slot) {
      slot = std::make_unique<Base>();
      // Bodies land before the records that point at them.
      slot->dat.Open(run.dos, path + ".dat", kMessageRecordSize, 1);
      slot->bin.Open(run.dos, path + ".bin", 0, 0);
      if (resume) {
        ResumeIfLanded(slot->dat, *resume);
        ResumeIfLanded(slot->bin, *resume);
      }
    }
    known = slot.get();
    return *slot;
  }
  static const std::string& PathOf(Run& run, int area) {
    static const std::string kDeadmail = "deadmail";
    return area != 0 ? run.areas[static_cast<size_t>(area)].basePath : kDeadmail;
  }
  void CloseAll() {
    byArea_.clear();
    byKey_.clear();
  }
  // The files whose part of a stopped batch landed before another writer's
  // (see WalkCheckpoint::LandedBeforeOthers), while that batch is walked again.
  const std::map<std::string, LandedPart>* resume = nullptr;

  static void ResumeIfLanded(BatchTarget& t, const std::map<std::string, LandedPart>& landed) {
    auto it = landed.find(BaseKey(t.Path()));
    if (it == landed.end()) return;
    // B may have marked a landed record as sent since.
    if (it->second.someRecords)
      t.ResumeRecords(it->second.sizeBefore, kMarkFields);
    else
      t.ResumeLanded(it->second.sizeBefore);
  }

 private:
  std::map<std::string, std::unique_ptr<Base>> byKey_;  // by BaseKey
  std::vector<Base*> byArea_;
  size_t maxOpen_ = kMostOpen;
};

// What routing reads of the area table and the list files, once per run.
class Areas {
 public:
  // The areas of posts by subtype (see AreaOfPacket).
  PostAreas& Posts() { return posts_; }

  // The subscribers of a hosted area, from the list file at `listPath`. The
  // file is created empty when missing, as the BBS's tools expect to find it.
  const std::vector<int16_t>& ListAt(Run& run, const std::string& listPath) {
    auto it = subscribers_.find(listPath);
    if (it != subscribers_.end()) return it->second;
    DosFile list(run.dos, listPath, OpenMode::kReadWrite);
    // Our own node would get the copy back in local.net.
    std::vector<int16_t> nodes;
    if (list.Size() != 0)
      nodes = UsableNodes(ParseNodeList(ReadWhole(list)), NodeSpellingOf(run), run.host.netNode, run.host.netNode);
    return subscribers_.emplace(listPath, std::move(nodes)).first->second;
  }
  // A subscriber list as requests change it during the run: the numbers of
  // the file (0 left out), then the changes granted so far.
  std::vector<int16_t>& RequestList(Run& run, const std::string& listPath) {
    auto it = changed_.find(listPath);
    if (it == changed_.end())
      it = changed_.emplace(listPath, UsableNodes(ReadNodeListFile(run.dos, listPath), NodeSpellingOf(run), 0, 0)).first;
    return it->second;
  }
  // After a change: posts go to the list as it now is.
  void Changed(Run& run, const std::string& listPath) {
    subscribers_[listPath] = UsableNodes(std::vector<double>(changed_[listPath].begin(), changed_[listPath].end()),
                                         NodeSpellingOf(run), run.host.netNode, run.host.netNode);
  }

 private:
  PostAreas posts_;
  std::map<std::string, std::vector<int16_t>> subscribers_;
  std::map<std::string, std::vector<int16_t>> changed_;
};

// A subscriber list changed by a request is replaced whole by the answer's
// batch (its new text waits in kelpsub.new until the batch's appends have
// landed): a failure leaves the old list, a stop the one that matches the
// answers.
constexpr const char* kNewList = "kelpsub.new";

// A stopped run of the release before this one named the list waiting in
// kelpsub.new in its walk state, not in its batch.
void ReplaceListOfEarlierRelease(Run& run, const std::string& listPath) {
  const std::string fresh = run.host.netDir + kNewList;
  if (run.dos.FileSize(fresh)) run.dos.Rename(fresh, listPath);
}

// The batches of the walk: the one gathering, the state it started from,
// its limits, and its landing behind LOCAL.CHK.
class WalkBatches {
 public:
  WalkBatches(Run& run, WalkCheckpoint& checkpoint) : writer_(checkpoint.File()) {
    if (std::optional<std::string> v = run.dos.GetEnv("KELP_BATCH")) {
      const int n = std::atoi(v->c_str());
      if (n > 0) limit_ = n;
    }
  }
  Batch& Gathering() { return batch_; }
  void CountPacket() { ++packets_; }
  bool Full() const {
    return packets_ >= limit_ || batch_.OwnBytes() >= kBatchBytes || batch_.Pieces() >= kBatchPieces ||
           batch_.Files() >= kBatchFiles;
  }
  bool HasViews() const { return views_; }
  void NoteView() { views_ = true; }

  // Starts a batch at `state`, the walk's state before its first packet.
  void Begin(const WalkState& state) {
    before_.clear();
    EncodeWalkState(state, before_);
    packets_ = 0;
    views_ = false;
  }
  // Lands the batch; `state` is the walk's state after it, where the next
  // batch begins.
  void End(const WalkState& state) {
    after_.clear();
    EncodeWalkState(state, after_);
    writer_.Land(batch_, before_, after_);
    before_.swap(after_);
    packets_ = 0;
    views_ = false;
  }

 private:
  Batch batch_;
  BatchWriter writer_;
  std::string before_, after_;
  int packets_ = 0;
  int limit_ = kWalkBatchPackets;
  bool views_ = false;  // the batch holds views of the window
};

// The walk's position and the state a batch's checkpoint records of it.
class WalkPosition {
 public:
  WalkState& State() { return state_; }
  // The state at `pos`, with the run's counters as they are now.
  const WalkState& At(Run& run, DosFile& local, int64_t pos) {
    state_.walkPos = pos;
    const int64_t hashed = std::min<int64_t>(pos - 1, kHeadHashBytes);
    if (hashed != hashedBytes_) {
      state_.headHash = LocalHeadHash(local, pos);
      hashedBytes_ = hashed;
    }
    state_.totals = run.totals;
    state_.received.resize(run.areas.size());
    state_.subtypes.resize(run.areas.size());
    for (size_t i = 0; i < run.areas.size(); ++i) {
      state_.received[i] = run.areas[i].received;
      state_.subtypes[i] = run.areas[i].subtype;
    }
    return state_;
  }
  void Walked(const PacketAt& p) {
    uint8_t header[kNetHeaderSize];
    EncodeNetHeader(p.header, header);
    state_.lastPacketPos = p.pos;
    state_.lastHeaderHash = HashBytes(header, kNetHeaderSize);
  }

 private:
  WalkState state_;
  int64_t hashedBytes_ = -1;  // the head hash in the state covers this many bytes
};

// The files the walk appends to.
struct WalkOutputs {
  BatchTarget p1, lo, bad;
  BatchTarget dead;  // KELPDEAD.NET, in the modern mode
  Bases bases;
};

struct Walk {
  Walk(Run& r, WalkCheckpoint& c) : run(r), batches(r, c) {}
  Run& run;
  LocalWindow local;
  int64_t localSize = 0;
  WalkOutputs out;
  Areas areas;
  WalkBatches batches;
  WalkPosition position;
  bool claimed = false;     // LOCAL.NET is open under the walk's own name
  // The stopped batch walked again ends here, where it ended (0: none).
  int64_t stoppedBatchEnd = 0;
  std::map<std::string, LandedPart> landedBeforeOthers;
  DosFile users;            // userfile.dat, opened at the first e-mail to us
  // The batch's log lines, written once it has landed: a batch walked
  // again after a stop logs them once.
  std::vector<std::string> batchLog;
  ImportedMessage message;  // filled again for each import
  // A subscriber list that a request of this batch changed, and its text.
  std::optional<std::pair<std::string, std::string>> newList;
  // The users' names, trailing blanks left out, read at the first e-mail by name.
  std::optional<std::vector<std::string>> userNames;

  std::string Path(const char* name) const { return run.host.netDir + name; }
  Batch& Gathering() { return batches.Gathering(); }

  // The claimed file is walked to its end as it stands when the walk gets
  // there: a writer that opened LOCAL.NET before the claim may still add.
  bool Grew() {
    const int64_t now = local.File().FreshSize();
    if (now <= localSize) return false;
    localSize = now;
    return true;
  }

  // Adds `n` bytes of LOCAL.NET at `pos`, which lie in a packet (or tail)
  // of `packetSize` bytes: from the window when the packet fits it, read
  // again when the batch lands when it does not.
  void AddFromLocal(BatchTarget& to, int64_t pos, int64_t n, int64_t packetSize) {
    if (!LocalWindow::Fits(packetSize)) {
      Gathering().AppendRange(to, local.File(), pos, n);
      return;
    }
    if (!local.Holds(pos, n)) throw DosError(DosCode::kIllegalFunctionCall, "walk window", "LOCAL.NET");
    Gathering().AppendView(to, local.View(pos, n));
    if (n != 0) batches.NoteView();
  }

  // Before the walk reads `n` bytes at `pos`: a stretch that fits the
  // window but is not in it moves the window there, once the batch that
  // holds views of it has landed.
  void MakeRoom(int64_t pos, int64_t n) {
    if (!LocalWindow::Fits(n) || local.Holds(pos, n)) return;
    if (batches.HasViews()) EndBatch(pos);
    local.MoveTo(pos);
  }

  // Before the walk's first effect lands, LOCAL.NET takes a name of the
  // walk's own (the open file goes with it): packets the network programs
  // deliver from then on start a new LOCAL.NET, for the next run, and no
  // byte is deleted that the walk has not seen. Until then a failed run has
  // changed nothing.
  void Claim() {
    if (claimed) return;
    run.dos.Rename(Path("LOCAL.NET"), Path(kClaimedLocalNet));
    claimed = true;
  }

  void EndBatch(int64_t nextPos) {
    // Walked again, the stopped batch must be the same batch, or its bytes
    // would be checked against the wrong part of the files.
    if (stoppedBatchEnd != 0 && nextPos != stoppedBatchEnd)
      throw DosError(DosCode::kIllegalFunctionCall, "resume", "LOCAL.NET");
    Claim();
    if (newList) {
      Gathering().Replace(newList->first, Path(kNewList), newList->second);
      newList.reset();
    }
    batches.End(position.At(run, local.File(), nextPos));
    if (!batchLog.empty()) {
      RunLog(run, batchLog);
      batchLog.clear();
    }
    stoppedBatchEnd = 0;
    landedBeforeOthers.clear();
    // Between batches, no gather refers to a base.
    if (out.bases.Full()) out.bases.CloseAll();
  }
};

void PassOn(Walk& w, const PacketAt& p) { w.AddFromLocal(w.out.lo, p.pos, p.next - p.pos, p.next - p.pos); }

// Copies a pre-post of a hosted area to its subscribers as a post (in the
// modern mode as a new post, with the area's tag).
void RedistributePrePost(Walk& w, const PacketAt& p, int area) {
  Run& run = w.run;
  const NetHeader& h = p.header;
  const bool modern = run.wwiv5;
  const std::string tag = modern && area != 0 ? run.areas[static_cast<size_t>(area)].tag : PlainDecimal(h.minorType);
  std::vector<int16_t> nodes;
  for (int16_t n : w.areas.ListAt(run, PrePostListPath(run, area, h.minorType)))
    if (n != h.fromSystem) nodes.push_back(n);  // the sender has it already
  if (nodes.empty()) return;
  if (nodes.size() > std::numeric_limits<uint16_t>::max()) nodes.resize(std::numeric_limits<uint16_t>::max());
  NetHeader out = h;
  out.mainType = modern ? kNewPost : kPost;
  out.listLength = static_cast<uint16_t>(nodes.size());
  out.toSystem = 0;  // addressed by its list, like every packet we address by list
  if (modern) {
    out.minorType = 0;
    out.textLength = static_cast<uint32_t>(tag.size() + 1 + h.textLength);
    w.Gathering().Append(w.out.p1, EncodeHeaderAndList(out, nodes) + tag + '\0');
  } else {
    w.Gathering().Append(w.out.p1, EncodeHeaderAndList(out, nodes));
  }
  w.AddFromLocal(w.out.p1, p.textPos, h.textLength, p.next - p.pos);
  ++run.totals.redistributed;
}

// Keeps the unreadable rest of LOCAL.NET in LOCAL.BAD, so no byte is lost.
void KeepDamagedTail(Walk& w, int64_t pos) {
  Run& run = w.run;
  const int64_t n = w.localSize - pos + 1;
  if (!w.out.bad.IsOpen()) {
    w.out.bad.Open(run.dos, w.Path("LOCAL.BAD"));
    Bases::ResumeIfLanded(w.out.bad, w.landedBeforeOthers);
  }
  w.MakeRoom(pos, n);
  w.AddFromLocal(w.out.bad, pos, n, n);
  std::string line = "Damaged packet at byte " + PlainDecimal(pos) + " of LOCAL.NET: " +
                     PlainDecimal(n) + " bytes kept in LOCAL.BAD";
  PrintLine(run.dos, line);
  w.batchLog.push_back(std::move(line));
}

// `n` bytes of LOCAL.NET at `pos`, in a packet of `packetSize` bytes,
// readable in place: from the window when the packet fits it, from the file
// as the reads go when it does not.
class LocalText {
 public:
  LocalText(Walk& w, int64_t pos, int64_t n, int64_t packetSize) {
    if (LocalWindow::Fits(packetSize))
      memory_.emplace(w.local.View(pos, n));
    else
      file_.emplace(w.local.File(), pos, static_cast<size_t>(n));
  }
  // A packet's whole text.
  LocalText(Walk& w, const PacketAt& p) : LocalText(w, p.textPos, p.header.textLength, p.next - p.pos) {}
  const TextPiece& Get() const { return memory_ ? static_cast<const TextPiece&>(*memory_) : *file_; }
  // The bytes up to the first NUL (at most `max` of them), and the length
  // of the prefix the NUL ends (the whole text when there is none).
  std::pair<std::string, int64_t> Field(size_t max) const {
    const TextPiece& t = Get();
    const LeadingField f = LeadingFieldOf(t);
    return {std::string(t.substr(0, std::min(f.end, max))), static_cast<int64_t>(f.messageStart)};
  }

 private:
  std::optional<MemoryPiece> memory_;
  std::optional<FilePiece> file_;
};

// The stretches of the body at [pos, pos + n) of LOCAL.NET that the import
// keeps. WWIV's hidden lines (0x04 "0" at a line's start: routing lines,
// program ids) are left out with their line ends in the modern mode, the
// first kMaxHiddenLines of them; every other byte stays as it arrived.
std::vector<std::pair<int64_t, int64_t>> BodyStretches(Walk& w, int64_t pos, int64_t n, int64_t packetSize) {
  if (!w.run.wwiv5 || n == 0) return {{pos, n}};
  const LocalText body(w, pos, n, packetSize);
  const TextPiece& t = body.Get();
  std::vector<std::pair<int64_t, int64_t>> kept;
  const auto keep = [&](size_t from, size_t to) {
    if (to > from) kept.emplace_back(pos + static_cast<int64_t>(from), static_cast<int64_t>(to - from));
  };
  // Found by one scan for the next hidden line, not line by line: a body
  // read from the file would cost a read of its own for every line.
  const std::string_view mark("\x04" "0", 2);
  size_t from = 0;  // the start of the bytes not yet kept or left out
  size_t hidden = t.substr(0, 2) == mark ? 0 : TextPiece::npos;
  for (int left = 0; left < kMaxHiddenLines; ++left) {
    if (hidden == TextPiece::npos) {
      const size_t lf = t.find(std::string_view("\n\x04" "0", 3), from);
      if (lf == TextPiece::npos) break;
      hidden = lf + 1;
    }
    keep(from, hidden);
    const size_t lf = t.find('\n', hidden);
    if (lf == TextPiece::npos) return kept;
    from = lf + 1;
    hidden = t.substr(from, 2) == mark ? from : TextPiece::npos;
  }
  keep(from, static_cast<size_t>(n));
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
    state.unknownMail.Add(std::to_string(h.toUser) + " from " + std::to_string(h.fromSystem) +
                          (kept ? " kept for user " : " given to user ") + std::to_string(m.rec.addresseeUser));
  }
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
  ImportMessage(run, h, area, path, LocalText(w, textPos, first, packetSize).Get(), &w.users, m);
  // Opened once the console line names it: a base that cannot be opened is
  // then named on the screen above the report.
  Bases::Base& base = w.out.bases.Of(run, area);
  const int64_t bodyPos = textPos + static_cast<int64_t>(m.bodyOffset);
  const std::vector<std::pair<int64_t, int64_t>> body = BodyStretches(w, bodyPos, length - static_cast<int64_t>(m.bodyOffset), packetSize);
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
}

void Import(Walk& w, const PacketAt& p, int area) { Import(w, p, area, p.header, p.textPos, p.header.textLength); }

void DataFile(Walk& w, const PacketAt& p, const char* name) {
  const std::string n = PlainDecimal(p.header.minorType);
  PrintLine(w.run.dos, std::string(" (") + name + "." + n + ") ");
  w.batchLog.push_back(std::string("Got ") + name + "." + n);
  PassOn(w, p);
}

void RoutePacketAs(Walk& w, const PacketAt& p, int area);

// The modern mode's routing: today's WWIV types handled here, the legacy
// ones as ever, the ones no one here can read kept aside.

// Appends a packet nobody here can read to KELPDEAD.NET (never dead.net:
// the WWIV programs feed that name back into local.net).
void KeepAside(Walk& w, const PacketAt& p) {
  if (!w.out.dead.IsOpen()) {
    w.out.dead.Open(w.run.dos, w.Path("KELPDEAD.NET"));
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

// A new post (type 26): hosted here, it goes on to the subscribers with our
// tag; then it is imported from the text after its subtype.
void NewPost(Walk& w, const PacketAt& p, int area, int64_t prefix) {
  Run& run = w.run;
  const NetHeader& h = p.header;
  run.dos.Print(" (New Post) ");
  ++run.totals.postsReceived;
  if (HostedHere(run, area)) {
    std::vector<int16_t> nodes;
    for (int16_t n : w.areas.ListAt(run, SubscriberListPath(run, area)))
      if (n != h.fromSystem && std::find(nodes.begin(), nodes.end(), n) == nodes.end()) nodes.push_back(n);
    if (nodes.size() > std::numeric_limits<uint16_t>::max()) nodes.resize(std::numeric_limits<uint16_t>::max());
    if (!nodes.empty()) {
      const std::string& tag = run.areas[static_cast<size_t>(area)].tag;
      NetHeader out = h;
      out.toSystem = 0;
      out.listLength = static_cast<uint16_t>(nodes.size());
      out.textLength = static_cast<uint32_t>(tag.size() + 1 + (h.textLength - prefix));
      w.Gathering().Append(w.out.p1, EncodeHeaderAndList(out, nodes) + tag + '\0');
      w.AddFromLocal(w.out.p1, p.textPos + prefix, h.textLength - prefix, p.next - p.pos);
      ++run.totals.redistributed;
    }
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

// The local time as C's asctime writes it, without its newline.
std::string AscTime(const LocalTime& t) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Day of the week by Zeller's rule on the Gregorian calendar.
  const int m = t.month < 3 ? t.month + 12 : t.month, y = t.month < 3 ? t.year - 1 : t.year;
  const int weekday = ((t.day + 13 * (m + 1) / 5 + y + y / 4 - y / 100 + y / 400) % 7 + 6) % 7;
  char out[32];
  std::snprintf(out, sizeof out, "%s %s %2d %02d:%02d:%02d %d", kDays[weekday], kMonths[(t.month + 11) % 12], t.day,
                t.hour, t.minute, t.second, t.year);
  return out;
}

// Whether a line of DISALLOW.NET names `node`: its number read as a list
// file's (so "40000" and "-25536" name one node, and "25536" another); a
// line that names no node matches none.
bool NodeListed(const std::vector<std::string>& lines, int16_t node, NodeSpelling spelling) {
  for (const std::string& l : lines)
    if (NodeOfNumber(ReadNumber(l), spelling) == node) return true;
  return false;
}

bool Listed(const std::vector<std::string>& lines, std::string_view what) {
  for (const std::string& l : lines) {
    std::string_view v = l;
    while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
    while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
    if (EqualsIgnoreAsciiCase(v, what)) return true;
  }
  return false;
}

std::vector<std::string> LinesIfAny(Run& run, const std::string& path) {
  return run.dos.FileSize(path) ? ReadTextLines(run.dos, path) : std::vector<std::string>{};
}

// The status of an add or drop request of `node` for `area`, hosted here.
// A granted one changes the list as the run holds it; the file follows with
// the answer's batch (see WriteNewList).
int SubRequestStatus(Walk& w, int area, const std::string& tag, int16_t node, bool add) {
  Run& run = w.run;
  if (tag.empty() || tag.size() > 7) return 255;
  // Node 0 is no node: its line would end the list for every node after it.
  if (node == 0) return 3;
  if (NodeListed(LinesIfAny(run, NetFileToRead(run, "DISALLOW.NET")), node, NodeSpellingOf(run))) return 3;
  const std::string allow = NetFileToRead(run, "ALLOW.NET");
  if (run.dos.FileSize(allow) && !Listed(LinesIfAny(run, allow), tag)) return 3;
  const std::string listPath = SubscriberListPath(run, area);
  std::vector<int16_t>& nodes = w.areas.RequestList(run, listPath);
  const auto at = std::find(nodes.begin(), nodes.end(), node);
  if (add == (at != nodes.end())) return add ? 4 : 2;
  if (add)
    nodes.push_back(node);
  else
    nodes.erase(std::remove(nodes.begin(), nodes.end(), node), nodes.end());
  w.areas.Changed(run, listPath);
  std::string text;
  for (int16_t n : nodes) text += NodeText(n, NodeSpellingOf(run)) + "\r\n";
  w.newList.emplace(listPath, std::move(text));
  return 0;
}

// An add or drop request for an area hosted here, answered in P1.NET.
void AnswerSubRequest(Walk& w, const PacketAt& p, int area, const std::string& tag) {
  Run& run = w.run;
  const NetHeader& h = p.header;
  const bool add = h.mainType == kSubAddRequest;
  PrintLine(run.dos, add ? " (Sub Add Request) " : " (Sub Drop Request) ");
  const int status = SubRequestStatus(w, area, tag, h.fromSystem, add);
  const std::string name1 = AddresseeNameOf(run, 1, &w.users);
  const std::string user1 = TakeText(reinterpret_cast<const uint8_t*>(name1.data()), name1.size());
  std::string text = tag + '\0' + static_cast<char>(status) + "Sub Type " + tag + '\0' + user1 + " #1\r\n" +
                     AscTime(run.dos.Now()) + "\r\n\r\n";
  const std::string note = run.host.netDir + (status == 0 ? "SA" : "SR") + tag + ".NET";
  if (run.dos.FileSize(note)) {
    DosFile f(run.dos, note, OpenMode::kReadWrite);
    text += ReadWhole(f);
  }
  NetHeader out;
  out.mainType = add ? 18 : 19;
  out.toSystem = h.fromSystem;
  out.toUser = h.fromUser;
  out.fromSystem = run.host.netNode;
  out.fromUser = h.toUser;
  out.date = static_cast<uint32_t>(NetClock(run.dos));
  out.textLength = static_cast<uint32_t>(text.size());
  w.Gathering().Append(w.out.p1, EncodeHeaderAndList(out, {}) + text);
  w.batchLog.push_back(std::string(add ? "Sub add " : "Sub drop ") + tag + " from @" + NodeText(h.fromSystem, NodeSpellingOf(run)) +
                       ": status " + PlainDecimal(status));
}

// The trimmed tag of a request, and the area hosted here that it names (0
// when none).
std::pair<std::string, int> RequestedArea(Walk& w, const LocalText& text) {
  const std::string tag = RequestTag(text.Field(80).first);
  const int area = AreaOfTag(w.run, tag);
  return {tag, HostedHere(w.run, area) ? area : 0};
}

// The area of a packet in the modern mode (0: deadmail or none).
int ModernArea(Walk& w, const PacketAt& p, const LocalText& text) {
  switch (p.header.mainType) {
    case kNetInfoFromNc:
    case kEmail:
    case kEmailByName: return 1;
    case kPost:
    case kPrePost: return w.areas.Posts().Of(w.run, p.header.minorType);
    case kNewPost: return AreaOfTag(w.run, text.Field(8).first);
    default: return 0;
  }
}

void RouteModernPacket(Walk& w, const PacketAt& p) {
  Run& run = w.run;
  const NetHeader& h = p.header;
  if (h.mainType == kDeletedPacket) return;  // a mark for a packet handled already
  const LocalText text(w, p);
  const bool notice = h.mainType == kNetInfoFromNc && h.minorType == 0 && h.method == 0;
  const int area = h.mainType == kNetInfoFromNc && !notice ? 0 : ModernArea(w, p, text);
  run.dos.Print(ConsoleNumber(static_cast<int16_t>(h.mainType)) + "/" + ConsoleNumber(h.minorType) + " ");
  ++run.areas[static_cast<size_t>(area)].received;
  switch (h.mainType) {
    case kEmail:
    case kPost:
    case kPrePost:
    case kSubsFile: RoutePacketAs(w, p, area); break;
    case kNewPost: NewPost(w, p, area, text.Field(0).second); break;
    case kEmailByName: {
      const auto [name, prefix] = text.Field(TextPiece::npos);
      const std::optional<int16_t> user = UserNamed(w, name);
      // No user has the name: the sysop, user 1, gets it.
      if (!user)
        w.position.State().unknownMail.Add(Printable(std::string_view(name).substr(0, kLoggedNameBytes)) + " from " +
                                           std::to_string(h.fromSystem) + " given to user 1");
      EmailTo(w, p, user.value_or(1), prefix);
      break;
    }
    case kNetInfoFromNc:
      if (notice) {
        EmailTo(w, p, 1, 0);  // the network's notices to sysops
      } else {
        PrintLine(run.dos, " (NetInfo from NC) ");
        PassOn(w, p);
      }
      break;
    case kSsm: PrintLine(run.dos, " (SSM) "); break;
    case kSubAddRequest:
    case kSubDropRequest:
      if (const auto [tag, hosted] = RequestedArea(w, text); hosted != 0) {
        // Answered with the area's own spelling of its tag.
        AnswerSubRequest(w, p, hosted, run.areas[static_cast<size_t>(hosted)].tag);
        break;
      }
      [[fallthrough]];
    case 18:
    case 19:
    case 20:
    case 27:
      PrintLine(run.dos, " (Unknown-Passing to NETWORK2 for Processing)");
      PassOn(w, p);
      break;
    default:
      PrintLine(run.dos, " (Unknown-Kept in KELPDEAD.NET)");
      KeepAside(w, p);
      break;
  }
}

void RoutePacket(Walk& w, const PacketAt& p) {
  Run& run = w.run;
  if (run.wwiv5) {
    RouteModernPacket(w, p);
    return;
  }
  const NetHeader& h = p.header;
  const int area = AreaOfPacket(run, h, w.areas.Posts());

  run.dos.Print(ConsoleNumber(static_cast<int16_t>(h.mainType)) + "/" + ConsoleNumber(h.minorType) + " ");
  ++run.areas[static_cast<size_t>(area)].received;
  RoutePacketAs(w, p, area);
}

void RoutePacketAs(Walk& w, const PacketAt& p, int area) {
  Run& run = w.run;
  const NetHeader& h = p.header;
  switch (h.mainType) {
    case kEmail:
      run.dos.Print(" (Email) ");
      ++run.totals.emailsReceived;
      Import(w, p, area);
      break;
    case kPost:
      run.dos.Print(" (Post) ");
      ++run.totals.postsReceived;
      Import(w, p, area);
      break;
    case kPrePost:
      run.dos.Print(" (Pre-Post) ");
      ++run.totals.postsReceived;
      RedistributePrePost(w, p, area);
      Import(w, p, area);
      break;
    case kBbsListFile: DataFile(w, p, "BBSLIST"); break;
    case kConnectFile: DataFile(w, p, "CONNECT"); break;
    case kSubsFile: DataFile(w, p, "SUBS"); break;
    case kNetInfoFromNc:
      PrintLine(run.dos, " (NetInfo from NC) ");
      PassOn(w, p);
      break;
    case kNetInfoFromGc:
      PrintLine(run.dos, " (NetInfo from GC)");
      PassOn(w, p);
      break;
    default:
      PrintLine(run.dos, " (Unknown-Passing to NETWORK2 for Processing)");
      PassOn(w, p);
      break;
  }
}

// Walks LOCAL.NET from the state's position to its end, batch by batch.
void WalkPackets(Walk& w) {
  int64_t pos = w.position.State().walkPos;
  w.batches.Begin(w.position.At(w.run, w.local.File(), pos));
  for (;;) {
    // A batch that changed a subscriber list ends with it: one list a batch.
    if (w.stoppedBatchEnd != 0 ? pos == w.stoppedBatchEnd
                               : w.batches.Full() || w.out.bases.Full() ||
                                     w.newList.has_value()) {
      w.EndBatch(pos);
    }
    w.MakeRoom(pos, std::min<int64_t>(kNetHeaderSize, w.localSize - pos + 1));
    const int64_t headerBytes = std::min<int64_t>(kNetHeaderSize, w.localSize - pos + 1);
    PacketAt p;
    const PacketRead got =
        DecodePacketAt(w.local.Holds(pos, headerBytes) ? w.local.View(pos, headerBytes) : std::string_view(), pos,
                       w.localSize, &p);
    if (got != PacketRead::kPacket && w.Grew()) continue;
    if (got == PacketRead::kEnd) break;
    if (got == PacketRead::kDamaged) {
      KeepDamagedTail(w, pos);
      pos = w.localSize + 1;
      break;
    }
    w.MakeRoom(p.pos, p.next - p.pos);
    RoutePacket(w, p);
    w.batches.CountPacket();
    w.position.Walked(p);
    pos = p.next;
  }
  w.EndBatch(pos);
}

// The state to start from: a stopped run's, taken up with its counters, or
// a fresh one.
void ResumeOrBegin(Walk& w, WalkCheckpoint& checkpoint) {
  Run& run = w.run;
  WalkState& state = w.position.State();
  state = WalkState{};
  if (std::optional<WalkState> s = checkpoint.Resume(w.local.File())) {
    state = std::move(*s);
    RunLog(run, "Resumed LOCAL.NET at byte " + PlainDecimal(state.walkPos));
    // The list that the stopped run's last batch changed, maybe not yet
    // in place.
    if (!state.listToReplace.empty()) {
      ReplaceListOfEarlierRelease(run, state.listToReplace);
      state.listToReplace.clear();
      checkpoint.Save(state);  // before a batch can make a kelpsub.new of its own
    }
    run.totals = state.totals;
    const std::vector<int32_t> counts = CountsForTable(state, run);
    for (size_t i = 0; i < run.areas.size(); ++i) run.areas[i].received = counts[i];
    RestoreStatistics(run, state);
    // Packets the network programs added since go through the walk too.
    if (state.phase != WalkPhase::kWalking && w.localSize > state.walkPos - 1) {
      state.phase = WalkPhase::kWalking;
      state.logSizeBefore = -1;
    }
  } else {
    checkpoint.Remove();  // a stale checkpoint of another LOCAL.NET
  }
}

}  // namespace

void Unbundle(Run& run) {
  // No network program may be writing LOCAL.NET or a file set aside while
  // the walk takes it.
  WaitForNetworkPrograms(run);
  WalkCheckpoint checkpoint(run);
  Walk w(run, checkpoint);
  TakeBackSetAside(run);
  // A file that a stopped run claimed is walked before any newer LOCAL.NET.
  w.claimed = run.dos.FileSize(w.Path(kClaimedLocalNet)).has_value();
  w.local.Open(run.dos, w.Path(w.claimed ? kClaimedLocalNet : "LOCAL.NET"));
  w.localSize = w.local.File().Size();
  ResumeOrBegin(w, checkpoint);

  w.landedBeforeOthers = checkpoint.LandedBeforeOthers();
  w.stoppedBatchEnd = checkpoint.StoppedBatchEnd();
  w.out.bases.resume = &w.landedBeforeOthers;
  w.out.bases.FitTo(run.dos.OpenFileLimit());
  if (w.stoppedBatchEnd != 0) w.out.bases.CheckRoomForStoppedBatch(checkpoint.StoppedBatchBases(), run.dos.OpenFileLimit());
  w.out.p1.Open(run.dos, w.Path("P1.NET"));
  w.out.lo.Open(run.dos, w.Path("LO.NET"));
  Bases::ResumeIfLanded(w.out.p1, w.landedBeforeOthers);
  Bases::ResumeIfLanded(w.out.lo, w.landedBeforeOthers);
  WalkState& state = w.position.State();
  if (state.phase == WalkPhase::kWalking) {
    WalkPackets(w);
    state.phase = WalkPhase::kWalked;
    checkpoint.Save(state);
  }

  w.Claim();  // the closing deletes the walked file by the walk's own name
  const int64_t p1Size = w.out.p1.LandedSize();
  const int64_t loSize = w.out.lo.LandedSize();
  w.out.bases.CloseAll();
  w.local.Close();
  w.out.p1.Close();
  w.out.lo.Close();
  w.out.bad.Close();
  w.out.dead.Close();
  w.users.Close();
  CloseUnbundle(run, p1Size, loSize, state, checkpoint);
}

}  // namespace kelp
