#include "platform/clipboard.h"
#include "platform/exceptions.h"

namespace brenvolisca {

std::string TClipboard::AsText() { throw Exception(kCannotOpenClipboard); }

void TClipboard::SetAsText(std::string_view) {
  throw Exception(kCannotOpenClipboard);
}

TClipboard& Clipboard() {
  static TClipboard clipboard;
  return clipboard;
}

}  // namespace brenvolisca
