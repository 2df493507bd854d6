/*
 * Checks how TStringList cuts a text into lines and how it answers an index outside them. SetText
 * fills the list, and Count and Get read it back. CR LF, a lone CR and a lone LF each end a line,
 * and the first NUL ends the whole text.
 */
#include "joining/string_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "failures/exceptions.h"
#include "tests/visible.h"

namespace brenvolisca {
namespace {

using namespace std::string_literals;

std::vector<std::string> Lines(const TStringList& list) {
  std::vector<std::string> lines;
  for (int i = 0; i < list.Count(); ++i) lines.push_back(list.Get(i));
  return lines;
}

TEST(StringListTest, SplitsByTheLineBreakRules) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> lines;
  };
  // In "a\r\r\nb" the first CR ends "a", and the CR LF after it ends an empty line. A break at the
  // very end starts no further line, so "a\r\n" is one line and "\n\n" is two empty ones.
  const Case cases[] = {
      {"empty text", "", {}},
      {"one line, no break", "a", {"a"}},
      {"CR LF", "a\r\nb", {"a", "b"}},
      {"lone CR", "a\rb", {"a", "b"}},
      {"lone LF", "a\nb", {"a", "b"}},
      {"CR CR LF ends a line, then an empty one", "a\r\r\nb", {"a", "", "b"}},
      {"LF CR ends a line, then an empty one", "a\n\rb", {"a", "", "b"}},
      {"final break adds no line", "a\r\n", {"a"}},
      {"only a break gives one empty line", "\r\n", {""}},
      {"two breaks give two empty lines", "\n\n", {"", ""}},
      {"NUL first gives no line", "\0a"s, {}},
      {"NUL ends the scan mid-line", "ab\0cd\r\ne"s, {"ab"}},
      {"NUL at a line's start ends the scan", "a\r\n\0b"s, {"a"}},
      {"NUL right after CR", "a\r\0b"s, {"a"}},
      {"spaces and tabs stay", " \ta\t ", {" \ta\t "}},
      {"high bytes are plain bytes", "\xE3\x80\x80\r\x80", {"\xE3\x80\x80", "\x80"}},
  };
  for (const Case& c : cases) {
    TStringList list;
    // The list starts with two lines, so a SetText that added to them instead of replacing them
    // would fail every case.
    list.SetText("left\r\nover");
    list.SetText(c.text);
    EXPECT_EQ(Lines(list), c.lines) << c.name << ": " << Visible(c.text);
  }
}

TEST(StringListTest, IndexOutOfRangeIsAListError) {
  TStringList list;
  try {
    list.Get(0);
    FAIL() << "Get(0) on an empty list returned";
  } catch (const EStringListError& e) {
    EXPECT_STREQ(e.KindName(), "EStringListError");
    EXPECT_EQ(e.Message(), "リストのインデックスが範囲を超えています (0)");
  }
  // With one line only index 0 is valid; 1 is the first past the end.
  list.SetText("x");
  EXPECT_THROW(list.Get(1), EStringListError);
  EXPECT_THROW(list.Get(-1), EStringListError);
}

}  // namespace
}  // namespace brenvolisca
