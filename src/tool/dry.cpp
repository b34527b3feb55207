// dry: kelp's own U or B, in-process, on a copy-on-write overlay of the
// disk, and what it would have changed.
#include <algorithm>
#include <map>

#include "command/kelp_main.h"
#include "formats/message_record.h"
#include "formats/packet_file.h"
#include "inbound/walk_state.h"
#include "platform/dos_path.h"
#include "platform/forwarding_dos.h"
#include "platform/overlay_dos.h"
#include "run/net_files.h"
#include "run/wwiv5.h"
#include "tool/tool.h"

namespace kelp::tool {
namespace {

// The run's console, kept for the JSON document instead of printed.
class KeptConsole : public ForwardingDos {
 public:
  // Dry wraps the overlay in this class, so the run's file work still reaches the overlay while
  // its text gathers in text_. Flush and ClearScreen do nothing, which keeps screen handling out
  // of the kept text.
  explicit KeptConsole(Dos& inner) : ForwardingDos(inner) {}
  void Print(std::string_view text) override { text_.append(text); }
  void Flush() override {}
  void ClearScreen() override {}
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// The packet files whose packets the summary counts.
constexpr const char* kPacketFiles[] = {kP0Net, kP1Net, kLoNet, kDeadNet};

// Returns the spelling from kPacketFiles and not the one on disk, so the summary names a packet
// file the same way whatever its letter case. Any other file gives nullopt.
std::optional<std::string> PacketFileName(const std::string& hostPath) {
  for (const char* name : kPacketFiles)
    if (EqualsIgnoreAsciiCase(BaseName(hostPath), name)) return std::string(name);
  return std::nullopt;
}

// The missing sizes are tested first because the later tests dereference both. A file that grew
// from 100 to 150 bytes with no differing range is "appended"; one cut from 100 to 80, or grown
// with old bytes altered as well, is "changed".
const char* KindOf(const OverlayDos::FileChange& c) {
  if (!c.before) return "created";
  if (!c.after) return "deleted";
  if (c.differs.empty() && *c.after > *c.before) return "appended";
  return "changed";
}

// The first byte (from 1) that is not as it was: past the old end when the
// run only appended; none (past the end) when it only cut.
int64_t FirstChange(const OverlayDos::FileChange& c) {
  if (!c.before) return 1;
  // Takes the first range as the lowest, so differs has to be in ascending order. Without ranges,
  // growth from 100 to 150 gives 101, and a cut from 100 to 80 gives 81, one past the new end.
  if (!c.differs.empty()) return c.differs.front().first;
  return std::min(*c.before, *c.after) + 1;
}

// The lines from the one that holds byte `changed` to the end of the file.
std::string LinesFrom(Dos& dos, const std::string& path, int64_t changed, int64_t size) {
  // A file that was only cut has no new lines to show.
  if (changed > size) return "";
  DosFile f(dos, path, OpenMode::kReadExisting);
  int64_t from = changed;
  // Back to the start of its line, a piece at a time.
  constexpr int64_t kPiece = 4096;
  std::string piece;
  // Searches backwards for the line feed that ends the previous line. With `changed` at 5001 the
  // first piece is bytes 905 to 5000 and the next 1 to 904. When no line feed turns up, `from`
  // ends at byte 1; when `changed` is 1 the loop does not run at all.
  for (int64_t end = from - 1; end >= 1;) {
    const int64_t start = std::max<int64_t>(1, end - kPiece + 1);
    piece.resize(static_cast<size_t>(end - start + 1));
    piece.resize(f.ReadAt(start, piece.data(), piece.size()));
    const size_t lf = piece.rfind('\n');
    if (lf != std::string::npos) {
      // rfind counts from 0 and file positions from 1: a line feed at index 9 of a piece that
      // starts at byte 1 is byte 10, so the line starts at byte 11.
      from = start + static_cast<int64_t>(lf) + 1;
      break;
    }
    from = start;
    end = start - 1;
  }
  std::string bytes(static_cast<size_t>(std::max<int64_t>(0, size - from + 1)), '\0');
  // Shrinks the buffer to what was really read, so a short read leaves no NUL padding in the log
  // lines.
  bytes.resize(f.ReadAt(from, bytes.data(), bytes.size()));
  return bytes;
}

// Packets per main type of those that reach byte `changed` or past it: a
// packet the run wrote again over a torn one of a stopped run starts
// before the first byte that differs. A damaged tail is told in bytes.
Json CountPackets(Dos& dos, const std::string& path, int64_t changed) {
  DosFile f(dos, path, OpenMode::kReadExisting);
  // The walk reads one small header per packet, so reading ahead spares many small reads.
  f.EnableReadAhead(1 << 16);
  const int64_t size = f.Size();
  std::map<int, int64_t> types;
  int64_t count = 0, damaged = 0;
  for (int64_t pos = 1; pos <= size;) {
    char head[24];
    const size_t got = f.ReadAt(pos, head, sizeof head);
    PacketAt at;
    if (DecodePacketAt(std::string_view(head, got), pos, size, &at) != PacketRead::kPacket) {
      // Damage the run left alone before its bytes: its packets from there.
      if (pos < changed) {
        // This jump can happen only once, since pos is then no longer below `changed`. If the
        // bytes there do not decode either, the rest counts as damaged. When `changed` lies past
        // the end, the loop simply stops.
        pos = changed;
        continue;
      }
      damaged = size - pos + 1;
      break;
    }
    // at.next is the first byte after the packet. A packet in bytes 1 to 100 has next 101: with
    // `changed` at 101 it is left out, with `changed` at 100 it counts.
    if (at.next > changed) {
      ++types[at.header.mainType];
      ++count;
    }
    pos = at.next;
  }
  Json j = Json::object();
  for (const auto& [type, n] : types) j[std::to_string(type)] = n;
  Json out{{"packets", count}, {"types", j}};
  if (damaged) out["damagedBytes"] = damaged;
  return out;
}

// "1-3,7": record numbers as ranges.
Json RecordRanges(const std::vector<int64_t>& records) {
  Json out = Json::array();
  // Needs ascending numbers without duplicates. 1, 2, 3, 7 becomes [[1,3],7]: a run is a pair of
  // first and last, a lone record a plain number, and PrintSummary tells them apart by is_array.
  for (size_t i = 0; i < records.size();) {
    size_t j = i;
    while (j + 1 < records.size() && records[j + 1] == records[j] + 1) ++j;
    out.push_back(records[i] == records[j] ? Json(records[i]) : Json::array({records[i], records[j]}));
    i = j + 1;
  }
  return out;
}

// Host paths of the areas' .dat files, as the view has them after the run.
std::vector<std::string> BaseDatPaths(Dos& dos, const DryOptions& o) {
  std::vector<std::string> out;
  try {
    // Reads the configuration through the overlay. If loading fails, the catches below let the
    // paths gathered so far, perhaps none, be returned; the summary then goes on, only without
    // record numbers for the areas not found.
    Run run(dos);
    LoadBbs(run, o.tarnDir, o.link);
    for (int a = 1; a <= run.AreaCount(); ++a)
      out.push_back(dos.HostPathOf(run.areas.BasePath(static_cast<size_t>(a)) + ".DAT"));
    out.push_back(dos.HostPathOf(std::string(kDeadmailBase) + ".DAT"));
  } catch (const DosError&) {
  } catch (const StartupRefused&) {
  }
  return out;
}

Json FileFacts(const OverlayDos::FileChange& c, bool isBase) {
  Json j{{"path", VisibleText(c.path)}, {"change", KindOf(c)}};
  j["before"] = c.before ? Json(*c.before) : Json();
  j["after"] = c.after ? Json(*c.after) : Json();
  int64_t bytes = 0;
  // Counts the bytes touched: the whole size of a created or deleted file, otherwise the differing
  // bytes plus any growth. From 100 to 150 bytes with one differing range of 4 gives 54; a cut
  // adds nothing. A change must have at least one of its two sizes.
  if (!c.before) {
    bytes = *c.after;
  } else if (!c.after) {
    bytes = *c.before;
  } else {
    for (const auto& [at, n] : c.differs) bytes += n;
    bytes += std::max<int64_t>(0, *c.after - *c.before);
  }
  j["bytes"] = bytes;
  Json differs = Json::array();
  for (const auto& [at, n] : c.differs) differs.push_back(Json::array({at, n}));
  j["differs"] = differs;
  if (!c.renamedFrom.empty()) j["renamedFrom"] = VisibleText(c.renamedFrom);
  if (!c.linkedFrom.empty()) j["linkedFrom"] = VisibleText(c.linkedFrom);
  if (c.truncated) j["truncated"] = true;
  if (isBase && c.after) {
    constexpr int64_t kSize = static_cast<int64_t>(kMessageRecordSize);
    // Only whole records count. With 5 before and 7 after, 6 and 7 are listed as written; a new
    // file has none before, so all its records are.
    const int64_t had = c.before ? *c.before / kSize : 0;
    std::vector<int64_t> written, remarked;
    for (int64_t n = had + 1; n <= *c.after / kSize; ++n) written.push_back(n);
    // Maps each differing byte range to the old records it touches. Were records 100 bytes long,
    // 10 bytes from byte 95 would reach byte 104 and so touch records 1 and 2. The limit `had`
    // keeps new records out of this list, and the test of back() drops a record that two
    // neighbouring ranges share.
    for (const auto& [at, n] : c.differs)
      for (int64_t r = (at - 1) / kSize + 1; r <= (at + n - 2) / kSize + 1 && r <= had; ++r)
        if (remarked.empty() || remarked.back() != r) remarked.push_back(r);
    j["records"] = Json{{"written", RecordRanges(written)}, {"remarked", RecordRanges(remarked)}};
  }
  return j;
}

// Environment settings come first, then the arguments, joined by blanks without quoting, so the
// line is for reading and not for pasting into a shell.
std::string CommandText(const OverlayDos::ProgramRun& p) {
  std::string line;
  for (const auto& [name, value] : p.env) line += name + "=" + value + " ";
  for (size_t i = 0; i < p.argv.size(); ++i) line += (i ? " " : "") + p.argv[i];
  return VisibleText(line);
}

Json Summary(OverlayDos& view, const DryOptions& o) {
  const std::vector<std::string> bases = BaseDatPaths(view, o);
  Json files = Json::array(), packets = Json::array(), log = Json::array();
  for (const OverlayDos::FileChange& c : view.Changes()) {
    const bool isBase = std::find(bases.begin(), bases.end(), c.path) != bases.end();
    files.push_back(FileFacts(c, isBase));
    // A deleted file is listed among the files but has no contents left to count or quote.
    if (!c.after) continue;
    std::optional<std::string> packetFile = PacketFileName(c.path);
    // A packet file the run renamed is still counted, under its old name, while "path" gives the
    // new one.
    if (!packetFile && !c.renamedFrom.empty()) packetFile = PacketFileName(c.renamedFrom);
    if (packetFile) {
      Json p{{"file", *packetFile}, {"path", VisibleText(c.path)}};
      p.update(CountPackets(view, c.path, FirstChange(c)));
      packets.push_back(p);
    }
    if (EqualsIgnoreAsciiCase(BaseName(c.path), "KELP.LOG")) {
      const std::string text = LinesFrom(view, c.path, FirstChange(c), *c.after);
      size_t i = 0;
      while (i < text.size()) {
        size_t end = text.find("\r\n", i);
        if (end == std::string::npos) end = text.size();
        log.push_back(VisibleText(text.substr(i, end - i)));
        // Steps over the CR LF. For a last line without one, end is the size of the text, so i
        // passes it and the loop ends.
        i = end + 2;
      }
    }
  }
  Json commands = Json::array();
  for (const OverlayDos::ProgramRun& p : view.ProgramsRun()) commands.push_back(CommandText(p));
  return Json{{"files", files}, {"packets", packets}, {"log", log}, {"commands", commands}};
}

void PrintSummary(const Output& out, const Json& s, int status) {
  out.Line("");
  out.Line("kelptool dry: nothing was changed on disk; kelp would end with status " + std::to_string(status));
  out.Line("Files:");
  // Indexing a const Json with a key it lacks is undefined, so Summary has to set all four lists
  // even when empty. Optional keys such as "records" are tested with contains first.
  if (s["files"].empty()) out.Line("  none");
  for (const Json& f : s["files"]) {
    const std::string kind = f["change"].get<std::string>();
    // Pads the kind to nine columns so that the paths line up: "created" gets two blanks,
    // "appended" one. The min keeps the unsigned subtraction from wrapping on a longer word.
    std::string line = "  " + kind + std::string(9 - std::min<size_t>(8, kind.size()), ' ') + f["path"].get<std::string>();
    if (kind == "created") line += "  " + std::to_string(f["after"].get<int64_t>()) + " bytes";
    if (kind == "deleted") line += "  " + std::to_string(f["before"].get<int64_t>()) + " bytes";
    if (kind == "appended" || kind == "changed")
      line += "  " + std::to_string(f["bytes"].get<int64_t>()) + " bytes (" + std::to_string(f["before"].get<int64_t>()) +
              " -> " + std::to_string(f["after"].get<int64_t>()) + ")";
    if (f.contains("renamedFrom")) line += ", renamed from " + f["renamedFrom"].get<std::string>();
    if (f.contains("linkedFrom")) line += ", a second name of " + f["linkedFrom"].get<std::string>();
    out.Line(line);
    if (f.contains("records")) {
      for (const char* what : {"written", "remarked"}) {
        const Json& r = f["records"][what];
        if (r.empty()) continue;
        std::string list;
        for (const Json& e : r)
          list += (list.empty() ? "" : ",") +
                  (e.is_array() ? std::to_string(e[0].get<int64_t>()) + "-" + std::to_string(e[1].get<int64_t>())
                                : std::to_string(e.get<int64_t>()));
        out.Line(std::string("           records ") + (std::string(what) == "written" ? "written " : "re-marked ") + list);
      }
    }
  }
  out.Line("Packets:");
  if (s["packets"].empty()) out.Line("  none");
  for (const Json& p : s["packets"]) {
    std::string line = "  " + p["file"].get<std::string>() + " (" + p["path"].get<std::string>() + "): " +
                       std::to_string(p["packets"].get<int64_t>()) + " packets";
    for (const auto& [type, n] : p["types"].items()) line += ", type " + type + ": " + std::to_string(n.get<int64_t>());
    if (p.contains("damagedBytes")) line += ", " + std::to_string(p["damagedBytes"].get<int64_t>()) + " bytes damaged";
    out.Line(line);
  }
  out.Line("KELP.LOG:");
  if (s["log"].empty()) out.Line("  none");
  for (const Json& l : s["log"]) out.Line("  " + l.get<std::string>());
  out.Line("Command lines:");
  if (s["commands"].empty()) out.Line("  none");
  for (const Json& c : s["commands"]) out.Line("  " + c.get<std::string>());
}

}  // namespace

int Dry(const Output& out, const DryOptions& o) {
  OverlayDos view(out.dos);
  if (o.localNet) {
    // The real disk's configuration tells where the local net file belongs. The overlay has to be
    // given the contents before RunKelp starts, or the run would not see them.
    Run run(out.dos);
    LoadBbs(run, o.tarnDir, o.link);
    view.Present(NetFile(run, kLocalNet), *o.localNet);
  }
  std::vector<std::string> args = {o.command, o.tarnDir};
  if (o.link) args.push_back("/LINK");
  KeptConsole kept(view);
  // Both choices work on the same overlay; they differ only in where the console text goes. The
  // casts give the conditional one common type, as neither class derives from the other.
  const int status = RunKelp(args, out.json ? static_cast<Dos&>(kept) : static_cast<Dos&>(view));
  Json s = Summary(view, o);
  if (out.json) {
    Json doc{{"command", o.command}, {"status", status}, {"console", kept.text()}};
    // Adds the summary's lists beside the keys above; no key occurs in both.
    doc.update(s);
    out.Document(doc);
  } else {
    PrintSummary(out, s, status);
  }
  // The caller gets the status of the rehearsed run itself, not a code about the summary.
  return status;
}

}  // namespace kelp::tool
