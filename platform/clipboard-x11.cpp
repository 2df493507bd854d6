/*
 * Opens no connection: the opener returns nullptr, meaning no X display.
 */
#include "platform/clipboard_backend.h"

namespace brenvolisca {

std::unique_ptr<ClipboardBackend> OpenX11Clipboard() { return nullptr; }

}  // namespace brenvolisca
