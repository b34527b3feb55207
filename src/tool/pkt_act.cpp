// kelptool pkt split, keep and cut: new packet files made from the packets
// of one, which is only read. Each new file is created exclusively (one
// already there is refused) before a byte is written.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <deque>

#include "formats/packet_file.h"
#include "platform/dos_path.h"
#include "tool/tool.h"

namespace kelp::tool {
namespace {

// Where each whole packet lies, [pos, next), and where the damaged tail
// starts (0: none), as U's walk finds them.
struct PacketSpans {
  std::vector<std::pair<int64_t, int64_t>> packets;
  int64_t size = 0;
  int64_t damagedAt = 0;
};

PacketSpans SpansOf(Dos& dos, DosFile& f, const std::string& path) {
  PacketSpans s;
  const PacketWalk end = WalkPackets(dos, f, "pkt " + BaseName(path), [&](const PacketAt& p, int64_t) {
    s.packets.emplace_back(p.pos, p.next);
    return true;
  });
  s.size = end.size;
  s.damagedAt = end.damagedAt;
  return s;
}

// The new files of one subcommand: all created before any is written, and
// those created removed again when one cannot be.
class NewFiles {
 public:
  explicit NewFiles(Dos& dos) : dos_(dos) {}
  ~NewFiles() {
    if (done_) return;
    for (const std::string& path : created_) {
      try {
        dos_.Delete(path);
      } catch (const DosError&) {
        // The failure that brought us here is the one reported.
      }
    }
  }
  NewFiles(const NewFiles&) = delete;
  NewFiles& operator=(const NewFiles&) = delete;
  DosFile& Create(const std::string& path) {
    files_.emplace_back(dos_, path, OpenMode::kCreateNew);
    created_.push_back(path);
    return files_.back();
  }
  void Done() {
    for (DosFile& f : files_) f.Close();
    done_ = true;
  }

 private:
  Dos& dos_;
  std::deque<DosFile> files_;  // stays where it is as it grows
  std::vector<std::string> created_;
  bool done_ = false;
};

// Copies bytes [from, to) of `in` to the end of `out`, in pieces of bounded
// size, whatever the span.
void CopySpan(DosFile& in, const std::string& inPath, int64_t from, int64_t to, DosFile& out, int64_t& outPos,
              std::string& buf) {
  constexpr int64_t kPiece = int64_t{1} << 20;
  for (int64_t pos = from; pos < to;) {
    const size_t n = static_cast<size_t>(std::min(kPiece, to - pos));
    buf.resize(n);
    if (in.ReadAt(pos, buf.data(), n) != n)
      throw DosError(DosCode::kInputPastEndOfFile, "read", inPath, DosVerb::kRead);
    out.WriteAt(outPos, buf.data(), n);
    outPos += static_cast<int64_t>(n);
    pos += static_cast<int64_t>(n);
  }
}

Json Written(const std::string& path, int64_t packets, int64_t bytes) {
  return Json{{"file", VisibleText(path)}, {"packets", packets}, {"bytes", bytes}};
}

void PrintWritten(const Output& out, const Json& files) {
  if (out.json) {
    out.Document(Json{{"written", files}});
    return;
  }
  for (const Json& j : files)
    out.Line("Wrote " + j["file"].get<std::string>() + ": " + std::to_string(j["packets"].get<int64_t>()) +
             " packets, " + std::to_string(j["bytes"].get<int64_t>()) + " bytes");
}

// "N" or "N-M", from 1; nullopt when it is neither.
std::optional<std::pair<int64_t, int64_t>> ParseRange(const std::string& text) {
  const size_t dash = text.find('-');
  const auto number = [](const std::string& t) -> std::optional<int64_t> {
    if (t.empty() || t.size() > 18 || !std::all_of(t.begin(), t.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
      return std::nullopt;
    const int64_t n = std::atoll(t.c_str());
    if (n < 1) return std::nullopt;
    return n;
  };
  const std::optional<int64_t> lo = number(text.substr(0, dash));
  const std::optional<int64_t> hi = dash == std::string::npos ? lo : number(text.substr(dash + 1));
  if (!lo || !hi || *hi < *lo) return std::nullopt;
  return std::make_pair(*lo, *hi);
}

}  // namespace

int PktSplit(const Output& out, const PktActOptions& o) {
  Dos& dos = out.dos;
  DosFile in(dos, o.file, OpenMode::kReadExisting);
  const PacketSpans s = SpansOf(dos, in, o.file);
  const int64_t cut = s.damagedAt ? s.damagedAt : s.size + 1;
  const std::string goodPath = o.out.empty() ? o.file + ".good" : o.out;
  const std::string tailPath = o.tail.empty() ? o.file + ".tail" : o.tail;
  NewFiles files(dos);
  DosFile& good = files.Create(goodPath);
  DosFile& tail = files.Create(tailPath);
  std::string buf;
  int64_t goodPos = 1, tailPos = 1;
  CopySpan(in, o.file, 1, cut, good, goodPos, buf);
  CopySpan(in, o.file, cut, s.size + 1, tail, tailPos, buf);
  files.Done();
  PrintWritten(out, Json{Written(goodPath, static_cast<int64_t>(s.packets.size()), goodPos - 1),
                         Written(tailPath, 0, tailPos - 1)});
  if (!out.json && !s.damagedAt) out.Line("No damaged tail: " + VisibleText(tailPath) + " is empty");
  return kToolOk;
}

int PktSelect(const Output& out, const PktActOptions& o, bool keep) {
  Dos& dos = out.dos;
  std::vector<std::pair<int64_t, int64_t>> ranges;
  for (const std::string& text : o.ranges) {
    const std::optional<std::pair<int64_t, int64_t>> r = ParseRange(text);
    if (!r) return out.Error("\"" + text + "\" is no packet number N or range N-M (from 1)", kToolUsage);
    ranges.push_back(*r);
  }
  DosFile in(dos, o.file, OpenMode::kReadExisting);
  const PacketSpans s = SpansOf(dos, in, o.file);
  const auto count = static_cast<int64_t>(s.packets.size());
  for (const auto& [lo, hi] : ranges)
    if (hi > count)
      return out.Error(VisibleText(o.file) + " holds " + std::to_string(count) + " whole packets, not " +
                           std::to_string(hi),
                       kToolFailed);
  const auto named = [&ranges](int64_t n) {
    return std::any_of(ranges.begin(), ranges.end(), [n](const auto& r) { return r.first <= n && n <= r.second; });
  };
  const std::string outPath = o.out.empty() ? o.file + (keep ? ".kept" : ".cut") : o.out;
  NewFiles files(dos);
  DosFile& f = files.Create(outPath);
  std::string buf;
  int64_t pos = 1, written = 0;
  for (int64_t n = 1; n <= count; ++n) {
    if (named(n) != keep) continue;
    const auto& [from, to] = s.packets[static_cast<size_t>(n - 1)];
    CopySpan(in, o.file, from, to, f, pos, buf);
    ++written;
  }
  // What is no packet stays with the packets that are not cut.
  if (!keep && s.damagedAt) CopySpan(in, o.file, s.damagedAt, s.size + 1, f, pos, buf);
  files.Done();
  PrintWritten(out, Json{Written(outPath, written, pos - 1)});
  return kToolOk;
}

}  // namespace kelp::tool
