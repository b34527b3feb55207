// kelptool base: the message bases of the area table, as U writes them and
// B scans them.
#include <algorithm>

#include "formats/bytes.h"
#include "formats/message_base.h"
#include "formats/net_header.h"
#include "formats/numbers.h"
#include "formats/scan_positions.h"
#include "outbound/compose.h"
#include "outbound/scan_start.h"
#include "outbound/would_send.h"
#include "platform/dos_path.h"
#include "tool/text_out.h"
#include "tool/tool.h"

namespace kelp::tool {

// The result is in ascending area order and never empty. Since a base's file name is tested for
// every area, two areas whose bases share a file name in different directories are both selected.
std::vector<int> SelectAreas(Run& run, const std::string& selector) {
  std::vector<int> areas;
  for (int a = 1; a <= run.AreaCount(); ++a) {
    const std::string& path = run.areas.BasePath(static_cast<size_t>(a));
    // The number is compared as text, so "3" selects area 3 but "03" does not. The base name is
    // the last part of the path without an extension, in any ASCII case.
    if (EqualsIgnoreAsciiCase(selector, "all") || selector == std::to_string(a) ||
        EqualsIgnoreAsciiCase(BaseName(path), selector))
      areas.push_back(a);
  }
  // Throwing here means that a mistyped selector ends the command with an error instead of an
  // empty report, and that callers can loop over the result without a test of their own.
  if (areas.empty()) throw DosError(DosCode::kFileNotFound, "no area " + selector, run.homeDir + "\\DATABASE.CFG");
  return areas;
}

// The base path is filled in even when the files are missing, so that a caller can still name the
// base. Callers must test `there` before they read anything else from the result.
OpenedBase OpenForReading(Dos& dos, const std::string& basePath) {
  OpenedBase o;
  o.base.basePath = basePath;
  // Both halves are looked for before either is opened, so a .dat without its .bin counts as a
  // missing base, just as when neither is there.
  if (!dos.FileSize(basePath + ".dat") || !dos.FileSize(basePath + ".bin")) return o;
  o.base.dat = DosFile(dos, basePath + ".dat", OpenMode::kReadExisting);
  o.base.bin = DosFile(dos, basePath + ".bin", OpenMode::kReadExisting);
  // Only the .dat gets read-ahead, 1 MiB of it: its records are walked in order, while the place
  // of a body in the .bin comes from its record.
  o.base.dat.EnableReadAhead(size_t{1} << 20);
  o.datSize = o.base.dat.Size();
  o.there = true;
  return o;
}

namespace {

constexpr auto kRecordSize = static_cast<int64_t>(kMessageRecordSize);
// Bits outside this mask have no name in FlagsText and make check report a "flags" finding.
constexpr uint16_t kKnownSentBits = kSentWwivNet | kSentWwivLink;

// Names are joined with "|", and a separator goes in only when something stands before it. Both
// known bits with a leftover of 0x0100 give "WWIVnet|WWIVLink|unknown 0x0100"; no bits at all give
// "none".
std::string FlagsText(uint16_t flags) {
  std::string t;
  if (flags & kSentWwivNet) t += "WWIVnet";
  if (flags & kSentWwivLink) t += std::string(t.empty() ? "" : "|") + "WWIVLink";
  if (flags & ~kKnownSentBits) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%04X", static_cast<unsigned>(flags & ~kKnownSentBits));
    t += std::string(t.empty() ? "" : "|") + "unknown " + hex;
  }
  return t.empty() ? "none" : t;
}

// The fields that check and pending have in common for an area. Each caller adds its own keys to
// the object afterwards.
Json AreaHead(Run& run, int a) {
  const AreaEntry e = run.areas.Entry(static_cast<size_t>(a));
  Json j;
  j["number"] = a;
  j["subtype"] = e.subtype;
  j["base"] = VisibleText(e.basePath);
  return j;
}

// Walks the records of a base: `each(r, raw, rec)`.
template <class Each>
void ForRecords(Dos& dos, OpenedBase& o, int64_t from, int64_t to, Each each) {
  // The total is the whole .dat, not the range asked for, so a walk that starts late also starts
  // at a higher percentage.
  Progress progress(dos, "base " + BaseName(o.base.basePath), o.datSize);
  uint8_t raw[kMessageRecordSize];
  // One buffer and one decoded record serve the whole walk. What a callback is handed is
  // overwritten by the next turn, so it must copy whatever it wants to keep.
  MessageRecord rec;
  for (int64_t r = from; r <= to; ++r) {
    progress.At(r * kRecordSize);
    // Record numbers and file positions both count from 1: record 1 starts at byte 1, record 2 at
    // kRecordSize + 1. A short read ends the walk, so a partial record at the end never reaches
    // the callback.
    if (o.base.dat.ReadAt((r - 1) * kRecordSize + 1, raw, sizeof raw) != sizeof raw) break;
    DecodeMessageRecordInto(raw, rec);
    each(r, raw, rec);
  }
}

}  // namespace

// A missing file and one that does not decode are treated alike: both give default positions, and
// the reports go on without an error.
ScanPositions LoadPositions(Run& run) {
  std::optional<std::string> bytes = ReadIfThere(run.dos, run.host.dataDir + "KELPSCAN.DAT");
  if (!bytes) return {};
  return DecodeScanPositions(*bytes).value_or(ScanPositions{});
}

// Looks for posts that B passes over because they lie before its starting record. No value comes
// back both for a missing base and for one without such posts, so callers cannot tell these two
// apart.
std::optional<HiddenPosts> HiddenPostsOf(Run& run, int a, const ScanPositions& positions) {
  OpenedBase o = OpenForReading(run.dos, run.areas.BasePath(static_cast<size_t>(a)));
  if (!o.there) return std::nullopt;
  const int64_t last = RecordCount(o.base);
  const SendNetwork net = SendNetworkOf(run);
  const AreaPlan plan = PlanArea(run, a, EmptyLists::kKeep);
  HiddenPosts h;
  const std::optional<int64_t> after = StartAfterPosition(positions, o.base, ScanPositionKey(run, o.base.basePath), last);
  h.positioned = after.has_value();
  // Without a usable position the start is one past the last handled record: if that is 40, B
  // starts at 41 and the walk below covers records 1 to 40.
  h.bStartsAt = after ? *after : LastHandled(o.base, net.bit) + 1;
  // Those B would send but for where it starts, whatever their bodies.
  ForRecords(run.dos, o, 1, h.bStartsAt - 1, [&](int64_t r, const uint8_t*, const MessageRecord& rec) {
    // The body test always answers yes here, whereas PendingFacts passes the real one. A post
    // whose body is out of range can therefore count as hidden.
    if (WouldSend(rec, plan, net, [] { return true; }) != Sending::kSend) return;
    // The old count is 0 only at the first match, and the walk goes upward, so `first` keeps the
    // lowest record number.
    if (h.count++ == 0) h.first = r;
  });
  if (h.count == 0) return std::nullopt;
  return h;
}

namespace {

// What check finds in one base: `j` gets its records and where B starts.
void BaseFindings(Run& run, OpenedBase& o, const ScanPositions& positions, Json& j, Json& findings) {
  Dos& dos = run.dos;
  const uint16_t bit = run.IsLink() ? kSentWwivLink : kSentWwivNet;
  if (!o.there) {
    findings.push_back({{"kind", "missing"}, {"message", "the base is missing; the next U creates it empty"}});
  } else {
    const int64_t last = RecordCount(o.base);
    j["records"] = last;
    // A .dat of whole records leaves no remainder. Three records followed by 7 more bytes leave 7,
    // which is the figure in the message.
    if (o.datSize % kRecordSize)
      findings.push_back({{"kind", "partial"},
                          {"message", "the .dat ends in " + std::to_string(o.datSize % kRecordSize) +
                                          " bytes of a partial record (every reader ignores them)"}});
    const int64_t first = FirstToScan(positions, o.base, ScanPositionKey(run, o.base.basePath), last, bit);
    j["bStartsAt"] = first;
    int64_t never = 0, firstNever = 0;
    // A single record can add a body finding and a flags finding. Records without the sent bit are
    // only counted during the walk and become one finding after it, since an old base may hold a
    // great many.
    ForRecords(dos, o, 1, last, [&](int64_t r, const uint8_t*, const MessageRecord& rec) {
      if (!BodyInside(o.base, rec))
        findings.push_back({{"kind", "body"}, {"record", r},
                            {"message", "record " + std::to_string(r) + ": body at " + std::to_string(rec.textPos) +
                                            ", " + std::to_string(rec.textLen) + " bytes, lies outside the .bin (" +
                                            std::to_string(o.base.bin.Size()) + " bytes)"}});
      if (rec.sentFlags & ~kKnownSentBits)
        findings.push_back({{"kind", "flags"}, {"record", r},
                            {"message", "record " + std::to_string(r) + ": sent flags " + FlagsText(rec.sentFlags)}});
      // The test looks at the sent bit alone and does not ask WouldSend, so this count can be
      // higher than the "neverSent" count of pending. With B starting at 10 and records 4 and 7
      // lacking the bit, the count is 2 and the first is 4.
      if (r < first && !(rec.sentFlags & bit)) {
        if (never++ == 0) firstNever = r;
      }
    });
    if (never)
      findings.push_back({{"kind", "never-sent"}, {"count", never}, {"first", firstNever},
                          {"message", std::to_string(never) + " records without the " +
                                          std::string(run.IsLink() ? "WWIVLink" : "WWIVnet") +
                                          " sent bit lie before record " + std::to_string(first) +
                                          ", where B starts: B will never send them (the first is record " +
                                          std::to_string(firstNever) + ")"}});
  }
}

}  // namespace

// The facts are gathered for all areas first and printed afterwards from the same JSON, so both
// output forms agree. The return status tells scripts whether there was any finding at all.
int BaseCheck(const Output& out, const BaseOptions& opt) {
  Dos& dos = out.dos;
  Run run(dos);
  LoadBbs(run, opt.tarnDir, opt.link);
  const ScanPositions positions = LoadPositions(run);
  Json areas = Json::array();
  int64_t problems = 0;
  for (int a : SelectAreas(run, opt.area)) {
    Json j = AreaHead(run, a);
    Json findings = Json::array();
    OpenedBase o = OpenForReading(dos, run.areas.BasePath(static_cast<size_t>(a)));
    BaseFindings(run, o, positions, j, findings);
    problems += static_cast<int64_t>(findings.size());
    j["findings"] = findings;
    areas.push_back(j);
  }
  if (out.json) {
    out.Document(Json{{"areas", areas}, {"problems", problems}});
  } else {
    for (const Json& j : areas) {
      out.Line(std::to_string(j["number"].get<int>()) + ". " + j["base"].get<std::string>() + " (subtype " +
               std::to_string(j["subtype"].get<int>()) + ")" +
               (j.contains("records") ? ": " + std::to_string(j["records"].get<int64_t>()) + " records" : "") +
               (j["findings"].empty() ? ", clean" : ""));
      for (const Json& f : j["findings"]) out.Line("   " + f["kind"].get<std::string>() + ": " + f["message"].get<std::string>());
    }
  }
  return problems ? kToolFindings : kToolOk;
}

// For each area the records from B's starting point on are walked here; HiddenPostsOf then opens
// the base again and walks those before it. Both need the same positions, or the two ranges would
// overlap or leave a gap.
Json PendingFacts(Run& run, const std::vector<int>& selected, const ScanPositions& positions) {
  Dos& dos = run.dos;
  const SendNetwork net = SendNetworkOf(run);
  Json areas = Json::array();
  int64_t totalSend = 0;
  for (int a : selected) {
    Json j = AreaHead(run, a);
    OpenedBase o = OpenForReading(dos, run.areas.BasePath(static_cast<size_t>(a)));
    const AreaPlan plan = PlanArea(run, a, EmptyLists::kKeep);
    // An area that sends nothing reports type 0, whatever its plan holds in that field.
    j["mainType"] = plan.sends ? plan.mainType : 0;
    j["nodes"] = plan.nodes.size();
    int64_t look = 0, send = 0, noBody = 0;
    if (o.there) {
      const int64_t last = RecordCount(o.base);
      const int64_t first = FirstToScan(positions, o.base, ScanPositionKey(run, o.base.basePath), last, net.bit);
      // Both ends are included: records 101 to 120 make 20 to look at. When B starts one past the
      // last record, the result is 0.
      look = last - first + 1;
      j["from"] = first;
      j["records"] = last;
      ForRecords(dos, o, first, last, [&](int64_t, const uint8_t*, const MessageRecord& rec) {
        // The body test is passed as a function, so the .bin is consulted only if WouldSend calls
        // it. Records with any other answer than the two counted below show up in "look" alone.
        const Sending sending = WouldSend(rec, plan, net, [&] { return BodyInside(o.base, rec); });
        if (sending == Sending::kSend) ++send;
        if (sending == Sending::kNoBody) ++noBody;
      });
    }
    j["look"] = look;
    j["send"] = send;
    j["noBody"] = noBody;
    // The key is set only when there are hidden posts; PrintPending tests for its presence.
    if (const std::optional<HiddenPosts> hidden = HiddenPostsOf(run, a, positions))
      j["neverSent"] = {{"count", hidden->count}, {"first", hidden->first}, {"before", hidden->bStartsAt},
                        {"positioned", hidden->positioned}};
    totalSend += send;
    areas.push_back(j);
  }
  return Json{{"areas", areas}, {"send", totalSend}};
}

// Works from the JSON of PendingFacts alone. A missing base has no "from" key and zero counts, so
// its line says that B looks at 0 and sends 0.
void PrintPending(const Output& out, const Json& pending) {
  for (const Json& j : pending["areas"]) {
    std::string line = std::to_string(j["number"].get<int>()) + ". " + j["base"].get<std::string>() + ": B looks at " +
                       std::to_string(j["look"].get<int64_t>()) + ", sends " + std::to_string(j["send"].get<int64_t>());
    if (j.contains("from") && j["look"].get<int64_t>() > 0) line += " (from record " + std::to_string(j["from"].get<int64_t>()) + ")";
    if (j["noBody"].get<int64_t>()) line += ", " + std::to_string(j["noBody"].get<int64_t>()) + " without a body";
    if (j.contains("neverSent"))
      line += "; never sends the " + std::to_string(j["neverSent"]["count"].get<int64_t>()) +
              " local posts before record " + std::to_string(j["neverSent"]["before"].get<int64_t>()) +
              " (the first is record " + std::to_string(j["neverSent"]["first"].get<int64_t>()) +
              (j["neverSent"]["positioned"].get<bool>()
                   ? "): B's position is past them"
                   : "): B has no position here yet and starts after the last record with the sent bit");
    out.Line(line);
  }
  out.Line("B would send " + std::to_string(pending["send"].get<int64_t>()) + " messages");
}

int BasePending(const Output& out, const BaseOptions& opt) {
  Run run(out.dos);
  LoadBbs(run, opt.tarnDir, opt.link);
  // Selecting areas and loading positions both use what LoadBbs puts into `run`, so it has to be
  // called before them.
  const Json pending = PendingFacts(run, SelectAreas(run, opt.area), LoadPositions(run));
  if (out.json) out.Document(pending);
  else PrintPending(out, pending);
  return kToolOk;
}

namespace {

// A record's fields by name, as dump shows them.
Json RecordFacts(const Output& out, OpenedBase& o, int a, int64_t r, const MessageRecord& rec) {
  Json j;
  j["area"] = a;
  j["record"] = r;
  j["authorUser"] = rec.authorUser;
  j["addresseeUser"] = rec.addresseeUser;
  // Names and titles are the BBS's code page 437: JSON gets them as
  // UTF-8, the text form as they are.
  const auto text = [&out](const std::string& field) { return out.json ? Cp437ToUtf8(field) : VisibleText(field); };
  j["authorName"] = text(rec.authorName);
  j["addresseeName"] = text(rec.addresseeName);
  j["originSystem"] = rec.originSystem;
  j["destSystem"] = rec.destSystem;
  j["originLabel"] = VisibleText(rec.originLabel);
  j["title"] = text(rec.title);
  j["forwardedMark"] = rec.forwardedMark;
  j["dateText"] = VisibleText(rec.dateText);
  j["timeText"] = VisibleText(rec.timeText);
  j["word147"] = rec.word147;
  j["word149"] = rec.word149;
  j["word151"] = rec.word151;
  j["sentFlags"] = rec.sentFlags;
  j["sentFlagsText"] = FlagsText(rec.sentFlags);
  j["textPos"] = rec.textPos;
  j["textLen"] = rec.textLen;
  // BaseDump reads this back to decide whether the body may be printed.
  j["bodyInside"] = BodyInside(o.base, rec);
  return j;
}

// Prints a record's facts `j`, then its body when `body` says so. A body
// can be as large as the .bin: it is written as it is read, after the
// other fields.
void PrintRecord(const Output& out, OpenedBase& o, const MessageRecord& rec, const Json& j, bool body) {
  const Sink print = [&out](std::string_view piece) { out.Print(piece); };
  // The sink is a parameter so that both output forms share one reading loop: JSON passes each
  // piece through its string writer, text prints it directly.
  auto bodyText = [&](const Sink& sink) {
    ForEachPiece(o.base.bin, rec.textPos, rec.textLen, [&](std::string_view piece) { sink(VisibleText(piece)); });
  };
  if (out.json) {
    if (!body) {
      out.Record(j);
      return;
    }
    // The dump is compact, which keeps the record on one line. Bytes that are not valid UTF-8 are
    // replaced; the default handler would throw on them.
    std::string fields = j.dump(-1, ' ', false, Json::error_handler_t::replace);
    // {"area":1,"record":5} is cut to {"area":1,"record":5 and then gets ,"body": and the text.
    // The leading comma is right only because `j` always has fields.
    fields.pop_back();  // the closing brace: the body follows
    out.Print(fields);
    out.Print(",\"body\":");
    // No quotes are printed here: they are the string writer's part, so End must come before the
    // closing brace.
    JsonStringOut s(print);
    bodyText([&s](std::string_view piece) { s.Add(piece); });
    s.End();
    out.Line("}");
    return;
  }
  out.Line("record " + std::to_string(j["record"].get<int64_t>()));
  for (const auto& [key, value] : j.items()) {
    if (key == "area" || key == "record") continue;
    // A string is taken out of its JSON value first, because dump() would put quotes and escapes
    // around it.
    out.Line("  " + key + ": " + (value.is_string() ? value.get<std::string>() : value.dump()));
  }
  if (body) {
    out.Print("  body: ");
    bodyText(print);
    out.Line("");
  }
}

}  // namespace

int BaseDump(const Output& out, const BaseOptions& opt) {
  Dos& dos = out.dos;
  Run run(dos);
  LoadBbs(run, opt.tarnDir, opt.link);
  for (int a : SelectAreas(run, opt.area)) {
    OpenedBase o = OpenForReading(dos, run.areas.BasePath(static_cast<size_t>(a)));
    // Each area's records follow a line of its own (in JSON an object
    // without "record"), so that a missing base shows too.
    Json head;
    head["area"] = a;
    head["base"] = VisibleText(o.base.basePath);
    if (o.there) head["records"] = RecordCount(o.base);
    else head["missing"] = true;
    if (out.json) out.Record(head);
    else out.Line(std::to_string(a) + ". " + VisibleText(o.base.basePath) + ": " +
                  (o.there ? std::to_string(head["records"].get<int64_t>()) + " records" : std::string("missing")));
    if (!o.there) continue;
    // The range is clamped to the records there, in steps that cannot
    // overflow whatever --from and --count are.
    const int64_t last = head["records"].get<int64_t>();
    const int64_t from = std::max<int64_t>(opt.from, 1);
    if (from > last || opt.count == 0) continue;
    // With 50 records and a start at 41, a count of 5 ends at 45. A count of 20 is more than the 9
    // that follow the start, so it ends at 50. A negative count means up to the last record.
    const int64_t to = opt.count < 0 || opt.count > last - from ? last : from + opt.count - 1;
    ForRecords(dos, o, from, to, [&](int64_t r, const uint8_t*, const MessageRecord& rec) {
      const Json j = RecordFacts(out, o, a, r, rec);
      // A record whose body lies outside the .bin still shows its fields; only the body is left
      // out.
      PrintRecord(out, o, rec, j, opt.bodies && j["bodyInside"].get<bool>());
    });
  }
  return kToolOk;
}

}  // namespace kelp::tool
