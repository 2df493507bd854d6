// The one buffer that holds the clipboard's text for its whole life in a run:
// read into it, joined in place, served from it.
#ifndef BRENVOLISCA_PLATFORM_TEXT_BUFFER_H_
#define BRENVOLISCA_PLATFORM_TEXT_BUFFER_H_

#include <cstddef>
#include <string_view>

namespace brenvolisca {

// Bytes that grow at the end. On Linux the memory comes straight from the
// system, grows without being copied (its pages are moved), is backed by
// huge pages where the kernel offers them, and is never filled with zeros by
// us: a byte is only touched once it is written.
class TextBuffer {
 public:
  TextBuffer() noexcept = default;
  explicit TextBuffer(std::string_view text);  // a copy of `text`
  TextBuffer(TextBuffer&& other) noexcept;
  TextBuffer& operator=(TextBuffer&& other) noexcept;
  TextBuffer(const TextBuffer&) = delete;
  TextBuffer& operator=(const TextBuffer&) = delete;
  ~TextBuffer();

  char* data() noexcept { return data_; }
  const char* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  // The bytes that may be written at data() without growing.
  std::size_t capacity() const noexcept { return capacity_; }
  std::string_view view() const noexcept { return {data_, size_}; }

  // Makes capacity() at least `capacity`, keeping the content. Throws
  // std::bad_alloc when the memory cannot be had; the buffer is then as it
  // was.
  void Reserve(std::size_t capacity);

  // Room for at least `count` more bytes after size(), growing the capacity
  // geometrically; returns where they go. Commit says how many were written.
  // Throws std::bad_alloc as Reserve does.
  char* AppendSpace(std::size_t count);
  // Adds `count` bytes written after size() to the content; count must not
  // exceed capacity() - size().
  void Commit(std::size_t count) noexcept { size_ += count; }
  void Append(std::string_view bytes);

  // Sets the content's length to `size`, at most capacity(); bytes beyond
  // the old size must have been written.
  void Resize(std::size_t size) noexcept { size_ = size; }

  // Gives the memory beyond size() back to the system, as far as it can be
  // given back whole. Never fails: what cannot be given back is kept.
  void ShrinkToFit() noexcept;

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace brenvolisca

#endif  // BRENVOLISCA_PLATFORM_TEXT_BUFFER_H_
