// The Wayland clipboard backend: the seat's selection read and set through
// the data-control protocol, and served after the program has ended by the
// background owner that carries the connection on.
#include <unistd.h>

#include <memory>
#include <optional>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "failures/exceptions.h"
#include "platform/clipboard.h"
#include "platform/posix/background_owner.h"
#include "platform/selection/clipboard_backend.h"
#include "platform/wayland/connection.h"
#include "platform/wayland/owner.h"
#include "platform/wayland/reader.h"

namespace brenvolisca::wayland {
namespace {

using posix::Abandon;
using posix::After;
using posix::KeepUntilExit;
using posix::kOwnerReconnects;
using posix::OwnerStart;
using posix::StartBackgroundOwner;
using selection::ClipboardBackend;

// Our text as the selection: the source that offers it and the device that
// set it.
struct Ownership {
  Ownership(Connection& connection, std::string_view text)
      : device(connection), owner(connection, text) {}
  Device device;
  Owner owner;
};

// Sets `ownership` as the selection and closes its device; false when the
// compositor does not confirm it, or another selection replaced it first.
bool SetSelection(Connection& connection, Ownership& ownership) {
  DataControlSetSelection(ownership.device.proxy(), ownership.owner.proxy());
  // The device has done its work: left open, it would hear of every
  // selection that follows, which on a busy clipboard fills the connection
  // faster than a busy machine may let us read it, and the compositor ends
  // a connection that it cannot write to.
  ownership.device.Close();
  return connection.Roundtrip(After(kAnswerTimeout)) && !ownership.owner.cancelled();
}

// The background owner's work. A connection can fail with the compositor
// alive and well: memory that libwayland cannot get ends it, and the
// selection goes with it, while the text is still here. It then goes back
// on the clipboard through a connection of its own, unless another client
// has taken the clipboard meanwhile. Connections and owners that are done
// with are never destroyed, as their proxies' destructors would speak on a
// connection that is gone.
void ServeInBackground(Connection& first, Ownership& ownership, std::string_view text) {
  Connection* connection = &first;
  Ownership* serving = &ownership;
  for (int again = 0; serving->owner.Serve() && again < kOwnerReconnects; ++again) {
    // Closed, so that the compositor lets go of our source, the selection.
    ::close(connection->descriptor());
    std::unique_ptr<Connection> next = Connection::Open();
    if (!next) return;
    auto next_ownership = std::make_unique<Ownership>(*next, text);
    // The device announces the selection there is now: any is another's.
    if (!next->Roundtrip(After(kAnswerTimeout)) || next_ownership->device.selection() ||
        !SetSelection(*next, *next_ownership))
      return;
    connection = next.release();
    serving = next_ownership.release();
  }
}

class WaylandClipboard final : public ClipboardBackend {
 public:
  explicit WaylandClipboard(std::unique_ptr<Connection> connection)
      : connection_(std::move(connection)) {}

  TextBuffer ReadText() override { return ReadSelectionText(*connection_); }

  void WriteText(TextBuffer& text) override {
    // The connection goes to the background owner, or nowhere, whichever
    // way this ends: closing our descriptor is all this process does with
    // it from here on, while the owner may still be using it.
    const std::unique_ptr<Connection, Abandon<Connection>> given_away(connection_.release());
    Connection& connection = *given_away;
    // The owner keeps no more of the buffer than the text. The buffer stays
    // where it is, in the caller's hands, and the background owner serves
    // its own copy of it, which lives as long as that process: it never
    // returns into the caller's code.
    text.ShrinkToFit();
    auto owned = std::make_unique<Ownership>(connection, text.view());
    Ownership& ownership = *owned;
    // The background owner is started first and sets the selection itself,
    // through this connection and data source, which are its own from then on
    // (with the readers that come while the selection is being set):
    // whatever keeps it from starting leaves the clipboard as it was.
    const int kept[] = {connection.descriptor()};
    const OwnerStart start = StartBackgroundOwner(
        kept,
        [&] {
          if (!SetSelection(connection, ownership)) throw Exception(kCannotOpenClipboard);
        },
        [&] { ServeInBackground(connection, ownership, text.view()); });
    // Its proxies' destructors would speak on the shared connection.
    KeepUntilExit(std::move(owned));
    if (start == OwnerStart::kOutOfMemory) throw std::bad_alloc();
    if (start != OwnerStart::kOwns) throw Exception(kCannotOpenClipboard);
  }

 private:
  std::unique_ptr<Connection> connection_;
};

}  // namespace
}  // namespace brenvolisca::wayland

namespace brenvolisca {

std::unique_ptr<selection::ClipboardBackend> selection::OpenWaylandClipboard() {
  auto connection = wayland::Connection::Open();
  if (!connection) return nullptr;
  return std::make_unique<wayland::WaylandClipboard>(std::move(connection));
}

}  // namespace brenvolisca
