// kelptool pkt: packet files listed, one packet shown whole, the walk checked.
#include <algorithm>
#include <cctype>
#include <map>

#include "formats/node_list.h"
#include "formats/packet_file.h"
#include "formats/numbers.h"
#include "inbound/packet_area.h"
#include "platform/dos_path.h"
#include "tool/text_out.h"
#include "tool/tool.h"
#include "run/wwiv5.h"

namespace kelp::tool {
namespace {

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

bool HasTitle(uint16_t mainType) {
  return mainType == kEmail || mainType == kPost || mainType == kPrePost || mainType == kNewPost ||
         mainType == kEmailByName;
}

struct WalkEnd {
  int64_t size = 0;
  int64_t packets = 0;
  int64_t damagedAt = 0;  // 0: the file ends at a packet boundary
  int64_t damagedBytes = 0;
};

// Walks a packet file with U's reader: a whole packet at each position, or
// a damaged tail that runs to the end of the file.
template <class OnPacket>
WalkEnd WalkFile(Dos& dos, DosFile& f, const std::string& what, OnPacket onPacket) {
  WalkEnd end;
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

// The position of the first NUL in [from, end) of the file, -1 for none.
int64_t FindNul(DosFile& f, int64_t from, int64_t end) {
  std::string chunk;
  for (int64_t at = from; at < end;) {
    chunk.resize(static_cast<size_t>(std::min<int64_t>(end - at, int64_t{1} << 16)));
    chunk.resize(f.ReadAt(at, chunk.data(), chunk.size()));
    if (chunk.empty()) break;
    if (const size_t nul = chunk.find('\0'); nul != std::string::npos) return at + static_cast<int64_t>(nul);
    at += static_cast<int64_t>(chunk.size());
  }
  return -1;
}

// The title as the import takes it: the text up to its first NUL, at most
// 64 bytes of it; none when no NUL ends it. A new post's and a named
// e-mail's text start with a field of their own (the tag, the name) that
// the import skips.
std::string TitleOf(DosFile& f, const PacketAt& p) {
  if (!HasTitle(p.header.mainType)) return "";
  int64_t start = p.textPos;
  if (p.header.mainType == kNewPost || p.header.mainType == kEmailByName) {
    const int64_t nul = FindNul(f, p.textPos, p.next);
    if (nul < 0) return "";
    start = nul + 1;
  }
  constexpr int64_t kTitle = 64;
  std::string head(static_cast<size_t>(std::min(p.next - start, kTitle)), '\0');
  head.resize(f.ReadAt(start, head.data(), head.size()));
  if (const size_t nul = head.find('\0'); nul != std::string::npos) return head.substr(0, nul);
  // A longer title is cut to its first 64 bytes, when a NUL ends it later.
  return FindNul(f, start + static_cast<int64_t>(head.size()), p.next) >= 0 ? head : "";
}

struct Router {
  Run run;
  PostAreas posts;
  std::map<std::string, std::vector<int16_t>> lists;  // by path, as U reads them once a run
  explicit Router(Dos& dos) : run(dos) {}
  // Whether U sends a copy on in P1.NET: the list at `listPath` names a
  // node other than the sender and ours.
  bool SendsOn(const std::string& listPath, int16_t sender) {
    auto it = lists.find(listPath);
    if (it == lists.end())
      it = lists.emplace(listPath, UsableNodes(ReadNodeListFile(run.dos, listPath), NodeSpellingOf(run),
                                               run.host.netNode, run.host.netNode)).first;
    return std::any_of(it->second.begin(), it->second.end(), [sender](int16_t n) { return n != sender; });
  }
  // The text up to its first NUL (at most 80 bytes): a new post's subtype,
  // a request's tag.
  static std::string FirstField(DosFile& f, const PacketAt& p) {
    std::string head(static_cast<size_t>(std::min<uint32_t>(p.header.textLength, 80)), '\0');
    head.resize(f.ReadAt(p.textPos, head.data(), head.size()));
    return head.substr(0, head.find('\0'));
  }
  static Json Import(const Run& run, int area) {
    Json r;
    r["action"] = area == 0 ? "deadmail" : "import";
    r["area"] = area;
    r["base"] = area == 0 ? std::string("deadmail") : VisibleText(run.areas[static_cast<size_t>(area)].basePath);
    return r;
  }
  // Where U routes a packet in the mode for today's WWIV types.
  Json ModernRouteOf(DosFile& f, const PacketAt& p) {
    const NetHeader& h = p.header;
    Json r;
    switch (h.mainType) {
      case kEmail:
      case kEmailByName: return Import(run, 1);
      case kPost:
      case kPrePost: {
        const int area = posts.Of(run, h.minorType);
        r = Import(run, area);
        if (h.mainType == kPrePost && SendsOn(PrePostListPath(run, area, h.minorType), h.fromSystem))
          r["redistribute"] = "P1.NET";
        return r;
      }
      case kNewPost: {
        const int area = AreaOfTag(run, FirstField(f, p));
        r = Import(run, area);
        if (HostedHere(run, area) && SendsOn(SubscriberListPath(run, area), h.fromSystem))
          r["redistribute"] = "P1.NET";
        return r;
      }
      case kSsm:
      case kDeletedPacket: r["action"] = "skip"; return r;
      case kSubAddRequest:
      case kSubDropRequest: {
        if (HostedHere(run, AreaOfTag(run, RequestTag(FirstField(f, p))))) {
          r["action"] = "answer";
          r["file"] = "P1.NET";
          return r;
        }
        break;
      }
      case kNetInfoFromNc:
        if (h.minorType == 0 && h.method == 0) return Import(run, 1);
        break;
      case kSubsFile:
      case 18:
      case 19:
      case 20:
      case 27: break;
      default: r["action"] = "keep"; r["file"] = "KELPDEAD.NET"; return r;
    }
    r["action"] = "pass-on";
    r["file"] = "LO.NET";
    return r;
  }
  Json RouteOf(DosFile& f, const PacketAt& p) {
    if (run.wwiv5) return ModernRouteOf(f, p);
    const NetHeader& h = p.header;
    Json r;
    const int area = AreaOfPacket(run, h, posts);
    if (h.mainType == kEmail || h.mainType == kPost || h.mainType == kPrePost) {
      r["action"] = area == 0 ? "deadmail" : "import";
      r["area"] = area;
      r["base"] = area == 0 ? std::string("deadmail") : VisibleText(run.areas[static_cast<size_t>(area)].basePath);
      if (h.mainType == kPrePost && SendsOn(PrePostListPath(run, area, h.minorType), h.fromSystem))
        r["redistribute"] = "P1.NET";
    } else {
      r["action"] = "pass-on";
      r["file"] = "LO.NET";
    }
    return r;
  }
};

Json PacketFacts(Dos& dos, const PacketAt& p, int64_t number) {
  const NetHeader& h = p.header;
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
  }
  return line;
}

std::string DamageLine(const std::string& name, const WalkEnd& end) {
  return "Damaged packet at byte " + PlainDecimal(end.damagedAt) + " of " + name + ": " +
         PlainDecimal(end.damagedBytes) + " bytes would be kept in LOCAL.BAD";
}

std::string UpperName(const std::string& path) {
  std::string n = BaseName(path);
  for (char& c : n) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return n;
}

Json SummaryFacts(const std::string& file, const WalkEnd& end) {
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

int PktList(const Output& out, const PktOptions& o) {
  Dos& dos = out.dos;
  std::optional<Router> router;
  if (o.tarnDir) {
    router.emplace(dos);
    LoadBbs(router->run, *o.tarnDir, o.link);
  }
  DosFile f(dos, o.file, OpenMode::kReadExisting);
  const WalkEnd end = WalkFile(dos, f, "pkt " + BaseName(o.file), [&](const PacketAt& p, int64_t number) {
    Json j = PacketFacts(dos, p, number);
    if (HasTitle(p.header.mainType)) j["title"] = VisibleText(TitleOf(f, p));
    if (router) j["route"] = router->RouteOf(f, p);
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

int PktShow(const Output& out, const PktOptions& o) {
  Dos& dos = out.dos;
  DosFile f(dos, o.file, OpenMode::kReadExisting);
  std::optional<PacketAt> found;
  const WalkEnd end = WalkFile(dos, f, "pkt " + BaseName(o.file), [&](const PacketAt& p, int64_t number) {
    if (number != o.number) return true;
    found = p;
    return false;
  });
  if (!found) {
    dos.PrintError("kelptool: " + o.file + " has no packet " + PlainDecimal(o.number) + " (" +
                   PlainDecimal(end.packets) + " whole packets" + (end.damagedAt ? ", then a damaged tail)" : ")"));
    return kToolFailed;
  }
  const PacketAt& p = *found;
  Json j = PacketFacts(dos, p, o.number);
  std::string list(2 * size_t{p.header.listLength}, '\0');
  f.ReadAt(p.listPos, list.data(), list.size());
  Json nodes = Json::array();
  for (size_t i = 0; i < p.header.listLength; ++i)
    nodes.push_back(static_cast<int16_t>(static_cast<uint8_t>(list[2 * i]) | (static_cast<uint8_t>(list[2 * i + 1]) << 8)));
  j["list"] = nodes;

  // The title and the text can be as long as the packet: both are written
  // as they are read, after the header's fields.
  const int64_t textEnd = p.textPos + int64_t{p.header.textLength};
  const bool titled = HasTitle(p.header.mainType);
  const int64_t titleEnd = titled ? FindNul(f, p.textPos, textEnd) : -1;
  const Sink print = [&out](std::string_view piece) { out.Print(piece); };
  auto title = [&](const Sink& sink) {
    if (titleEnd > p.textPos)
      ForEachPiece(f, p.textPos, titleEnd - p.textPos, [&](std::string_view piece) { sink(VisibleText(piece)); });
  };
  if (out.json) {
    std::string head = j.dump(2, ' ', false, Json::error_handler_t::replace);
    head.resize(head.size() - 2);  // the object's closing "\n}": the streamed fields follow
    out.Print(head);
    if (titled) {
      out.Print(",\n  \"title\": ");
      JsonStringOut t(print);
      title([&t](std::string_view piece) { t.Add(piece); });
      t.End();
    }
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
    return kToolOk;
  }
  out.Line("packet " + PlainDecimal(o.number) + " of " + o.file + ", at byte " + PlainDecimal(p.pos));
  for (const auto& [key, value] : j.items()) {
    if (key == "number" || key == "pos") continue;
    std::string v = value.is_string() ? value.get<std::string>() : value.dump();
    out.Line("  " + key + ": " + v);
  }
  if (titled) {
    out.Print("  title: ");
    title(print);
    out.Line("");
  }
  out.Line("  text:");
  VisibleLinesOut text({[&out] { out.Print("    "); }, print, [&out] { out.Line(""); }});
  ForEachPiece(f, p.textPos, p.header.textLength, [&text](std::string_view piece) { text.Add(piece); });
  text.End();
  return kToolOk;
}

int PktCheck(const Output& out, const PktOptions& o) {
  Dos& dos = out.dos;
  DosFile f(dos, o.file, OpenMode::kReadExisting);
  const WalkEnd end = WalkFile(dos, f, "pkt " + BaseName(o.file), [](const PacketAt&, int64_t) { return true; });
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
