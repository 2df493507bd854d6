// TClipboard on the Linux desktop: the first clipboard protocol whose display
// can be reached, Wayland's before X11's, and a second owner where the first
// one failed.
#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include "failures/exceptions.h"
#include "platform/clipboard.h"
#include "platform/posix/background_owner.h"
#include "platform/selection/clipboard_backend.h"

namespace brenvolisca::desktop {
namespace {

using posix::ReserveStandardDescriptors;
using selection::ClipboardBackend;
using selection::ClipboardOpener;

constexpr ClipboardOpener kOpeners[] = {selection::OpenWaylandClipboard,
                                         selection::OpenX11Clipboard};

// One connection to the display serves the read and the first write: it is
// opened when the clipboard is first read, so that the text is written
// through the same connection (and hidden window) that read it, and the
// background owner can carry that connection on.
class LinuxClipboard final : public TClipboard {
 public:
  TextBuffer AsText() override { return Backend().ReadText(); }

  void SetAsText(TextBuffer text) override {
    std::exception_ptr failure;
    try {
      Backend().WriteText(text);
      return;
    } catch (...) {
      failure = std::current_exception();
    }
    // An owner of ours that took the clipboard and then failed, or was
    // killed, before it could say so has cost the clipboard its former
    // text, which its owner let go of when ours took over. The joined text
    // is still here: it goes on the clipboard once more, through a
    // connection of its own. Only when that fails too does the run report,
    // with the first failure, the one that started it.
    try {
      // (No opener: the first write never reached a display.)
      if (std::unique_ptr<ClipboardBackend> again = open_ ? open_() : nullptr) {
        again->WriteText(text);
        return;
      }
    } catch (...) {
    }
    std::rethrow_exception(failure);
  }

 private:
  ClipboardBackend& Backend() {
    if (!backend_) {
      ReserveStandardDescriptors();
      for (const ClipboardOpener open : kOpeners) {
        if ((backend_ = open())) {
          open_ = open;
          break;
        }
      }
      if (!backend_) throw Exception(kCannotOpenClipboard);
    }
    return *backend_;
  }

  std::unique_ptr<ClipboardBackend> backend_;
  ClipboardOpener open_ = nullptr;
};

}  // namespace
}  // namespace brenvolisca::desktop

brenvolisca::TClipboard& brenvolisca::Clipboard() {
  static desktop::LinuxClipboard clipboard;
  return clipboard;
}
