// BinkP frame coding and the argument texts of its commands.
#include "formats/binkp_frame.h"

#include <charconv>

namespace kelp {

// Builds the wire bytes of commands and data headers, and turns an incoming byte stream back into
// frames and parsed arguments. Bytes enter a FrameReader through Feed; Next can then be called
// until it returns nothing, and the bodies it hands out are the texts that ParseFtnAddress and
// ParseFileArgs take apart. Both parsers read their numbers through Decimal and give nullopt for a
// malformed text, not a half-filled result.
std::string_view BinkpCommandName(uint8_t id) {
  static constexpr std::string_view kNames[] = {"M_NUL", "M_ADR", "M_PWD", "M_FILE", "M_OK", "M_EOB",
                                                "M_GOT", "M_ERR", "M_BSY", "M_GET",  "M_SKIP"};
  return id < std::size(kNames) ? kNames[id] : std::string_view("M_?");
}

std::string EncodeCommand(BinkpCommand id, std::string_view text) {
  // The command number takes one byte of the body, so 32766 are left for the text. One byte more
  // would make n 0x8000, and the header 80 00 would read as a command of length 0.
  if (text.size() > kMaxFrameBody - 1) text = text.substr(0, kMaxFrameBody - 1);
  const size_t n = text.size() + 1;
  std::string out;
  out.reserve(n + 2);
  out += static_cast<char>(0x80 | (n >> 8));
  out += static_cast<char>(n & 0xff);
  out += static_cast<char>(id);
  out += text;
  return out;
}

std::string DataHeader(size_t n) {
  std::string out;
  // The mask keeps bit 15 clear, which marks the frame as data: n = 300 gives 01 2C.
  out += static_cast<char>((n >> 8) & 0x7f);
  out += static_cast<char>(n & 0xff);
  return out;
}

std::optional<BinkpFrame> FrameReader::Next(bool* bad) {
  *bad = false;
  if (Pending() < 2) return std::nullopt;
  const auto* p = reinterpret_cast<const uint8_t*>(pending_.data() + used_);
  const bool command = (p[0] & 0x80) != 0;
  const size_t n = static_cast<size_t>((p[0] & 0x7f) << 8 | p[1]);
  if (command && n == 0) {
    *bad = true;
    return std::nullopt;
  }
  // The header stays unconsumed here, so a later call reads it again once more bytes have been
  // fed.
  if (Pending() < 2 + n) return std::nullopt;
  BinkpFrame f;
  f.command = command;
  if (command) {
    f.id = p[2];
    f.body.assign(pending_, used_ + 3, n - 1);
    while (!f.body.empty() && f.body.back() == '\0') f.body.pop_back();
  } else {
    f.body.assign(pending_, used_ + 2, n);
  }
  used_ += 2 + n;
  // Keep the buffer from growing with what was read.
  if (used_ > 65536 || used_ == pending_.size()) {
    // Erasing only at these points spares moving the remaining bytes after each frame. The body in
    // f is a copy, so it survives the erase.
    pending_.erase(0, used_);
    used_ = 0;
  }
  return f;
}

namespace {

// A decimal number of 0..max, the whole text.
std::optional<int64_t> Decimal(std::string_view s, int64_t max) {
  // Eighteen digits fit in an int64_t, so the conversion cannot overflow.
  if (s.empty() || s.size() > 18) return std::nullopt;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars stops at the first non-digit and accepts a minus sign, so both the end and the sign
  // are checked.
  if (ec != std::errc() || end != s.data() + s.size() || v < 0 || v > max) return std::nullopt;
  return v;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::optional<FtnAddress> ParseFtnAddress(std::string_view text) {
  FtnAddress a;
  const size_t at = text.find('@');
  if (at != std::string_view::npos) {
    for (char c : text.substr(at + 1)) a.domain += Lower(c);
    if (a.domain.empty()) return std::nullopt;
    text = text.substr(0, at);
  }
  const size_t colon = text.find(':');
  const size_t slash = text.find('/');
  // For "2:280/464.1@FidoNet" the domain is already off, and the cuts give zone 2, net 280, node
  // 464 and point 1.
  if (colon == std::string_view::npos || slash == std::string_view::npos || slash < colon) return std::nullopt;
  std::string_view nodePart = text.substr(slash + 1);
  std::string_view pointPart;
  if (const size_t dot = nodePart.find('.'); dot != std::string_view::npos) {
    pointPart = nodePart.substr(dot + 1);
    nodePart = nodePart.substr(0, dot);
  }
  auto zone = Decimal(text.substr(0, colon), 65535);
  auto net = Decimal(text.substr(colon + 1, slash - colon - 1), 65535);
  auto node = Decimal(nodePart, 65535);
  // A missing point and an empty one ("2:280/464.") both give 0.
  auto point = pointPart.empty() ? std::optional<int64_t>(0) : Decimal(pointPart, 65535);
  if (!zone || !net || !node || !point) return std::nullopt;
  a.zone = static_cast<int>(*zone);
  a.net = static_cast<int>(*net);
  a.node = static_cast<int>(*node);
  a.point = static_cast<int>(*point);
  return a;
}

std::vector<std::string> SplitWords(std::string_view text) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    size_t j = i;
    while (j < text.size() && text[j] != ' ' && text[j] != '\t') ++j;
    if (j > i) words.emplace_back(text.substr(i, j - i));
    i = j;
  }
  return words;
}

std::optional<FileArgs> ParseFileArgs(std::string_view text) {
  const std::vector<std::string> w = SplitWords(text);
  if (w.size() < 3) return std::nullopt;
  constexpr int64_t kMax = int64_t{1} << 53;
  auto size = Decimal(w[1], kMax);
  auto time = Decimal(w[2], kMax);
  if (!size || !time) return std::nullopt;
  FileArgs f{w[0], *size, *time, 0};
  if (w.size() > 3) {
    auto offset = Decimal(w[3], kMax);
    // binkd's "-1" asks for a non-reliable transfer, which is not offered.
    if (!offset) return std::nullopt;
    f.offset = *offset;
  }
  return f;
}

}  // namespace kelp
