/*
 * Checks how ReportBoxText prepares a report for display: line ends of every kind become LF, those
 * after the last line are dropped, and bytes that are not valid UTF-8 are replaced.
 */
#include "report_box/report_box.h"

#include <gtest/gtest.h>

#include <string>

namespace brenvolisca {
namespace {

TEST(ReportBoxTest, TextIsLaidOutAsLinesOfValidUtf8) {
  // U+FFFD in UTF-8. One stands for each bad byte, not for each bad sequence: the three bytes of a
  // surrogate give three, and "\xE3\x81" before a line end gives two while the line end survives.
  const std::string replacement = "\xEF\xBF\xBD";
  struct Case {
    const char* name;
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"report", "E がモジュール m の 0000ABCD で発生しました。\r\nmessage.\r\n",
       "E がモジュール m の 0000ABCD で発生しました。\nmessage."},
      {"lone CR and LF each end a line", "a\rb\nc\r\n\r\nd", "a\nb\nc\n\nd"},
      {"LF CR ends two lines", "a\n\rb", "a\n\nb"},
      {"every line end after the last line goes", "a\r\n\r\n\n", "a"},
      {"empty", "", ""},
      {"a byte that starts nothing", "a\xFF" "b", "a" + replacement + "b"},
      {"overlong form", "\xC0\x80", replacement + replacement},
      {"surrogate", "\xED\xA0\x80", replacement + replacement + replacement},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80",
       replacement + replacement + replacement + replacement},
      {"cut short at the end", "x\xE3\x81", "x" + replacement + replacement},
      {"cut short by a line end", "\xE3\x81\r\nx", replacement + replacement + "\nx"},
      {"largest code point kept", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
  };
  for (const Case& c : cases) EXPECT_EQ(ReportBoxText(c.text), c.shown) << c.name;
}

}  // namespace
}  // namespace brenvolisca
