/*
 * Drives Print with format strings and compares what reaches the fake console, with snprintf as
 * the reference for numbers and literal text for the rest. Written expects exactly one console
 * call, returns its text and clears the record, so each Print is followed by one Written before
 * the next Print. The fixed cases cover argument order, strings, line ends, unknown directives,
 * the length limit and the returned count.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "firmware/Print.h"
#include "tests/host/FakeFirmware.h"
#include "tests/host/TestSupport.h"

namespace {

class PrintTest : public ::testing::Test {
 protected:
  FakeFirmware Firmware;

  // What one Print call put on the console; it must be one OutputString.
  std::u16string Written() {
    // A mismatch is recorded without leaving the method, so the record is still cleared and one
    // bad case does not spill into the next.
    EXPECT_EQ(Firmware.OutputCalls().size(), 1u);
    std::u16string All = Firmware.Output();
    Firmware.ClearOutput();
    return All;
  }
};

// The C library's printf is the reference for numbers, with upper-case
// hexadecimal digits for both x and X.
struct Number32Case {
  // Format goes to Print and Reference to snprintf; they differ where x must give upper-case
  // digits.
  const char16_t *Format;
  const char *Reference;
};

const Number32Case Formats32[] = {
    {u"%x", "%X"},     {u"%X", "%X"},     {u"%08x", "%08X"}, {u"%04x", "%04X"},
    {u"%02x", "%02X"}, {u"%08X", "%08X"}, {u"%8x", "%8X"},   {u"%d", "%d"},
    {u"%5d", "%5d"},   {u"%05d", "%05d"}, {u"%1d", "%1d"},   {u"%012d", "%012d"},
};

// The values sit around digit-count and sign borders: 0x7FFFFFFF and 0x80000000 are the largest
// and smallest numbers for %d.
const UINT32 Values32[] = {0,          1,          9,          0xA,        0x7F,
                           0x80,       0xABC,      0xBEEF,     0x12345,    0xABCDEF,
                           0x7FFFFFFF, 0x80000000, 0xFFFFFFFE, 0xFFFFFFFF, 1234567890};

TEST_F(PrintTest, ThirtyTwoBitNumbersMatchPrintf) {
  for (const auto &Case : Formats32) {
    for (UINT32 Value : Values32) {
      char Expected[64];
      // The last letter of the reference picks the argument's type: under %d the value 0xFFFFFFFF
      // is expected as -1, under %X as FFFFFFFF.
      if (Case.Reference[std::char_traits<char>::length(Case.Reference) - 1] == 'd') {
        snprintf(Expected, sizeof(Expected), Case.Reference, (int)Value);
      } else {
        snprintf(Expected, sizeof(Expected), Case.Reference, Value);
      }
      Print(Case.Format, Value);
      EXPECT_EQ(Written(), Widen(Expected)) << "format " << Case.Reference << " value " << Value;
    }
  }
}

TEST_F(PrintTest, SixtyFourBitHexMatchesPrintf) {
  const Number32Case Formats[] = {
      {u"%LX", "%llX"}, {u"%Lx", "%llX"}, {u"%lx", "%llX"}, {u"%016LX", "%016llX"}, {u"%4LX", "%4llX"}};
  // Values with bits on both sides of bit 32 show a lost half: 0x100000000 cut to 32 bits would
  // print as 0.
  const UINT64 Values[] = {0,           1,          0xFFFFFFFFULL,         0x100000000ULL,
                           0x7FE1530ULL, 0xFEDCBA98ULL << 32, 0x123456789ABCDEF0ULL,
                           ~0ULL};
  for (const auto &Case : Formats) {
    for (UINT64 Value : Values) {
      char Expected[64];
      snprintf(Expected, sizeof(Expected), Case.Reference, (unsigned long long)Value);
      Print(Case.Format, Value);
      EXPECT_EQ(Written(), Widen(Expected)) << "format " << Case.Reference << " value " << Value;
    }
  }
}

TEST_F(PrintTest, ArgumentsAreTakenInOrderAcrossWidths) {
  // The 64-bit argument stands between 32-bit ones, so taking it at the wrong width gives 2
  // instead of 100000002 or can shift what follows.
  Print(u"%X|%LX|%d|%s|%x", (UINT32)0xA, (UINT64)0x100000002ULL, (INT32)-3, u"str",
        (UINT32)0xFFFFFFFF);
  EXPECT_EQ(Written(), u"A|100000002|-3|str|FFFFFFFF");
}

TEST_F(PrintTest, Strings) {
  Print(u"[%s]", u"RSD PTR ");
  EXPECT_EQ(Written(), u"[RSD PTR ]");
  Print(u"[%s]", u"");
  EXPECT_EQ(Written(), u"[]");
  // Characters above 0x7F pass unchanged.
  Print(u"%s", u"\u00E9\u00FF\u0100");
  EXPECT_EQ(Written(), u"\u00E9\u00FF\u0100");
  Print(u"[%s]", (const CHAR16 *)nullptr);
  EXPECT_EQ(Written(), u"[<null string>]");
}

TEST_F(PrintTest, LineEnds) {
  // A CR is added before an LF unless one already stands there. A CR on its own stays as it is, so
  // LF CR becomes CR LF CR.
  struct {
    const char16_t *Format;
    const char16_t *Expected;
  } Cases[] = {
      {u"a\n", u"a\r\n"},
      {u"a\r\n", u"a\r\n"},
      {u"\n\n", u"\r\n\r\n"},
      {u"a\rb", u"a\rb"},
      {u"a\n\r", u"a\r\n\r"},
      {u"\r\r\n", u"\r\r\n"},
      {u"error \r\n", u"error \r\n"},
  };
  for (const auto &Case : Cases) {
    Print(Case.Format);
    EXPECT_EQ(Written(), Case.Expected);
  }
  // A line end inside a string argument is not converted.
  Print(u"%s", u"a\nb");
  EXPECT_EQ(Written(), u"a\nb");
}

TEST_F(PrintTest, PercentSignsAndUnknownDirectivesStandAsWritten) {
  // No arguments are passed, so none of these formats may take one. An unknown directive keeps its
  // width, and the text after it still follows, as the exclamation mark shows.
  struct {
    const char16_t *Format;
    const char16_t *Expected;
  } Cases[] = {
      {u"100%%", u"100%"}, {u"%q", u"%q"}, {u"%5q!", u"%5q!"},
      {u"end%", u"end%"},  {u"%08", u"%08"}, {u"%L", u"%L"},
  };
  for (const auto &Case : Cases) {
    Print(Case.Format);
    EXPECT_EQ(Written(), Case.Expected);
  }
}

TEST_F(PrintTest, OneCallWritesAtMost320Characters) {
  std::u16string Long(400, u'a');
  EXPECT_EQ(Print(u"%s", Long.c_str()), 320u);
  EXPECT_EQ(Written(), std::u16string(320, u'a'));

  // Exactly 320 characters is the longest text that passes uncut.
  std::u16string Exact(320, u'b');
  EXPECT_EQ(Print(u"%s", Exact.c_str()), 320u);
  EXPECT_EQ(Written(), Exact);

  // The CR LF of a line end counts as two characters.
  std::u16string Fits(318, u'c');
  Print(u"%s\n", Fits.c_str());
  EXPECT_EQ(Written(), Fits + u"\r\n");
  // 319 characters and the CR fill the 320, so the cut falls inside the line end and the LF is
  // lost.
  std::u16string Over(319, u'c');
  Print(u"%s\nmore", Over.c_str());
  EXPECT_EQ(Written(), Over + u"\r");

  // Whatever comes past the cut is dropped, directives included.
  Print(u"%s%X", Long.c_str(), (UINT32)0xABC);
  EXPECT_EQ(Written(), std::u16string(320, u'a'));
}

TEST_F(PrintTest, ReturnsTheNumberOfCharactersWritten) {
  // The count is of characters written, not of format characters: a, b, CR and LF make 4.
  EXPECT_EQ(Print(u"ab\n"), 4u);
  // Called for its clearing; otherwise the next check would see two console calls. An empty format
  // still makes one call.
  Written();
  EXPECT_EQ(Print(u""), 0u);
  EXPECT_EQ(Written(), u"");
}

}  // namespace
