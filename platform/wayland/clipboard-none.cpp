// A build without libwayland-client: no Wayland display is ever used, and
// the X11 clipboard (Xwayland's, on a Wayland desktop) is the only one.
#include "platform/wayland/clipboard.h"

namespace brenvolisca::wayland {

std::unique_ptr<selection::ClipboardBackend> OpenClipboard() { return nullptr; }

}  // namespace brenvolisca::wayland
