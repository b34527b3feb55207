// Number text as the system writes and reads it: signed and plain
// decimals, the lenient number reader, rounding half to even.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kelp {

// " 5" for 5 and 0 (a leading blank), "-7" for -7.
std::string SignedDecimal(int64_t v);
// The signed decimal without its first character: "5", and "7" for -7.
std::string PlainDecimal(int64_t v);
// The same appended to `out`, without a string of its own (for texts made
// once per message).
void AppendPlainDecimal(std::string& out, int64_t v);
// A number written to the console as a number: signed decimal and a blank.
std::string ConsoleNumber(int64_t v);
// The same appended to `out` (a line made once per packet).
void AppendConsoleNumber(std::string& out, int64_t v);

// Reads a number from text: blanks, tabs and line feeds are skipped
// wherever they stand; an optional sign, digits, an optional point with
// digits and an optional exponent (E or D) are taken; reading stops at the
// first character that cannot continue the number; no number gives 0.
double ReadNumber(std::string_view text);

// Rounds to the nearest integer, a half going to the even neighbour.
double RoundHalfEven(double v);

// The rounded value as a 16-bit signed integer; "Overflow" (DosError) when
// it does not fit.
int16_t ToInt16(double v, const char* site);

}  // namespace kelp
