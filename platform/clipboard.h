// The desktop's clipboard, as text.
#ifndef BRENVOLISCA_PLATFORM_CLIPBOARD_H_
#define BRENVOLISCA_PLATFORM_CLIPBOARD_H_

#include <optional>

#include "platform/latin1.h"
#include "platform/text_buffer.h"

namespace brenvolisca {

// The message of the failure that every clipboard operation raises when the
// clipboard cannot be opened, read or written.
inline constexpr char kCannotOpenClipboard[] =
    "クリップボードを開くことができません";

// Told of the clipboard's text while a read takes it in, so that work on it
// can go on while the rest is still on its way.
class TextArrival {
 public:
  // `text` has grown at its end by bytes that go out as they came (UTF-8;
  // text that is converted once in, such as Latin-1, is never shown). The
  // callee may rewrite the bytes before text.size() that it has been shown,
  // keeping what it needs as offsets, since the buffer moves as it grows;
  // it changes neither the size nor the capacity. Must not throw.
  virtual void Arrived(TextBuffer& text) noexcept = 0;

 protected:
  ~TextArrival() = default;
};

// The clipboard services, behind an interface so that tests can stand in for
// the desktop's clipboard.
class TClipboard {
 public:
  virtual ~TClipboard() = default;

  // The clipboard's text, as bytes (UTF-8), up to its first NUL; empty when
  // the clipboard holds no text. The clipboard is opened for this call only
  // and is left as it was. Where the platform reads the text in pieces,
  // each piece taken as UTF-8 is shown to `arrival`, when not null, as it
  // comes.
  // Throws Exception(kCannotOpenClipboard) when the clipboard cannot be opened,
  // or its owner does not deliver the text in time or sends more than any
  // clipboard holds (on Linux: see kMaxTextBytes and kMaxReadTime).
  virtual TextBuffer AsText(TextArrival* arrival) = 0;

  // Replaces everything the clipboard holds with `text` (also when `text` is
  // empty). On return the text is on the clipboard and stays there after the
  // process has ended; where the desktop needs its owner to serve it, the
  // buffer goes to the background owner that serves it. `latin1`, when
  // given, is what FitsLatin1 says of `text`, which then need not be scanned
  // for it again.
  // Throws Exception(kCannotOpenClipboard) when the clipboard cannot be opened
  // or its ownership is not confirmed; the clipboard is then left as it was.
  virtual void SetAsText(TextBuffer text, std::optional<Latin1Fit> latin1) = 0;
};

// The desktop's clipboard.
TClipboard& Clipboard();

}  // namespace brenvolisca

#endif  // BRENVOLISCA_PLATFORM_CLIPBOARD_H_
