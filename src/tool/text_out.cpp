// Long texts written a piece at a time.
#include "tool/text_out.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "tool/tool.h"

namespace kelp::tool {
namespace {

// Turns raw bytes into JSON strings, visible lines or UTF-8, passing the first two on as they
// arrive. ForEachPiece reads a stretch of a file through one reused buffer; JsonStringOut and
// VisibleLinesOut accept pieces of any length through Add and carry between calls what a piece
// boundary can split, a UTF-8 sequence or a CR LF pair. Both need End after the last Add, since it
// settles that carried state. Cp437ToUtf8 stands apart and converts a whole text in memory.
bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Where `bytes` may be cut so that escaping the two parts on their own
// makes the same bytes as escaping the whole: before a byte that starts no
// continuation (a sequence open before it is rejected there just as at the
// end of a string), or after three continuation bytes in a row (no UTF-8
// sequence is still open then). 0 when no such place lies near the end.
size_t SafeCut(std::string_view bytes) {
  // Must not be 0, or n - 1 below wraps round; Add calls with at least five bytes.
  const size_t n = bytes.size();
  // Tries the last four positions from the end, so at most four bytes stay behind the cut. For
  // "abc" C3 A9, k = 4 is a continuation with C3 just before it, then k = 3 is C3 itself: the cut
  // is 3 and the pair stays whole.
  for (size_t k = n - 1; k >= 1 && k + 4 >= n; --k) {
    if (!IsContinuation(bytes[k])) return k;
    if (k >= 3 && IsContinuation(bytes[k - 1]) && IsContinuation(bytes[k - 2]) && IsContinuation(bytes[k - 3]))
      return k;
  }
  return 0;
}

// Code page 437 by byte, as Unicode code points: each row of 16 on two lines.
constexpr uint16_t kCp437[256] = {
    0x0000, 0x0001, 0x0002, 0x0003, 0x0004, 0x0005, 0x0006, 0x0007,
    0x0008, 0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x000E, 0x000F,
    0x0010, 0x0011, 0x0012, 0x0013, 0x0014, 0x0015, 0x0016, 0x0017,
    0x0018, 0x0019, 0x001A, 0x001B, 0x001C, 0x001D, 0x001E, 0x001F,
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x007F,
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

}  // namespace

std::string Cp437ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // The cast keeps bytes from 0x80 up from becoming negative indexes where char is signed.
    const uint16_t u = kCp437[static_cast<unsigned char>(c)];
    if (u < 0x80) {
      out += static_cast<char>(u);
    } else if (u < 0x800) {
      out += static_cast<char>(0xC0 | (u >> 6));
      out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
      // Three bytes are enough, as a uint16_t ends at 0xFFFF: 0x2588 becomes E2 96 88.
      out += static_cast<char>(0xE0 | (u >> 12));
      out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  return out;
}

void ForEachPiece(DosFile& f, int64_t pos, int64_t n, const Sink& each) {
  std::string piece;
  for (int64_t done = 0; done < n;) {
    piece.resize(static_cast<size_t>(std::min<int64_t>(n - done, static_cast<int64_t>(kTextPiece))));
    // A read may return fewer bytes than asked; the next one continues from what was really read.
    const size_t got = f.ReadAt(pos + done, piece.data(), piece.size());
    if (got == 0) return;
    // The view points into the reused buffer, so `each` must copy what it wants to keep.
    each(std::string_view(piece.data(), got));
    done += static_cast<int64_t>(got);
  }
}

// The opening quote goes out on construction, so even a text without any Add becomes a valid ""
// once End runs.
JsonStringOut::JsonStringOut(Sink sink) : sink_(std::move(sink)) { sink_("\""); }

// Expects bytes cut by SafeCut or the final rest, as a sequence split between two calls would be
// replaced in both halves.
void JsonStringOut::Escape(std::string_view bytes) {
  if (bytes.empty()) return;
  // Plain ASCII, as every visible line is, by nlohmann's rules without a
  // value built for it.
  if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string escaped;
    escaped.reserve(bytes.size() + bytes.size() / 4);
    for (char c : bytes) {
      switch (c) {
        case '"': escaped += "\\\""; break;
        case '\\': escaped += "\\\\"; break;
        case '\b': escaped += "\\b"; break;
        case '\t': escaped += "\\t"; break;
        case '\n': escaped += "\\n"; break;
        case '\f': escaped += "\\f"; break;
        case '\r': escaped += "\\r"; break;
        default:
          if (static_cast<unsigned char>(c) < 0x20) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\u%04x", static_cast<unsigned>(c));
            escaped += hex;
          } else {
            escaped.push_back(c);
          }
      }
    }
    sink_(escaped);
    return;
  }
  const std::string quoted = Json(std::string(bytes)).dump(-1, ' ', false, Json::error_handler_t::replace);
  // The dump brings its own quotes, which are dropped because the constructor and End write the
  // outer pair.
  sink_(std::string_view(quoted).substr(1, quoted.size() - 2));
}

void JsonStringOut::Add(std::string_view bytes) {
  // Joining the new bytes to the held ones first lets a sequence split over two Adds be escaped as
  // one.
  held_.append(bytes);
  if (held_.size() < 5) return;  // SafeCut finds a place in any five bytes
  const size_t cut = SafeCut(held_);
  Escape(std::string_view(held_).substr(0, cut));
  held_.erase(0, cut);
}

void JsonStringOut::End() {
  // A sequence still incomplete here can't be finished any more and comes out as U+FFFD.
  Escape(held_);
  held_.clear();
  sink_("\"");
}

void VisibleLinesOut::Open() {
  if (open_) return;
  open_ = true;
  lines_.begin();
}

void VisibleLinesOut::Flush() {
  if (buf_.empty()) return;
  lines_.piece(buf_);
  buf_.clear();
}

void VisibleLinesOut::Close() {
  // The buffered text has to reach `piece` before `end` is called, or it would land outside its
  // line.
  Flush();
  lines_.end();
  open_ = false;
  ++closed_;
}

void VisibleLinesOut::Add(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // A CR's line is still open here, perhaps from an earlier Add. "a\r\nb" gives a\x0D\x0A and b,
    // while "a\rb" gives a\x0D and b.
    if (crPending_) {
      crPending_ = false;
      if (c != '\n') Close();
    }
    // A line begins only once a byte for it exists, which is why a final line end leaves no empty
    // line behind.
    Open();
    if (c >= 0x20 && c < 0x7F) {
      buf_.push_back(ch);
      continue;
    }
    buf_ += "\\x";
    buf_.push_back(kHex[c >> 4]);
    buf_.push_back(kHex[c & 15]);
    if (c == '\n') Close();
    else if (c == '\r') crPending_ = true;
  }
  // Hands over the unfinished line's text without ending it, so the buffer never outlives one Add,
  // however long the line.
  Flush();
}

void VisibleLinesOut::End() {
  if (crPending_) {
    crPending_ = false;
    Close();
  }
  // A last line without a line end is closed here; closed_ tells an empty text, which still owes
  // one empty line, from one whose lines have all ended.
  if (open_) Close();
  else if (closed_ == 0) {
    Open();
    Close();
  }
}

}  // namespace kelp::tool
