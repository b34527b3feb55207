// The piecewise writers of long texts: whatever the cuts between pieces,
// the same bytes as formatting the whole text at once.
#include "tool/text_out.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "tool/tool.h"

namespace kelp::tool {
namespace {

std::string WholeJson(const std::string& s) { return Json(s).dump(-1, ' ', false, Json::error_handler_t::replace); }

// `s` given to a JsonStringOut in pieces ending at `cuts` (ascending).
std::string PiecewiseJson(const std::string& s, const std::vector<size_t>& cuts) {
  std::string out;
  JsonStringOut j([&out](std::string_view p) { out.append(p); });
  size_t at = 0;
  for (size_t cut : cuts) {
    j.Add(std::string_view(s).substr(at, cut - at));
    at = cut;
  }
  j.Add(std::string_view(s).substr(at));
  j.End();
  return out;
}

// Invalid UTF-8 of every kind next to valid sequences, where a cut may
// fall inside a sequence, right after a lead byte or in a run of stray
// continuation bytes.
const std::vector<std::string> kStrings = {
    "",
    std::string("plain \"quoted\" \\ \0\x01\b\t\n\f\r\x1F\x7F", 26),
    "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xDF\xBF",
    "\xC3",                          // cut short at the end
    "a\xF0\x9F\x98",                 // four-byte sequence cut short
    "\xE9 latin-1 \xE9\xE9",         // lead bytes without continuations
    "\x80\x80\x80\x80\x80\x80\xBF",  // continuations with no lead
    "\xC3\xC3\xA9",                  // a lead byte interrupted by another
    "\xE0\x80\x80 \xC0\xAF",         // overlong forms
    "\xED\xA0\x80\xED\xBF\xBF",      // surrogates
    "\xF4\x90\x80\x80\xF5\xFF\xFE",  // above U+10FFFF, never-valid bytes
    "\xF0\x9F\x98\x80\x80\x80\x80\xC3\xA9\xA9",
};

TEST(JsonStringOut, EveryCutOfTrickyStringsMatchesTheWholeDump) {
  for (const std::string& s : kStrings) {
    const std::string whole = WholeJson(s);
    EXPECT_EQ(PiecewiseJson(s, {}), whole);
    for (size_t a = 0; a <= s.size(); ++a)
      for (size_t b = a; b <= s.size(); ++b) ASSERT_EQ(PiecewiseJson(s, {a, b}), whole) << "cuts " << a << ", " << b;
    // One byte at a time.
    std::vector<size_t> each;
    for (size_t i = 1; i < s.size(); ++i) each.push_back(i);
    EXPECT_EQ(PiecewiseJson(s, each), whole);
  }
}

TEST(JsonStringOut, RandomBytesInRandomPiecesMatchTheWholeDump) {
  std::mt19937 rng(20250103);
  const std::string alphabet("a\"\\\0\x01\r\n\x7F\x80\x9F\xA9\xBF\xC2\xC3\xDF\xE0\xE2\xED\xEF\xF0\xF4\xF5\xFF", 23);
  for (int round = 0; round < 300; ++round) {
    std::string s(rng() % 3000, '\0');
    for (char& c : s) c = alphabet[rng() % alphabet.size()];
    std::vector<size_t> cuts;
    for (size_t at = 0; !s.empty();) {
      at += rng() % 17;
      if (at >= s.size()) break;
      cuts.push_back(at);
    }
    ASSERT_EQ(PiecewiseJson(s, cuts), WholeJson(s)) << "round " << round;
  }
}

// The lines of `text` given in pieces cut at `cuts`, each line's pieces
// joined.
std::vector<std::string> Lines(const std::string& text, const std::vector<size_t>& cuts) {
  std::vector<std::string> lines;
  bool open = false;
  VisibleLinesOut out({[&] {
                         EXPECT_FALSE(open);
                         open = true;
                         lines.emplace_back();
                       },
                       [&](std::string_view p) {
                         EXPECT_TRUE(open);
                         lines.back().append(p);
                       },
                       [&] {
                         EXPECT_TRUE(open);
                         open = false;
                       }});
  size_t at = 0;
  for (size_t cut : cuts) {
    out.Add(std::string_view(text).substr(at, cut - at));
    at = cut;
  }
  out.Add(std::string_view(text).substr(at));
  out.End();
  EXPECT_FALSE(open);
  return lines;
}

TEST(VisibleLinesOut, LinesEndAfterLfAndLoneCrWhereverThePiecesAreCut) {
  using L = std::vector<std::string>;
  const struct {
    std::string text;
    L lines;
  } cases[] = {
      {"", {""}},
      {"a", {"a"}},
      {"a\r\n", {"a\\x0D\\x0A"}},             // no empty line after the last end
      {"a\r\nb", {"a\\x0D\\x0A", "b"}},
      {"a\rb", {"a\\x0D", "b"}},              // a lone CR ends its line
      {"a\r", {"a\\x0D"}},                    // also at the very end
      {"\r\r\n", {"\\x0D", "\\x0D\\x0A"}},
      {"\n\n", {"\\x0A", "\\x0A"}},
      {"\n\rx", {"\\x0A", "\\x0D", "x"}},
      {std::string("t\0\x1F\x7F\x80\xE9\xFF ~", 9), {"t\\x00\\x1F\\x7F\\x80\\xE9\\xFF ~"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Lines(c.text, {}), c.lines) << c.text;
    for (size_t cut = 0; cut <= c.text.size(); ++cut) EXPECT_EQ(Lines(c.text, {cut}), c.lines) << c.text << " cut " << cut;
  }
}

// Code page 437 into UTF-8: a row from each part of the table, and every
// byte a character of its own.
TEST(Cp437, EachByteIsItsGlyph) {
  const struct {
    std::string bytes;
    std::string utf8;
  } cases[] = {
      {"plain ASCII ~", "plain ASCII ~"},
      {std::string("\x00\x01\x1B\x7F", 4), std::string("\x00\x01\x1B\x7F", 4)},  // controls stay controls (a NUL too)
      {"\x80\x81\x9B\x9E\x9F", "\xC3\x87\xC3\xBC\xC2\xA2\xE2\x82\xA7\xC6\x92"},  // Ç ü ¢ ₧ ƒ
      {"\xA9\xAE", "\xE2\x8C\x90\xC2\xAB"},                                        // ⌐ «
      {"\xB0\xC4\xC9\xDB", "\xE2\x96\x91\xE2\x94\x80\xE2\x95\x94\xE2\x96\x88"},  // ░ ─ ╔ █
      {"\xE0\xE1\xE6\xEB", "\xCE\xB1\xC3\x9F\xC2\xB5\xCE\xB4"},                  // α ß µ δ
      {"\xF9\xFA\xFE\xFF", "\xE2\x88\x99\xC2\xB7\xE2\x96\xA0\xC2\xA0"},          // ∙ · ■ NBSP
  };
  for (const auto& c : cases) EXPECT_EQ(Cp437ToUtf8(c.bytes), c.utf8) << c.bytes;
  std::set<std::string> glyphs;
  for (int b = 0; b < 256; ++b) {
    const std::string g = Cp437ToUtf8(std::string(1, static_cast<char>(b)));
    EXPECT_EQ(Json::parse(Json(g).dump()).get<std::string>(), g) << "valid UTF-8 for byte " << b;
    glyphs.insert(g);
  }
  EXPECT_EQ(glyphs.size(), 256u);
}

}  // namespace
}  // namespace kelp::tool
