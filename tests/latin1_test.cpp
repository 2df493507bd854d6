/*
 * Checks the conversion between UTF-8 and Latin-1 in both directions. FitsLatin1 comes first, as
 * the size it gives is then passed to EncodeLatin1 as the limit, and the result is turned back
 * into the original UTF-8. A second test encodes piece by piece, resuming at the count of bytes
 * used.
 */
#include "platform/selection/latin1.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/visible.h"

namespace brenvolisca::selection {
namespace {

TEST(Latin1Test, FitsOnlyWhatLatin1Holds) {
  struct Case {
    const char* name;
    std::string utf8;
    bool fits;
    std::string latin1;
  };
  // "\xC3" "a" is split because a hex escape would take the "a" as another digit. The overlong
  // "\xC1\x81" would decode to 0x41, "A", yet must be refused.
  const Case cases[] = {
      {"empty", "", true, ""},
      {"ASCII longer than a word", "a,b,c and more\r\n", true, "a,b,c and more\r\n"},
      {"accented letters", "caf\xC3\xA9 \xC2\xA0x", true, "caf\xE9 \xA0x"},
      {"beyond U+00FF", "\xE3\x81\x82", false, ""},
      {"lone lead byte at the end", "ab\xC3", false, ""},
      {"lead byte without continuation", "\xC3" "a", false, ""},
      {"overlong form of ASCII", "\xC1\x81", false, ""},
      {"accents among ASCII longer than 32 bytes",
       std::string(40, 'a') + "\xC3\xA9" + std::string(33, 'b'), true,
       std::string(40, 'a') + "\xE9" + std::string(33, 'b')},
      {"beyond U+00FF after 32 bytes of ASCII", std::string(32, 'a') + "\xE2\x82\xAC", false,
       ""},
  };
  for (const Case& c : cases) {
    // No case has this size, so a size left unset shows, even for the empty text.
    std::size_t size = 12345;
    EXPECT_EQ(FitsLatin1(c.utf8, size), c.fits) << c.name;
    if (!c.fits) continue;
    EXPECT_EQ(size, c.latin1.size()) << c.name;
    std::string latin1;
    // Returns UTF-8 bytes used, not bytes written: the accented case uses 9 and writes 7.
    EXPECT_EQ(EncodeLatin1(c.utf8, size, latin1), c.utf8.size()) << c.name;
    EXPECT_EQ(Visible(latin1), Visible(c.latin1)) << c.name;
    EXPECT_EQ(Visible(Latin1ToUtf8(latin1)), Visible(c.utf8)) << c.name;
  }
}

TEST(Latin1Test, EncodesInChunksWithoutSplittingACharacter) {
  const std::string utf8 = "\xC3\xA9\xC3\xA8z";
  std::string chunk;
  const std::size_t used = EncodeLatin1(utf8, 1, chunk);
  EXPECT_EQ(used, 2u);
  EXPECT_EQ(Visible(chunk), Visible("\xE9"));
  // The chunk still holds "\xE9" here; the expected "\xE8z" shows that it is replaced, not added
  // to.
  EncodeLatin1(std::string_view(utf8).substr(used), 8, chunk);
  EXPECT_EQ(Visible(chunk), Visible("\xE8z"));
}

}  // namespace
}  // namespace brenvolisca::selection
