// The X11 clipboard backend's opener.
#ifndef BRENVOLISCA_PLATFORM_X11_CLIPBOARD_H_
#define BRENVOLISCA_PLATFORM_X11_CLIPBOARD_H_

#include <memory>

#include "platform/selection/clipboard_backend.h"

namespace brenvolisca::x11 {

// The X11 CLIPBOARD selection, through a connection to the display that
// DISPLAY names; nullptr when no X display can be reached.
std::unique_ptr<selection::ClipboardBackend> OpenClipboard();

}  // namespace brenvolisca::x11

#endif  // BRENVOLISCA_PLATFORM_X11_CLIPBOARD_H_
