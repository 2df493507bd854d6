/*
 * Checks the conversion between UTF-16 and its byte form in both directions. The first test takes
 * units to bytes and back, unpaired surrogates included; the second feeds in malformed bytes and
 * surrogate halves encoded apart.
 */
#include "platform/win32/utf16.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/visible.h"

namespace brenvolisca::win32 {
namespace {

// Gives hexadecimal because a lone surrogate cannot be printed as text: u"a\xD800" becomes "0061
// D800 ".
std::string Units(std::u16string_view units) {
  std::string out;
  for (char16_t unit : units) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%04X ", static_cast<unsigned>(unit));
    out += hex;
  }
  return out;
}

TEST(Utf16Test, EveryUtf16TextGoesThroughUnitForUnit) {
  struct Case {
    const char* name;
    std::u16string units;
    std::string bytes;
  };
  // A lone surrogate takes the ordinary three-byte pattern: D800 splits into the bits 1101, 100000
  // and 000000, giving ED A0 80. Some literals are split before an "a" because the hexadecimal
  // escape would swallow it as another digit.
  const Case cases[] = {
      {"empty", u"", ""},
      {"ASCII and controls", u"a\tb\r\n", "a\tb\r\n"},
      {"two bytes", u"\u00E9\u07FF", "\xC3\xA9\xDF\xBF"},
      {"three bytes", u"\u0800\u65E5\uFFFF", "\xE0\xA0\x80\xE6\x97\xA5\xEF\xBF\xBF"},
      {"surrogate pair", u"\U0001F600\U0010FFFF", "\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"},
      {"lone high surrogate at the end", u"a\xD800", "a\xED\xA0\x80"},
      {"lone low surrogate at the start", u"\xDC00" "a", "\xED\xB0\x80" "a"},
      {"low before high is no pair", u"\xDFFF\xDBFF", "\xED\xBF\xBF\xED\xAF\xBF"},
      {"high, then a pair", u"\xD83D\xD83D\xDE00", "\xED\xA0\xBD\xF0\x9F\x98\x80"},
      {"NUL inside", std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) {
    const std::string bytes = Utf16ToUtf8(std::u16string_view(c.units));
    EXPECT_EQ(Visible(bytes), Visible(c.bytes)) << c.name;
    EXPECT_EQ(Units(Utf8ToUtf16<char16_t>(bytes)), Units(c.units)) << c.name;
  }
}

TEST(Utf16Test, BytesThatAreNoUtf8BecomeReplacementCharacters) {
  struct Case {
    const char* name;
    std::string bytes;
    std::u16string units;
  };
  // Each offending byte gets its own U+FFFD, so the cut-off E6 97 gives two.
  const Case cases[] = {
      {"lone continuation byte", "a\x80" "b", u"a\uFFFD" "b"},
      {"overlong two bytes", "\xC0\xAF", u"\uFFFD\uFFFD"},
      {"overlong three bytes", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"cut short at the end", "x\xE6\x97", u"x\uFFFD\uFFFD"},
      {"cut short by ASCII", "\xF0\x9F\x98" "a", u"\uFFFD\uFFFD\uFFFD" "a"},
      // As the UTF-16 units would when the joining puts them side by side.
      {"halves of a pair side by side", "\xED\xA0\xBD\xED\xB8\x80", u"\U0001F600"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Units(Utf8ToUtf16<char16_t>(c.bytes)), Units(c.units)) << c.name;
    // No byte may count for more than one unit: "a\x80" "b" reaches the limit with three of each,
    // while the two halves turn six bytes into two units.
    EXPECT_LE(Utf16Length(c.bytes), c.bytes.size()) << c.name;
  }
}

}  // namespace
}  // namespace brenvolisca::win32
