// Long texts (a packet's text, a message body) written out as they are
// read, a piece at a time, so that kelptool's memory stays the same
// whatever their size. Each writer makes the same bytes as formatting the
// whole text at once would.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/dos.h"

namespace kelp::tool {

using Sink = std::function<void(std::string_view)>;

// The most bytes of a file read into memory at once.
inline constexpr size_t kTextPiece = size_t{64} << 10;

// Calls `each` with the bytes [pos, pos + n) of `f`, at most kTextPiece of
// them at a time; stops early at the end of the file.
void ForEachPiece(DosFile& f, int64_t pos, int64_t n, const Sink& each);

// One JSON string, quotes included, written in pieces: the bytes of
// nlohmann's dump of the whole string with invalid UTF-8 replaced by
// U+FFFD. A piece may end inside a UTF-8 sequence.
class JsonStringOut {
 public:
  explicit JsonStringOut(Sink sink);
  JsonStringOut(const JsonStringOut&) = delete;
  JsonStringOut& operator=(const JsonStringOut&) = delete;
  void Add(std::string_view bytes);
  // Writes what is held back and the closing quote.
  void End();

 private:
  void Escape(std::string_view bytes);
  Sink sink_;
  std::string held_;  // not yet escaped: at most four bytes once an Add returns
};

// A text of the BBS (a title, a user's name) as UTF-8, each byte read as
// code page 437: 0x80 to 0xFF as the glyphs a DOS screen shows, 0x00 to
// 0x7F as ASCII, controls included, so that a control byte stays one
// (JSON then escapes it) instead of turning into a picture.
std::string Cp437ToUtf8(std::string_view text);

// A text's visible lines: every byte below 0x20 or above 0x7E written as
// \xNN, lines split after LF and after a CR that no LF follows (the line
// end kept visible too); a text that ends with a line end has no empty
// line after it, an empty text is one empty line. Each line goes out as
// begin(), any number of pieces, end().
class VisibleLinesOut {
 public:
  struct Lines {
    std::function<void()> begin;
    Sink piece;
    std::function<void()> end;
  };
  explicit VisibleLinesOut(Lines lines) : lines_(std::move(lines)) {}
  void Add(std::string_view text);
  // Ends the last line.
  void End();

 private:
  void Open();
  void Close();
  void Flush();
  Lines lines_;
  std::string buf_;
  bool open_ = false;
  bool crPending_ = false;  // the last byte was a CR: its line ends unless an LF follows
  int64_t closed_ = 0;
};

}  // namespace kelp::tool
