/*
 * Commit and Append both pass through Count, which adds to the running total and decides how many
 * bytes text_ keeps.
 */
#include "platform/incoming_text.h"

#include <cstring>

#include "failures/exceptions.h"
#include "platform/clipboard.h"
#include "platform/clipboard_backend.h"

namespace brenvolisca {

std::size_t IncomingText::Count(const char* bytes, std::size_t count) {
  received_ += count;
  if (received_ > kMaxTextBytes) throw Exception(kCannotOpenClipboard);
  if (ended_) return 0;
  if (up_to_nul_) {
    if (const void* nul = std::memchr(bytes, '\0', count)) {
      ended_ = true;
      // The NUL itself is left out: of "ab\0cd", 2 bytes are kept.
      return static_cast<std::size_t>(static_cast<const char*>(nul) - bytes);
    }
  }
  return count;
}

void IncomingText::Commit(std::size_t count) {
  // Count runs first, so text_ keeps its size when the limit throws.
  text_.Commit(Count(text_.data() + text_.size(), count));
}

void IncomingText::Append(std::string_view bytes) {
  text_.Append(bytes.substr(0, Count(bytes.data(), bytes.size())));
}

}  // namespace brenvolisca
