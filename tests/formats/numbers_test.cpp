/*
 * Checks how numbers become text, how text is read back, and how values are rounded and narrowed
 * to 16 bits. The writers are held to exact strings, while the reader runs through a table where
 * text without a number gives 0. The tests share no state, so their order does not matter.
 */
#include "formats/numbers.h"

#include <gtest/gtest.h>

#include "platform/dos_error.h"

namespace kelp {
namespace {

TEST(NumberText, SignedAndPlainDecimals) {
  EXPECT_EQ(SignedDecimal(5), " 5");
  // Zero takes the blank in the sign's place, as positive numbers do.
  EXPECT_EQ(SignedDecimal(0), " 0");
  EXPECT_EQ(SignedDecimal(-7), "-7");
  EXPECT_EQ(PlainDecimal(-7), "7");
  EXPECT_EQ(PlainDecimal(1234), "1234");
  EXPECT_EQ(ConsoleNumber(5), " 5 ");
  EXPECT_EQ(SignedDecimal(-2147483648LL), "-2147483648");
}

// The appending form writes what ConsoleNumber returns, after what is there.
TEST(NumberText, AppendedConsoleNumberIsTheConsoleNumber) {
  // INT64_MIN has no positive counterpart in 64 bits, so negating it to get its digits would
  // overflow.
  for (const int64_t v : {int64_t{0}, int64_t{3}, int64_t{-1}, int64_t{65535}, int64_t{-32768}, INT64_MIN}) {
    std::string out = "x";
    AppendConsoleNumber(out, v);
    EXPECT_EQ(out, "x" + ConsoleNumber(v)) << v;
  }
}

TEST(ReadNumber, TakesWhatCanContinueTheNumber) {
  struct Case {
    const char* text;
    double value;
    const char* why;
  };
  const Case cases[] = {
      {"", 0, "no number"},
      {"abc", 0, "no number"},
      {"  12", 12, "leading blanks"},
      {"\t\n34\r\n", 34, "tabs and line feeds skipped, CR stops"},
      {"1 2", 12, "blanks inside are skipped"},
      {"-5x", -5, "sign, stops at x"},
      {"+7", 7, "plus sign"},
      {"12.5@7", 12.5, "fraction"},
      {"15@23", 15, "stops at @"},
      {"1E3", 1000, "exponent"},
      {"2d2", 200, "D exponent"},
      {"3E", 3, "E without digits is not taken"},
      {".5", 0.5, "leading point"},
      {"012", 12, "leading zero"},
      {"23 p", 23, "blank then letter"},
      {"-", 0, "sign alone"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_DOUBLE_EQ(ReadNumber(c.text), c.value) << c.text;
  }
}

TEST(RoundHalfEven, HalvesGoToTheEvenNeighbour) {
  EXPECT_EQ(RoundHalfEven(0.5), 0);
  EXPECT_EQ(RoundHalfEven(1.5), 2);
  // Together with 1.5 this rules out other roundings: half up would give 3 here, truncation 1
  // there.
  EXPECT_EQ(RoundHalfEven(2.5), 2);
  EXPECT_EQ(RoundHalfEven(-2.5), -2);
  EXPECT_EQ(RoundHalfEven(2.6), 3);
}

TEST(ToInt16, OverflowIsFatal) {
  EXPECT_EQ(ToInt16(32767, "t"), 32767);
  EXPECT_EQ(ToInt16(-32768, "t"), -32768);
  try {
    // 70000 exceeds 32767, so the call must throw; returning normally reaches FAIL.
    ToInt16(70000, "t");
    FAIL() << "no overflow";
  } catch (const DosError& e) {
    EXPECT_EQ(e.code(), DosCode::kOverflow);
  }
}

}  // namespace
}  // namespace kelp
