// A build without libwayland-client: no Wayland display is ever used, and
// the X11 clipboard (Xwayland's, on a Wayland desktop) is the only one.
#include "platform/clipboard_backend.h"

namespace brenvolisca {

std::unique_ptr<ClipboardBackend> OpenWaylandClipboard() { return nullptr; }

}  // namespace brenvolisca
