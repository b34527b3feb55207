// kelptool pkt: packet files listed, one packet shown whole, the walk checked.
#include <algorithm>
#include <cctype>
#include <map>

#include "formats/node_list.h"
#include "formats/packet_file.h"
#include "formats/numbers.h"
#include "inbound/import.h"
#include "inbound/packet_area.h"
#include "inbound/route.h"
#include "inbound/sub_request.h"
#include "platform/dos_path.h"
#include "run/net_files.h"
#include "platform/forwarding_dos.h"
#include "tool/text_out.h"
#include "tool/tool.h"
#include "run/wwiv5.h"

namespace kelp::tool {
namespace {

// The base name the import prints, for an import that is only asked.
const std::string kNoBase;

// Reads a packet file from front to back and reports what it holds without altering it. WalkFile
// does the stepping for the three commands and hands each whole packet to a callback: PktList
// prints each one, PktShow stops at the wanted number and PktCheck only counts. Given a BBS
// directory, PktList also asks a Router, which works out from the loaded areas and node lists what
// U would do with the packet. PacketFacts builds the JSON that both output forms share. A damaged
// tail ends the walk and turns the status of a listing or check into findings.
const char* TypeName(uint16_t mainType) {
  switch (mainType) {
    case kNetInfoFromNc: return "netinfo-nc";
    case kEmail: return "email";
    case kPost: return "post";
    case kPrePost: return "pre-post";
    case kSubsFile: return "subs";
    case kBbsListFile: return "bbslist";
    case kConnectFile: return "connect";
    case kNetInfoFromGc: return "netinfo-gc";
    case kEmailByName: return "email-name";
    case kSsm: return "ssm";
    case kSubAddRequest: return "sub-add";
    case kSubDropRequest: return "sub-drop";
    case kNewPost: return "new-post";
    case kDeletedPacket: return "deleted";
    default: return "unknown";
  }
}

// Decides both whether a title is looked for and whether the output has a title key at all.
bool HasTitle(uint16_t mainType) {
  return mainType == kEmail || mainType == kPost || mainType == kPrePost || mainType == kNewPost ||
         mainType == kEmailByName;
}


// The most bytes of a tag or name that show prints.
constexpr size_t kShownField = 80;

bool HasLeadingField(uint16_t mainType) { return mainType == kNewPost || mainType == kEmailByName; }

// The field before the message of a new post (its tag) or of e-mail by
// name (the addressee's name), at most `max` bytes of it.
std::string LeadingFieldText(DosFile& f, const PacketAt& p, size_t max) {
  const FilePiece text(f, p.textPos, p.header.textLength);
  return std::string(text.substr(0, std::min(LeadingFieldOf(text).end, max)));
}

// The title as the import takes it, by its rules (the field a new post or
// named e-mail starts with skipped), without the NUL that ends it.
std::string TitleOf(DosFile& f, const PacketAt& p) {
  if (!HasTitle(p.header.mainType)) return "";
  int64_t start = p.textPos;
  int64_t length = p.header.textLength;
  if (HasLeadingField(p.header.mainType)) {
    const auto skip = static_cast<int64_t>(LeadingFieldOf(FilePiece(f, p.textPos, p.header.textLength)).messageStart);
    start += skip;
    length -= skip;
  }
  const FilePiece first(f, start, static_cast<size_t>(FirstPieceLength(length)));
  std::string title(first.substr(0, std::min(TitleEnd(first), kTitleBytes)));
  if (!title.empty() && title.back() == '\0') title.pop_back();
  return title;
}

// An open file that holds nothing and takes no change.
class EmptyFile : public File {
 public:
  size_t ReadAt(int64_t, void*, size_t) override { return 0; }
  void WriteAt(int64_t, const void*, size_t) override { Refuse(); }
  size_t ReadScatter(int64_t, const std::vector<std::pair<char*, size_t>>&) override { return 0; }
  void WriteGather(int64_t, const std::vector<std::string_view>&) override { Refuse(); }
  int64_t Size() override { return 0; }
  void Truncate(int64_t) override { Refuse(); }

 private:
  [[noreturn]] static void Refuse() { throw DosError(DosCode::kAccessDenied, "look"); }
};

// The BBS as U's own code sees it while kelptool asks it what U would
// decide, with nothing changed: its console goes nowhere, a file it opens
// for writing is opened for reading only, and a missing one reads as empty
// instead of being created.
class LookingDos : public ForwardingDos {
 public:
  using ForwardingDos::ForwardingDos;
  std::unique_ptr<File> Open(std::string_view path, OpenMode mode) override {
    if (mode == OpenMode::kReadExisting || inner_.FileSize(path)) return inner_.Open(path, OpenMode::kReadExisting);
    return std::make_unique<EmptyFile>();
  }
  void Delete(std::string_view path) override { throw DosError(DosCode::kAccessDenied, "look", std::string(path)); }
  void Rename(std::string_view from, std::string_view) override {
    throw DosError(DosCode::kAccessDenied, "look", std::string(from));
  }
  bool Link(std::string_view from, std::string_view) override {
    throw DosError(DosCode::kAccessDenied, "look", std::string(from));
  }
  void Print(std::string_view) override {}
};

// The list files as U's routing reads them, read only: a missing list is
// not created.
class ToolLists : public RouteLists {
 public:
  explicit ToolLists(Run& run) : run_(run) {}
  bool Hosted(int area) override { return HostedHere(run_, area); }
  const std::vector<int16_t>& Subscribers(const std::string& name) override {
    return Cached(subscribers_, name, run_.host.netNode);
  }
  const std::vector<std::string>& Disallowed() override { return rules_.Disallowed(run_); }
  const std::vector<std::string>* Allowed() override { return rules_.Allowed(run_); }
  const std::vector<int16_t>& RequestList(const std::string& name) override { return Cached(requests_, name, 0); }

 private:
  using ByPath = std::map<std::string, std::vector<int16_t>>;
  // By path, as U reads them once a run; `skip`, our own node or none, left out.
  const std::vector<int16_t>& Cached(ByPath& lists, const std::string& name, int16_t skip) {
    const std::string path = NetFileToRead(run_, name);
    auto it = lists.find(path);
    if (it == lists.end())
      it = lists.emplace(path, UsableNodes(ReadNodeListFile(run_.dos, path), NodeSpellingOf(run_), skip, skip)).first;
    return it->second;
  }
  Run& run_;
  ByPath subscribers_, requests_;
  RequestRuleFiles rules_;
};

struct Router {
  Run run;
  PostAreas posts;
  ToolLists lists{run};
  Action action;
  // For the import's decisions on e-mail: the BBS through LookingDos, and
  // userfile.dat as the import reads it.
  LookingDos lookingDos;
  Run look;
  DosFile users;
  std::optional<std::vector<std::string>> userNames;
  ImportedMessage message;
  explicit Router(Dos& dos) : run(dos), lookingDos(dos), look(lookingDos) {}
  void Loaded() {
    look.homeDir = run.homeDir;
    look.mode = run.mode;
    look.host = run.host;
    look.areas = run.areas;
    look.wwiv5 = run.wwiv5;
  }
  // Marks e-mail that U gives to the e-mail area for a user number that
  // userfile.dat does not hold (U keeps it for that number), or for a name
  // no user has (U gives it to user 1), deciding as U does.
  void MarkUnknown(DosFile& f, const PacketAt& p, bool json, Json& r) {
    if (r["action"] != "import" || r["area"] != 1) return;
    NetHeader h = p.header;
    if (h.mainType == kEmailByName) {
      constexpr size_t kLongestName = 64;  // longer than any name of the file, so never one
      const FilePiece text(f, p.textPos, h.textLength);
      const size_t end = LeadingFieldOf(text).end;
      const std::string name(text.substr(0, std::min(end, kLongestName)));
      if (!userNames) userNames = UserNames(look, users);
      if (end <= kLongestName && UserNamed(*userNames, name)) return;
      const std::string shown = name.substr(0, 30);  // as much as U's log shows
      r["unknownName"] = json ? Cp437ToUtf8(shown) : VisibleText(shown);
      r["givenTo"] = 1;
      return;
    }
    if (h.mainType == kNetInfoFromNc) {  // a notice to the sysops: e-mail to user 1
      h.mainType = kEmail;
      h.toSystem = run.host.netNode;
      h.toUser = 1;
    }
    if (h.mainType != kEmail || h.toSystem != run.host.netNode) return;
    const FilePiece first(f, p.textPos, static_cast<size_t>(FirstPieceLength(h.textLength)));
    ImportMessage(look, h, ImportInto{1, kNoBase, &users}, first, message);
    if (message.toUnknownUser) r["unknownUser"] = h.toUser;
  }
  // The text up to its first NUL (at most kFirstFieldBytes): a new post's
  // tag, a request's tag.
  static std::string FirstField(DosFile& f, const PacketAt& p) {
    std::string head(static_cast<size_t>(std::min<uint32_t>(p.header.textLength, kFirstFieldBytes)), '\0');
    head.resize(f.ReadAt(p.textPos, head.data(), head.size()));
    return head.substr(0, head.find('\0'));
  }
  // Where U routes the packet, by U's own decision.
  Json RouteOf(DosFile& f, const PacketAt& p) {
    const std::string field = ReadsFirstField(run, p.header.mainType) ? FirstField(f, p) : std::string();
    Decide(p.header, field, RouteTable{run, posts}, lists, action);
    Json r;
    switch (action.kind) {
      case ActionKind::kImport:
        r["action"] = action.area == 0 ? "deadmail" : "import";
        r["area"] = action.area;
        r["base"] = action.area == 0 ? std::string("deadmail")
                                     : VisibleText(run.areas.BasePath(static_cast<size_t>(action.area)));
        if (!action.redistribute.empty()) r["redistribute"] = kP1Net;
        break;
      case ActionKind::kPassOn: r = {{"action", "pass-on"}, {"file", kLoNet}}; break;
      case ActionKind::kKeepAside: r = {{"action", "keep"}, {"file", kDeadNet}}; break;
      case ActionKind::kAnswer: r = {{"action", "answer"}, {"file", kP1Net}}; break;
      case ActionKind::kStepOver: r["action"] = "skip"; break;
    }
    return r;
  }
};

Json PacketFacts(Dos& dos, const PacketAt& p, int64_t number) {
  const NetHeader& h = p.header;
  // Asks for the offset at the packet's own date, not today's, so daylight saving is right for old
  // packets.
  const int64_t offset = dos.UtcOffsetAt(h.date);
  Json j;
  j["number"] = number;
  j["pos"] = p.pos;
  j["mainType"] = h.mainType;
  j["minorType"] = h.minorType;
  j["type"] = TypeName(h.mainType);
  j["from"] = {{"user", h.fromUser}, {"node", h.fromSystem}};
  j["to"] = {{"user", h.toUser}, {"node", h.toSystem}};
  j["listLength"] = h.listLength;
  j["textLength"] = h.textLength;
  j["date"] = h.date;
  j["dateLocal"] = StampText(h.date, offset);
  j["dateUtc"] = StampText(h.date);
  j["method"] = h.method;
  return j;
}

std::string ListLine(const Json& j) {
  std::string line = std::to_string(j["number"].get<int64_t>()) + "  @" + std::to_string(j["pos"].get<int64_t>()) +
                     "  " + std::to_string(j["mainType"].get<int>()) + "/" +
                     std::to_string(j["minorType"].get<int>()) + " " + j["type"].get<std::string>() + "  " +
                     std::to_string(j["from"]["user"].get<int>()) + "@" + std::to_string(j["from"]["node"].get<int>()) +
                     " -> " + std::to_string(j["to"]["user"].get<int>()) + "@" +
                     std::to_string(j["to"]["node"].get<int>()) + "  list " +
                     std::to_string(j["listLength"].get<int>()) + "  text " +
                     std::to_string(j["textLength"].get<int64_t>()) + "  " + j["dateLocal"].get<std::string>() +
                     " (" + j["dateUtc"].get<std::string>() + " UTC)";
  if (j.contains("title")) line += "  \"" + j["title"].get<std::string>() + "\"";
  if (j.contains("route")) {
    const Json& r = j["route"];
    const std::string action = r["action"];
    line += "  => " + action;
    if (action == "import") line += " " + r["base"].get<std::string>();
    if (r.contains("file")) line += " " + r["file"].get<std::string>();
    if (r.contains("redistribute")) line += " + " + r["redistribute"].get<std::string>();
    if (r.contains("unknownUser")) line += " (unknown user " + std::to_string(r["unknownUser"].get<int>()) + ")";
    if (r.contains("unknownName"))
      line += " (unknown name " + r["unknownName"].get<std::string>() + ", given to user 1)";
  }
  return line;
}

std::string UpperName(const std::string& path) {
  std::string n = BaseName(path);
  for (char& c : n) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return n;
}

Json SummaryFacts(const std::string& file, const PacketWalk& end) {
  Json j;
  j["file"] = file;
  j["size"] = end.size;
  j["packets"] = end.packets;
  j["clean"] = end.damagedAt == 0;
  if (end.damagedAt != 0) {
    j["damagedAt"] = end.damagedAt;
    j["damagedBytes"] = end.damagedBytes;
    j["message"] = DamageLine(UpperName(file), end);
  }
  return j;
}

}  // namespace

std::string DamageLine(const std::string& name, const PacketWalk& end) {
  return "Damaged packet at byte " + PlainDecimal(end.damagedAt) + " of " + name + ": " +
         PlainDecimal(end.damagedBytes) + " bytes would be kept in LOCAL.BAD";
}

PacketWalk WalkPackets(Dos& dos, DosFile& f, const std::string& what,
                       const std::function<bool(const PacketAt&, int64_t)>& onPacket) {
  PacketWalk end;
  end.size = f.Size();
  f.EnableReadAhead(size_t{1} << 20);
  Progress progress(dos, what, end.size);
  char header[kNetHeaderSize];
  for (int64_t pos = 1;;) {
    progress.At(pos - 1);
    const size_t n = static_cast<size_t>(std::min<int64_t>(kNetHeaderSize, end.size - pos + 1));
    const size_t got = n ? f.ReadAt(pos, header, n) : 0;
    PacketAt p;
    const PacketRead r = DecodePacketAt(std::string_view(header, got), pos, end.size, &p);
    if (r == PacketRead::kEnd) break;
    if (r == PacketRead::kDamaged) {
      end.damagedAt = pos;
      end.damagedBytes = end.size - pos + 1;
      break;
    }
    ++end.packets;
    if (!onPacket(p, end.packets)) break;
    pos = p.next;
  }
  return end;
}

PacketWalk WalkPacketFile(Dos& dos, const std::string& path) {
  DosFile f(dos, path, OpenMode::kReadExisting);
  return WalkPackets(dos, f, "pkt " + BaseName(path), [](const PacketAt&, int64_t) { return true; });
}

int PktList(const Output& out, const PktOptions& o) {
  Dos& dos = out.dos;
  std::optional<Router> router;
  if (o.tarnDir) {
    router.emplace(dos);
    LoadBbs(router->run, *o.tarnDir, o.link);
    router->Loaded();
  }
  DosFile f(dos, o.file, OpenMode::kReadExisting);
  const PacketWalk end = WalkPackets(dos, f, "pkt " + BaseName(o.file), [&](const PacketAt& p, int64_t number) {
    Json j = PacketFacts(dos, p, number);
    if (HasTitle(p.header.mainType)) {
      const std::string title = TitleOf(f, p);
      j["title"] = out.json ? Cp437ToUtf8(title) : VisibleText(title);
    }
    if (router) {
      j["route"] = router->RouteOf(f, p);
      router->MarkUnknown(f, p, out.json, j["route"]);
    }
    if (out.json) out.Record(j);
    else out.Line(ListLine(j));
    return true;
  });
  const Json summary = SummaryFacts(o.file, end);
  if (out.json) {
    out.Record(Json{{"summary", summary}});
  } else {
    out.Line(PlainDecimal(end.packets) + " packets, " + PlainDecimal(end.size) + " bytes");
    if (end.damagedAt) out.Line(summary["message"].get<std::string>());
  }
  return end.damagedAt ? kToolFindings : kToolOk;
}

namespace {

// The facts of packet `p` that show gives: its list, and the title as U
// takes it with the tag or name before it.
Json ShownFacts(const Output& out, DosFile& f, const PacketAt& p, int64_t number) {
  Json j = PacketFacts(out.dos, p, number);
  std::string list(2 * size_t{p.header.listLength}, '\0');
  f.ReadAt(p.listPos, list.data(), list.size());
  Json nodes = Json::array();
  for (size_t i = 0; i < p.header.listLength; ++i)
    nodes.push_back(static_cast<int16_t>(static_cast<uint8_t>(list[2 * i]) | (static_cast<uint8_t>(list[2 * i + 1]) << 8)));
  j["list"] = nodes;
  if (p.header.mainType == kNewPost) j["tag"] = VisibleText(LeadingFieldText(f, p, kShownField));
  if (p.header.mainType == kEmailByName) {
    const std::string name = LeadingFieldText(f, p, kShownField);
    j["name"] = out.json ? Cp437ToUtf8(name) : VisibleText(name);
  }
  if (HasTitle(p.header.mainType)) {
    const std::string title = TitleOf(f, p);
    j["title"] = out.json ? Cp437ToUtf8(title) : VisibleText(title);
  }
  return j;
}

// The text can be as long as the packet: it is written as it is read,
// after the header's fields.
void PrintShownJson(const Output& out, DosFile& f, const PacketAt& p, const Json& j) {
  const Sink print = [&out](std::string_view piece) { out.Print(piece); };
  std::string head = j.dump(2, ' ', false, Json::error_handler_t::replace);
  head.resize(head.size() - 2);  // the object's closing "\n}": the streamed fields follow
  out.Print(head);
  out.Print(",\n  \"text\": [");
  bool first = true;
  std::optional<JsonStringOut> line;
  VisibleLinesOut text({[&] {
                          out.Print(first ? "\n    " : ",\n    ");
                          first = false;
                          line.emplace(print);
                        },
                        [&](std::string_view piece) { line->Add(piece); }, [&] { line->End(); }});
  ForEachPiece(f, p.textPos, p.header.textLength, [&text](std::string_view piece) { text.Add(piece); });
  text.End();
  out.Line(first ? "]\n}" : "\n  ]\n}");
}

void PrintShownText(const Output& out, const PktOptions& o, DosFile& f, const PacketAt& p, const Json& j) {
  const Sink print = [&out](std::string_view piece) { out.Print(piece); };
  out.Line("packet " + PlainDecimal(o.number) + " of " + o.file + ", at byte " + PlainDecimal(p.pos));
  for (const auto& [key, value] : j.items()) {
    if (key == "number" || key == "pos") continue;
    std::string v = value.is_string() ? value.get<std::string>() : value.dump();
    out.Line("  " + key + ": " + v);
  }
  out.Line("  text:");
  VisibleLinesOut text({[&out] { out.Print("    "); }, print, [&out] { out.Line(""); }});
  ForEachPiece(f, p.textPos, p.header.textLength, [&text](std::string_view piece) { text.Add(piece); });
  text.End();
}

}  // namespace

int PktShow(const Output& out, const PktOptions& o) {
  Dos& dos = out.dos;
  DosFile f(dos, o.file, OpenMode::kReadExisting);
  std::optional<PacketAt> found;
  const PacketWalk end = WalkPackets(dos, f, "pkt " + BaseName(o.file), [&](const PacketAt& p, int64_t number) {
    if (number != o.number) return true;
    found = p;
    return false;
  });
  if (!found)
    return out.Error(o.file + " has no packet " + PlainDecimal(o.number) + " (" + PlainDecimal(end.packets) +
                         " whole packets" + (end.damagedAt ? ", then a damaged tail)" : ")"),
                     kToolFailed);
  const Json j = ShownFacts(out, f, *found, o.number);
  if (out.json) PrintShownJson(out, f, *found, j);
  else PrintShownText(out, o, f, *found, j);
  return kToolOk;
}

int PktCheck(const Output& out, const PktOptions& o) {
  Dos& dos = out.dos;
  const PacketWalk end = WalkPacketFile(dos, o.file);
  const Json summary = SummaryFacts(o.file, end);
  if (out.json) {
    out.Document(summary);
  } else {
    out.Line(o.file + ": " + PlainDecimal(end.packets) + " whole packets in " + PlainDecimal(end.size) + " bytes");
    out.Line(end.damagedAt ? summary["message"].get<std::string>() : "clean: the walk ends at the end of the file");
  }
  return end.damagedAt ? kToolFindings : kToolOk;
}

}  // namespace kelp::tool
