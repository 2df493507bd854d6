/*
 * Checks the joining of lines into one line with a separator, through JoinLines, JoinLinesInPlace
 * and the slow reference model. All three run over one table of literal texts, so they are held to
 * the same results. A separate test pins down how much room the in-place form asks for, which its
 * caller must provide before the call.
 */
#include "joining/line_joining.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/reference_join_lines.h"
#include "tests/visible.h"

namespace brenvolisca {
namespace {

using namespace std::string_literals;

struct Case {
  const char* name;
  std::string text;
  std::string separator;
  std::string expected;
};

// Trimming reaches only the ends of a line, so in "x \t y" the spaces beside the TAB stay. Bytes
// up to 0x20 count as blank, while 0x7F and high bytes do not.
const Case kCases[] = {
    {"empty text", "", ",", ""},
    {"only blank bytes", " \t\r\n \r\n\t\t\n", ",", ""},
    {"one line", "a", ",", "a\r\n"},
    {"final break adds nothing", "a\r\nb\r\n", ",", "a,b\r\n"},
    {"trimmed, blank lines vanish", "  a  \r\n\t\r\n\r\n b\t", ",", "a,b\r\n"},
    {"tabs become the separator", "x\ty\tz", ",", "x,y,z\r\n"},
    {"two tabs, two separators", "x\t\ty", ",", "x,,y\r\n"},
    {"spaces beside a tab stay", "x \t y", ",", "x , y\r\n"},
    {"lone CR and lone LF", "a\rb\nc", ",", "a,b,c\r\n"},
    {"empty separator runs together", "a\tb\r\nc", "", "abc\r\n"},
    {"several-byte separator", "a\r\nb", " | ", "a | b\r\n"},
    {"separator with a tab is not replaced", "a\tb", "\t", "a\tb\r\n"},
    {"control bytes are trimmed too", "\x01\x1F" "a\x7F\x01", ",", "a\x7F\r\n"},
    {"double-byte space is not blank", "\x81\x40\r\n", ",", "\x81\x40\r\n"},
    {"UTF-8 ideographic space is not blank", "\xE3\x80\x80", ",", "\xE3\x80\x80\r\n"},
    {"a result comes back unchanged", "a,b\r\n", ",", "a,b\r\n"},
    {"bytes after NUL are ignored", "a\r\nb\0c\r\nd"s, ",", "a,b\r\n"},
    {"NUL first", "\0a"s, ",", ""},
    {"typical clipboard", "a\tb\r\nc", ",", "a,b,c\r\n"},
};

// JoinLinesInPlace in a buffer of `extra` bytes more than the room it needs,
// as a caller's buffer may be.
std::string JoinedInPlace(const std::string& text, const std::string& separator,
                          std::size_t extra) {
  std::string buffer = text;
  // The buffer must have its full room before the call, because a long separator makes the text
  // grow. The bytes past the text are 'Z', which would show up in the result if they were taken
  // for text.
  buffer.resize(JoinLinesInPlaceRoom(text, separator) + extra, 'Z');
  // The call returns the length of the result, and the second resize cuts the buffer down to it.
  buffer.resize(JoinLinesInPlace(buffer.data(), text.size(), buffer.size(), separator));
  return buffer;
}

TEST(LineJoiningTest, Cases) {
  for (const Case& c : kCases) {
    EXPECT_EQ(Visible(JoinLines(c.text, c.separator)), Visible(c.expected)) << c.name;
    for (std::size_t extra : {0, 1, 4096}) {
      EXPECT_EQ(Visible(JoinedInPlace(c.text, c.separator, extra)), Visible(c.expected))
          << c.name << ", in place with " << extra << " bytes to spare";
    }
  }
}

TEST(LineJoiningTest, RoomForJoiningInPlace) {
  // Room for CR LF beyond the text, and for a separator of several bytes
  // exactly what its TABs and line breaks before the first NUL can grow by.
  struct RoomCase {
    std::string text;
    // Counts bytes, so CR LF adds two. "a\tb\r\nc\n\r" has one TAB and four break bytes, which
    // makes 5; in the text with a NUL only the 3 TABs before it count.
    std::size_t growing;
  };
  const RoomCase cases[] = {{"", 0},
                            {"abc", 0},
                            {"a\tb\r\nc\n\r", 5},
                            {"\t\t\t\0\t\t"s, 3},
                            {std::string(300, '\t') + "x" + std::string(300, '\n'), 600}};
  for (const RoomCase& c : cases) {
    const std::size_t room = JoinLinesInPlaceRoom(c.text, "");
    // The two bytes are for the final CR LF, which even a text without any break gains.
    EXPECT_GE(room, c.text.size() + 2) << Visible(c.text);
    // A separator of one byte takes the place of one byte, so it needs no more room than an empty
    // one.
    EXPECT_EQ(JoinLinesInPlaceRoom(c.text, ","), room) << Visible(c.text);
    // Each counted byte may turn into three, a growth of two: 5 such bytes need 10 more than the
    // room for an empty separator.
    EXPECT_EQ(JoinLinesInPlaceRoom(c.text, " | "), room + 2 * c.growing) << Visible(c.text);
  }
}

// The expected texts are literals, so the model is checked by itself, independently of JoinLines.
TEST(LineJoiningTest, ReferenceModelAgreesWithTheCases) {
  for (const Case& c : kCases) {
    EXPECT_EQ(Visible(ReferenceJoinLines(c.text, c.separator)),
              Visible(c.expected))
        << c.name;
  }
}

}  // namespace
}  // namespace brenvolisca
