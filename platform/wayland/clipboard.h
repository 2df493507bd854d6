// The Wayland clipboard backend's opener.
#ifndef BRENVOLISCA_PLATFORM_WAYLAND_CLIPBOARD_H_
#define BRENVOLISCA_PLATFORM_WAYLAND_CLIPBOARD_H_

#include <memory>

#include "platform/selection/clipboard_backend.h"

namespace brenvolisca::wayland {

// The Wayland clipboard through the data-control protocol; nullptr when no
// Wayland display can be reached or the compositor does not offer it (and
// always in a build without libwayland-client).
std::unique_ptr<selection::ClipboardBackend> OpenClipboard();

}  // namespace brenvolisca::wayland

#endif  // BRENVOLISCA_PLATFORM_WAYLAND_CLIPBOARD_H_
