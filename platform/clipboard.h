// The desktop's clipboard, as text.
#ifndef BRENVOLISCA_PLATFORM_CLIPBOARD_H_
#define BRENVOLISCA_PLATFORM_CLIPBOARD_H_

#include "platform/text_buffer.h"

namespace brenvolisca {

// The message of the failure that every clipboard operation raises when the
// clipboard cannot be opened, read or written.
inline constexpr char kCannotOpenClipboard[] =
    "クリップボードを開くことができません";

// The clipboard services, behind an interface so that tests can stand in for
// the desktop's clipboard.
class TClipboard {
 public:
  virtual ~TClipboard() = default;

  // The clipboard's text, as bytes (UTF-8), up to its first NUL; empty when
  // the clipboard holds no text. The clipboard is opened for this call only
  // and is left as it was.
  // Throws Exception(kCannotOpenClipboard) when the clipboard cannot be opened,
  // or its owner does not deliver the text in time or sends more than any
  // clipboard holds (on Linux: see kMaxTextBytes and kMaxReadTime).
  virtual TextBuffer AsText() = 0;

  // Replaces everything the clipboard holds with `text` (also when `text` is
  // empty). On return the text is on the clipboard and stays there after the
  // process has ended; where the desktop needs its owner to serve it, the
  // buffer goes to the background owner that serves it.
  // Throws Exception(kCannotOpenClipboard) when the clipboard cannot be opened
  // or its ownership is not confirmed; the clipboard is then left as it was.
  virtual void SetAsText(TextBuffer text) = 0;
};

// The desktop's clipboard.
TClipboard& Clipboard();

}  // namespace brenvolisca

#endif  // BRENVOLISCA_PLATFORM_CLIPBOARD_H_
