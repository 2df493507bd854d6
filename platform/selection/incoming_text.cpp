/*
 * Passes written and copied bytes alike through one count, which checks the total limit before it
 * looks for a NUL, and adds only the kept prefix to the buffer.
 */
#include "platform/selection/incoming_text.h"

#include <cstring>

#include "failures/exceptions.h"
#include "platform/clipboard.h"
#include "platform/selection/clipboard_backend.h"

namespace brenvolisca::selection {

std::size_t IncomingText::Count(const char* bytes, std::size_t count) {
  received_ += count;
  if (received_ > kMaxTextBytes) throw Exception(kCannotOpenClipboard);
  if (ended_) return 0;
  if (up_to_nul_) {
    if (const void* nul = std::memchr(bytes, '\0', count)) {
      ended_ = true;
      // For "ab\0cd" this keeps 2 bytes though 5 were counted; later calls keep 0.
      return static_cast<std::size_t>(static_cast<const char*>(nul) - bytes);
    }
  }
  return count;
}

void IncomingText::Commit(std::size_t count) {
  // Must run before the buffer's own Commit, which moves size() past these bytes.
  const std::size_t kept = Count(text_.data() + text_.size(), count);
  text_.Commit(kept);
}

void IncomingText::Append(std::string_view bytes) {
  const std::size_t kept = Count(bytes.data(), bytes.size());
  text_.Append(bytes.substr(0, kept));
}

}  // namespace brenvolisca::selection
