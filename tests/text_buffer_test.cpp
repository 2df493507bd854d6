// The buffer that holds the clipboard's text from the read to the serve:
// whatever the steps it grows by (moved in place or elsewhere, small pages
// or huge), it keeps every byte written.
#include "platform/text_buffer.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstddef>
#include <string>
#include <utility>

namespace brenvolisca {
namespace {

// Byte i of the text the tests write: no two nearby bytes alike, so that a
// page moved to the wrong place shows.
char ByteAt(std::size_t i) { return static_cast<char>((i * 131 + i / 4096) & 0xFF); }

void AppendPattern(TextBuffer& buffer, std::size_t count) {
  char* const into = buffer.AppendSpace(count);
  for (std::size_t i = 0; i < count; ++i) into[i] = ByteAt(buffer.size() + i);
  buffer.Commit(count);
}

::testing::AssertionResult HoldsPattern(const TextBuffer& buffer, std::size_t size) {
  if (buffer.size() != size)
    return ::testing::AssertionFailure() << buffer.size() << " bytes instead of " << size;
  for (std::size_t i = 0; i < size; ++i) {
    if (buffer.data()[i] != ByteAt(i))
      return ::testing::AssertionFailure() << "byte " << i << " changed";
  }
  return ::testing::AssertionSuccess();
}

TEST(TextBufferTest, GrowingKeepsEveryByte) {
  struct Case {
    const char* name;
    std::size_t step;   // bytes appended at a time
    std::size_t total;  // up to this many
  };
  // Small pages only; across the switch to huge pages; huge pages only,
  // moved several times.
  const Case cases[] = {
      {"a byte at a time", 1, 70'000},
      {"pipe-sized reads", 65'536, 5 << 20},
      {"uneven reads across 2 MiB", 999'983, 9 << 20},
      {"one large read", 40 << 20, 40 << 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextBuffer buffer;
    int growths = 0;
    while (buffer.size() < c.total) {
      const std::size_t capacity = buffer.capacity();
      AppendPattern(buffer, c.step);
      growths += buffer.capacity() != capacity;
    }
    EXPECT_TRUE(HoldsPattern(buffer, buffer.size()));
    // However small the pieces, the buffer grows (and may move) a number of
    // times logarithmic in the text's size, not proportional to it, as a
    // buffer grown by each piece's size alone would.
    EXPECT_LE(growths, std::bit_width(c.total));

    // What the owner keeps: the text, and the memory it takes, rounded up
    // to whole pages.
    const std::size_t size = buffer.size();
    buffer.ShrinkToFit();
    EXPECT_LT(buffer.capacity() - size, std::size_t{4096 * 16});
    EXPECT_TRUE(HoldsPattern(buffer, size));
  }
}

TEST(TextBufferTest, ReserveThenResizeAsTheInPlaceJoinDoes) {
  TextBuffer buffer(std::string(3000, 'x'));
  buffer.Reserve(3000 + (3 << 20));
  ASSERT_GE(buffer.capacity(), std::size_t{3000 + (3 << 20)});
  EXPECT_EQ(buffer.view(), std::string(3000, 'x'));
  buffer.data()[3000] = 'y';
  buffer.Resize(3001);
  EXPECT_EQ(buffer.view(), std::string(3000, 'x') + "y");
}

TEST(TextBufferTest, MovedAndEmptyBuffers) {
  TextBuffer empty;
  EXPECT_EQ(empty.size(), 0u);
  empty.ShrinkToFit();
  EXPECT_EQ(empty.view(), "");

  TextBuffer first("abc");
  TextBuffer second(std::move(first));
  EXPECT_EQ(first.size(), 0u);
  EXPECT_EQ(second.view(), "abc");
  first = std::move(second);
  EXPECT_EQ(first.view(), "abc");
  first.Append("def");
  EXPECT_EQ(first.view(), "abcdef");
  // Shrunk to nothing, it gives its memory back and can grow again.
  first.Resize(0);
  first.ShrinkToFit();
  EXPECT_EQ(first.capacity(), 0u);
  first.Append("g");
  EXPECT_EQ(first.view(), "g");
}

}  // namespace
}  // namespace brenvolisca
