// Number text: the decimal forms of the console and the log, and the reader
// of numbers in list files, call lists and command words.
#include "formats/numbers.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "platform/dos_error.h"

namespace kelp {

std::string SignedDecimal(int64_t v) {
  if (v < 0) return "-" + std::to_string(-static_cast<uint64_t>(v));
  return " " + std::to_string(v);
}

std::string PlainDecimal(int64_t v) { return SignedDecimal(v).substr(1); }

void AppendPlainDecimal(std::string& out, int64_t v) {
  char buf[24];
  const uint64_t u = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  const auto end = std::to_chars(buf, buf + sizeof buf, u).ptr;
  out.append(buf, end);
}

std::string ConsoleNumber(int64_t v) { return SignedDecimal(v) + " "; }

void AppendConsoleNumber(std::string& out, int64_t v) {
  out += v < 0 ? '-' : ' ';
  AppendPlainDecimal(out, v);
  out += ' ';
}

double ReadNumber(std::string_view text) {
  // Collect the characters of the number with the skipped ones left out,
  // then let strtod do the conversion of a clean "±digits.digitsE±digits".
  std::string clean;
  size_t i = 0;
  auto skip = [&] {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n')) ++i;
  };
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  skip();
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) clean += text[i++];
  bool digits = false;
  for (skip(); i < text.size() && isDigit(text[i]); skip()) clean += text[i++], digits = true;
  if (i < text.size() && text[i] == '.') {
    clean += text[i++];
    for (skip(); i < text.size() && isDigit(text[i]); skip()) clean += text[i++], digits = true;
  }
  if (!digits) return 0.0;
  if (i < text.size() && (text[i] == 'E' || text[i] == 'e' || text[i] == 'D' || text[i] == 'd')) {
    std::string exp = "e";
    size_t save = i++;
    skip();
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) exp += text[i++];
    bool expDigits = false;
    for (skip(); i < text.size() && isDigit(text[i]); skip()) exp += text[i++], expDigits = true;
    if (expDigits) clean += exp;
    else i = save;
  }
  // Beyond the range of a double the value is infinite; callers that need
  // a field-sized number refuse it there (ToInt16 gives "Overflow").
  return std::strtod(clean.c_str(), nullptr);
}

double RoundHalfEven(double v) { return std::nearbyint(v); }

int16_t ToInt16(double v, const char* site) {
  double r = RoundHalfEven(v);
  if (!(r >= -32768.0 && r <= 32767.0)) throw DosError(DosCode::kOverflow, site);
  return static_cast<int16_t>(r);
}

}  // namespace kelp
