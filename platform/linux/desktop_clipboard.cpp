// TClipboard on the Linux desktop: the first clipboard protocol whose display
// can be reached, Wayland's before X11's.
#include <memory>
#include <utility>

#include "failures/exceptions.h"
#include "platform/clipboard.h"
#include "platform/clipboard_backend.h"
#include "platform/posix/background_owner.h"

namespace brenvolisca {
namespace {

std::unique_ptr<ClipboardBackend> OpenDesktopClipboard() {
  ReserveStandardDescriptors();
  if (auto wayland = OpenWaylandClipboard()) return wayland;
  if (auto x11 = OpenX11Clipboard()) return x11;
  throw Exception(kCannotOpenClipboard);
}

// One connection to the display serves the whole run: it is opened when the
// clipboard is first read and kept until the process ends, so that the text
// is written through the same connection (and hidden window) that read it,
// and the background owner can carry that connection on.
ClipboardBackend& DesktopClipboard() {
  static std::unique_ptr<ClipboardBackend> backend;
  if (!backend) backend = OpenDesktopClipboard();
  return *backend;
}

class LinuxClipboard final : public TClipboard {
 public:
  TextBuffer AsText() override { return DesktopClipboard().ReadText(); }
  void SetAsText(TextBuffer text) override { DesktopClipboard().WriteText(std::move(text)); }
};

}  // namespace

TClipboard& Clipboard() {
  static LinuxClipboard clipboard;
  return clipboard;
}

}  // namespace brenvolisca
