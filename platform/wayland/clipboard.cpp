// The Wayland clipboard backend: the seat's selection read and set through
// the data-control protocol, and served after the program has ended by the
// background owner that carries the connection on.
#include <unistd.h>

#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "failures/exceptions.h"
#include "platform/clipboard.h"
#include "platform/clipboard_backend.h"
#include "platform/posix/background_owner.h"
#include "platform/wayland/connection.h"
#include "platform/wayland/owner.h"
#include "platform/wayland/reader.h"

namespace brenvolisca::wayland {
namespace {

// Our text as the selection: the source that offers it and the device that
// set it.
struct Ownership {
  Ownership(Connection& connection, TextBuffer text)
      : text(std::move(text)), device(connection), owner(connection, this->text.view()) {}
  TextBuffer text;
  Device device;
  Owner owner;
};

class WaylandClipboard final : public ClipboardBackend {
 public:
  explicit WaylandClipboard(std::unique_ptr<Connection> connection)
      : connection_(std::move(connection)) {}

  TextBuffer ReadText() override { return ReadSelectionText(*connection_); }

  void WriteText(TextBuffer text) override {
    // The owner keeps no more of the buffer than the text.
    text.ShrinkToFit();
    auto owned = std::make_unique<Ownership>(*connection_, std::move(text));
    Connection& connection = *connection_;
    Ownership& ownership = *owned;
    // The background owner is started first and sets the selection itself,
    // through this connection and data source, which are its own from then on
    // (with the readers that come while the selection is being set):
    // whatever keeps it from starting leaves the clipboard as it was.
    const int kept[] = {connection.descriptor()};
    const OwnerStart start = StartBackgroundOwner(
        kept,
        [&] {
          DataControlSetSelection(ownership.device.proxy(), ownership.owner.proxy());
          if (!connection.Roundtrip(After(kAnswerTimeout)) || ownership.owner.cancelled() ||
              ownership.device.finished())
            throw Exception(kCannotOpenClipboard);
        },
        [&] { ownership.owner.Serve(ownership.device); });
    if (start == OwnerStart::kOutOfMemory) throw std::bad_alloc();
    if (start != OwnerStart::kOwns) throw Exception(kCannotOpenClipboard);
    ::close(connection.descriptor());
    KeepUntilExit(std::move(owned));
    KeepUntilExit(std::move(connection_));
  }

 private:
  std::unique_ptr<Connection> connection_;
};

}  // namespace
}  // namespace brenvolisca::wayland

namespace brenvolisca {

std::unique_ptr<ClipboardBackend> OpenWaylandClipboard() {
  auto connection = wayland::Connection::Open();
  if (!connection) return nullptr;
  return std::make_unique<wayland::WaylandClipboard>(std::move(connection));
}

}  // namespace brenvolisca
