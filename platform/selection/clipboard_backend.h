// The seam between the Linux desktop and its clipboard backends: one desktop
// clipboard protocol, through one connection to its display that serves the
// run's read and its write. The Linux clipboard (platform/desktop/) picks the
// first protocol whose display can be reached; each backend implements its
// opener below.
#ifndef BRENVOLISCA_PLATFORM_SELECTION_CLIPBOARD_BACKEND_H_
#define BRENVOLISCA_PLATFORM_SELECTION_CLIPBOARD_BACKEND_H_

#include <chrono>
#include <cstddef>
#include <memory>

#include "platform/clipboard.h"
#include "platform/text_buffer.h"

namespace brenvolisca::selection {

// The most of a text that a read takes in, and how long it may take from the
// owner's first answer on. No real clipboard comes near either (bench/README.md
// has what the largest texts take); an owner that goes past one makes the
// read fail as a clipboard that cannot be opened, before anything of ours is
// on the clipboard.
inline constexpr std::size_t kMaxTextBytes = std::size_t{1} << 30;
inline constexpr std::chrono::seconds kMaxReadTime{8};

// An open connection; destroying it releases every resource it holds, on
// every path, but for what WriteText handed to a background owner.
class ClipboardBackend {
 public:
  virtual ~ClipboardBackend() = default;
  // As TClipboard::AsText.
  virtual TextBuffer ReadText() = 0;
  // As TClipboard::SetAsText, with `text` shrunk to fit and left with the
  // caller: the background owner serves its own copy of it. Throws as
  // SetAsText does, having ended any background owner it started that did
  // not confirm; that one may have taken the clipboard before it failed,
  // so the clipboard may then have lost what it held. Whichever way it
  // ends, the connection is done with: it may have gone to a background
  // owner, and only its descriptor is closed here, never shut down, which
  // would cut that owner off too.
  virtual void WriteText(TextBuffer& text) = 0;
};

// Opens a connection to one kind of display; nullptr when none can be
// reached.
using ClipboardOpener = std::unique_ptr<ClipboardBackend> (*)();

// The X11 CLIPBOARD selection; nullptr when no X display can be reached.
std::unique_ptr<ClipboardBackend> OpenX11Clipboard();

// The Wayland clipboard through the data-control protocol; nullptr when no
// Wayland display can be reached or the compositor does not offer it.
std::unique_ptr<ClipboardBackend> OpenWaylandClipboard();

}  // namespace brenvolisca::selection

#endif  // BRENVOLISCA_PLATFORM_SELECTION_CLIPBOARD_BACKEND_H_
