// The one sink for what a clipboard's owner sends, for both Linux backends:
// the text is kept up to its first NUL, and the rest is still taken, so that
// the owner sees its transfer end normally, but only counted; an owner that
// sends more than kMaxTextBytes in all, after a NUL or not, fails the read.
#ifndef BRENVOLISCA_PLATFORM_SELECTION_INCOMING_TEXT_H_
#define BRENVOLISCA_PLATFORM_SELECTION_INCOMING_TEXT_H_

#include <cstddef>
#include <string_view>

#include "platform/text_buffer.h"

namespace brenvolisca::selection {

class IncomingText {
 public:
  // What is kept: the text up to its first NUL, or every byte (for a list of
  // targets, whose atoms hold zero bytes).
  enum class Keep { kUpToNul, kEveryByte };
  explicit IncomingText(Keep keep) : up_to_nul_(keep == Keep::kUpToNul) {}

  // Room for at least `count` more bytes, to be written and then committed;
  // bytes past a NUL are written there too, over and over.
  // Throws std::bad_alloc when memory runs out.
  char* Space(std::size_t count) { return text_.AppendSpace(count); }

  // Takes the `count` bytes written at Space().
  // Throws Exception(kCannotOpenClipboard) once more than kMaxTextBytes have
  // come in all.
  void Commit(std::size_t count);

  // Takes a copy of `bytes`, as Space() and Commit() do.
  // Throws as they do.
  void Append(std::string_view bytes);

  // What has been kept so far.
  TextBuffer& text() noexcept { return text_; }

 private:
  // Counts `count` bytes at `bytes` in; how many of them are kept.
  std::size_t Count(const char* bytes, std::size_t count);

  const bool up_to_nul_;
  bool ended_ = false;  // the NUL has come
  std::size_t received_ = 0;
  TextBuffer text_;
};

}  // namespace brenvolisca::selection

#endif  // BRENVOLISCA_PLATFORM_SELECTION_INCOMING_TEXT_H_
