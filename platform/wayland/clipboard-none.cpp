// A build without libwayland-client: no Wayland display is ever used, and
// the X11 clipboard (Xwayland's, on a Wayland desktop) is the only one.
#include "platform/selection/clipboard_backend.h"

namespace brenvolisca {

std::unique_ptr<selection::ClipboardBackend> selection::OpenWaylandClipboard() { return nullptr; }

}  // namespace brenvolisca
