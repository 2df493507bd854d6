#include <memory>

#include "platform/clipboard.h"
#include "platform/clipboard_backend.h"
#include "platform/exceptions.h"

namespace brenvolisca {
namespace {

std::unique_ptr<ClipboardBackend> OpenDesktopClipboard() {
#if defined(BRENVOLISCA_WAYLAND)
  if (auto wayland = OpenWaylandClipboard()) return wayland;
#endif
  if (auto x11 = OpenX11Clipboard()) return x11;
  throw Exception(kCannotOpenClipboard);
}

}  // namespace

std::string TClipboard::AsText() { return OpenDesktopClipboard()->ReadText(); }

void TClipboard::SetAsText(std::string_view text) {
  OpenDesktopClipboard()->WriteText(text);
}

TClipboard& Clipboard() {
  static TClipboard clipboard;
  return clipboard;
}

}  // namespace brenvolisca
