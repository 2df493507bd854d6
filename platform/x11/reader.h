// Reading the X11 CLIPBOARD selection's text from its owner, as ICCCM asks of
// a requestor: UTF8_STRING at once, which most owners have, and only where
// it is refused the owner's TARGETS and the best other text target it lists,
// with the INCR protocol for texts larger than one property.
#ifndef BRENVOLISCA_PLATFORM_X11_READER_H_
#define BRENVOLISCA_PLATFORM_X11_READER_H_

#include "platform/clipboard.h"
#include "platform/text_buffer.h"
#include "platform/x11/connection.h"

namespace brenvolisca::x11 {

// The clipboard's text as UTF-8 (STRING, which is Latin-1, converted), up to
// its first NUL; empty when nobody owns the clipboard or its owner offers no
// text. Leaves the selection as it was.
// Throws Exception(kCannotOpenClipboard) when the server or the owner does
// not answer in time, the owner sends more than kMaxTextBytes or takes
// longer than kMaxReadTime from its first answer, or the connection breaks.
TextBuffer ReadSelectionText(Connection& x);

}  // namespace brenvolisca::x11

#endif  // BRENVOLISCA_PLATFORM_X11_READER_H_
