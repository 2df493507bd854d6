#include <memory>

#include "platform/background_owner.h"
#include "platform/clipboard.h"
#include "platform/clipboard_backend.h"
#include "platform/exceptions.h"

namespace brenvolisca {
namespace {

std::unique_ptr<ClipboardBackend> OpenDesktopClipboard() {
  ReserveStandardDescriptors();
#if defined(BRENVOLISCA_WAYLAND)
  if (auto wayland = OpenWaylandClipboard()) return wayland;
#endif
  if (auto x11 = OpenX11Clipboard()) return x11;
  throw Exception(kCannotOpenClipboard);
}

// The display connection, with its hidden window, is the platform's, as the
// hidden application window is where the clipboard comes from: made when the
// clipboard is first opened and kept for the process, so that the text is
// written through the connection that read it, and served from it after.
ClipboardBackend& DesktopClipboard() {
  static std::unique_ptr<ClipboardBackend> backend;
  if (!backend) backend = OpenDesktopClipboard();
  return *backend;
}

}  // namespace

std::string TClipboard::AsText() { return DesktopClipboard().ReadText(); }

void TClipboard::SetAsText(std::string_view text) { DesktopClipboard().WriteText(text); }

TClipboard& Clipboard() {
  static TClipboard clipboard;
  return clipboard;
}

}  // namespace brenvolisca
