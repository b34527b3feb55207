// Long texts written a piece at a time.
#include "tool/text_out.h"

#include <algorithm>
#include <cstdio>

#include "tool/tool.h"

namespace kelp::tool {
namespace {

bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Where `bytes` may be cut so that escaping the two parts on their own
// makes the same bytes as escaping the whole: before a byte that starts no
// continuation (a sequence open before it is rejected there just as at the
// end of a string), or after three continuation bytes in a row (no UTF-8
// sequence is still open then). 0 when no such place lies near the end.
size_t SafeCut(std::string_view bytes) {
  const size_t n = bytes.size();
  for (size_t k = n - 1; k >= 1 && k + 4 >= n; --k) {
    if (!IsContinuation(bytes[k])) return k;
    if (k >= 3 && IsContinuation(bytes[k - 1]) && IsContinuation(bytes[k - 2]) && IsContinuation(bytes[k - 3]))
      return k;
  }
  return 0;
}

}  // namespace

void ForEachPiece(DosFile& f, int64_t pos, int64_t n, const Sink& each) {
  std::string piece;
  for (int64_t done = 0; done < n;) {
    piece.resize(static_cast<size_t>(std::min<int64_t>(n - done, static_cast<int64_t>(kTextPiece))));
    const size_t got = f.ReadAt(pos + done, piece.data(), piece.size());
    if (got == 0) return;
    each(std::string_view(piece.data(), got));
    done += static_cast<int64_t>(got);
  }
}

JsonStringOut::JsonStringOut(Sink sink) : sink_(std::move(sink)) { sink_("\""); }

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
  sink_(std::string_view(quoted).substr(1, quoted.size() - 2));
}

void JsonStringOut::Add(std::string_view bytes) {
  held_.append(bytes);
  if (held_.size() < 5) return;  // SafeCut finds a place in any five bytes
  const size_t cut = SafeCut(held_);
  Escape(std::string_view(held_).substr(0, cut));
  held_.erase(0, cut);
}

void JsonStringOut::End() {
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
  Flush();
  lines_.end();
  open_ = false;
  ++closed_;
}

void VisibleLinesOut::Add(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (crPending_) {
      crPending_ = false;
      if (c != '\n') Close();
    }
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
  Flush();
}

void VisibleLinesOut::End() {
  if (crPending_) {
    crPending_ = false;
    Close();
  }
  if (open_) Close();
  else if (closed_ == 0) {
    Open();
    Close();
  }
}

}  // namespace kelp::tool
