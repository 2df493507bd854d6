// One desktop clipboard protocol, through one connection to its display that
// serves the run's read and its write. The Linux clipboard picks the first
// protocol whose display can be reached.
#ifndef BRENVOLISCA_PLATFORM_POSIX_CLIPBOARD_BACKEND_H_
#define BRENVOLISCA_PLATFORM_POSIX_CLIPBOARD_BACKEND_H_

#include <memory>
#include <string>
#include <string_view>

namespace brenvolisca {

// An open connection; destroying it releases every resource it holds, on
// every path, but for what WriteText handed to a background owner.
class ClipboardBackend {
 public:
  virtual ~ClipboardBackend() = default;
  // As TClipboard::AsText.
  virtual std::string ReadText() = 0;
  // As TClipboard::SetAsText. The connection may have gone to a background
  // owner by the time this returns: nothing is read or written after it.
  virtual void WriteText(std::string_view text) = 0;
};

// The X11 CLIPBOARD selection; nullptr when no X display can be reached.
std::unique_ptr<ClipboardBackend> OpenX11Clipboard();

// The Wayland clipboard through the data-control protocol; nullptr when no
// Wayland display can be reached or the compositor does not offer it.
std::unique_ptr<ClipboardBackend> OpenWaylandClipboard();

}  // namespace brenvolisca

#endif  // BRENVOLISCA_PLATFORM_POSIX_CLIPBOARD_BACKEND_H_
