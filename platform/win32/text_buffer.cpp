// TextBuffer on Windows: memory from the C runtime's heap. The text is
// converted from UTF-16 into it in one go, so it grows at most once.
#include "platform/text_buffer.h"

#include <cstdlib>
#include <new>

namespace brenvolisca {

TextBuffer::~TextBuffer() { std::free(data_); }

void TextBuffer::Reserve(std::size_t capacity) {
  if (capacity <= capacity_) return;
  void* memory = std::realloc(data_, capacity);
  if (!memory) throw std::bad_alloc();
  data_ = static_cast<char*>(memory);
  capacity_ = capacity;
}

void TextBuffer::ShrinkToFit() noexcept {}

}  // namespace brenvolisca
