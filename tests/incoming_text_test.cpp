/*
 * Feeds IncomingText pieces of text and checks what it keeps. The table test sends each list of
 * pieces twice, appended and written in place, and both ways must leave the same text. The other
 * test sends bytes until the total passes kMaxTextBytes and expects an Exception, with the kept
 * text still readable afterwards.
 */
#include "platform/selection/incoming_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "failures/exceptions.h"
#include "platform/clipboard.h"
#include "platform/selection/clipboard_backend.h"
#include "tests/visible.h"

namespace brenvolisca::selection {
namespace {

using namespace std::string_literals;
using Keep = IncomingText::Keep;

// Each piece goes in through Append, or written at Space() and committed.
void Feed(IncomingText& in, const std::string& piece, bool in_place) {
  if (!in_place) return in.Append(piece);
  // An empty piece comes this way too, as Space(0) followed by Commit(0), and must change nothing.
  std::memcpy(in.Space(piece.size()), piece.data(), piece.size());
  in.Commit(piece.size());
}

TEST(IncomingTextTest, KeepsTheTextUpToItsFirstNulOrEveryByte) {
  struct Case {
    const char* name;
    Keep keep;
    std::vector<std::string> pieces;
    std::string kept;
  };
  // The s suffix keeps the NULs: "c\0d"s is three bytes, while without it the string would end
  // after "c".
  const Case cases[] = {
      {"no NUL", Keep::kUpToNul, {"ab", "", "cd"}, "abcd"},
      {"NUL inside a piece", Keep::kUpToNul, {"ab", "c\0d"s, "ef"}, "abc"},
      {"NUL first", Keep::kUpToNul, {"\0ab"s, "cd"}, ""},
      {"NUL at a piece's end", Keep::kUpToNul, {"ab\0"s, "\0cd"s}, "ab"},
      {"every byte", Keep::kEveryByte, {"a\0"s, "\0b"s}, "a\0\0b"s},
  };
  for (const Case& c : cases) {
    for (const bool in_place : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (in_place ? ", written in place" : ", appended"));
      IncomingText in(c.keep);
      for (const std::string& piece : c.pieces) Feed(in, piece, in_place);
      EXPECT_EQ(Visible(in.text().view()), Visible(c.kept));
    }
  }
}

TEST(IncomingTextTest, MoreThanAnyClipboardHoldsFailsEvenAfterTheNul) {
  // Past the NUL nothing is kept, so the bound is reached without holding it.
  const std::string chunk(std::size_t{1} << 20, 'x');
  IncomingText in(Keep::kUpToNul);
  in.Append("a\0"s);
  std::size_t received = 2;
  // Stops when one more chunk would pass kMaxTextBytes, so the Append inside the try is the first
  // to cross it.
  while (received + chunk.size() <= kMaxTextBytes) {
    in.Append(chunk);
    received += chunk.size();
  }
  try {
    in.Append(chunk);
    FAIL() << "a read past kMaxTextBytes went on";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), kCannotOpenClipboard);
  }
  EXPECT_EQ(in.text().view(), "a");
}

}  // namespace
}  // namespace brenvolisca::selection
