/*
 * Appending secures room first, then copies the bytes and commits the new size, so a failed
 * allocation leaves the content as it was.
 */
#include "platform/text_buffer.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

namespace brenvolisca {

TextBuffer::TextBuffer(std::string_view text) { Append(text); }

TextBuffer::TextBuffer(TextBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

TextBuffer& TextBuffer::operator=(TextBuffer&& other) noexcept {
  // Carries the previous memory to its destructor on return; moving a buffer onto itself leaves it
  // empty.
  TextBuffer old(std::move(*this));
  data_ = std::exchange(other.data_, nullptr);
  size_ = std::exchange(other.size_, 0);
  capacity_ = std::exchange(other.capacity_, 0);
  return *this;
}

char* TextBuffer::AppendSpace(std::size_t count) {
  if (capacity_ - size_ < count) {
    if (count > SIZE_MAX - size_) throw std::bad_alloc();
    // At capacity 100 and size 90, 20 more bytes reserve 200, while 150 more reserve exactly 240.
    std::size_t wanted = size_ + count;
    // Doubling keeps the number of moves logarithmic in the text's size.
    if (capacity_ <= SIZE_MAX / 2 && wanted < capacity_ * 2) wanted = capacity_ * 2;
    Reserve(wanted);
  }
  return data_ + size_;
}

void TextBuffer::Append(std::string_view bytes) {
  // An empty view may hold a null pointer, which memcpy must not get.
  if (bytes.empty()) return;
  std::memcpy(AppendSpace(bytes.size()), bytes.data(), bytes.size());
  Commit(bytes.size());
}

}  // namespace brenvolisca
