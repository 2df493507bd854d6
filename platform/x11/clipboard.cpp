// The X11 clipboard backend: the CLIPBOARD selection read through the
// connection's hidden window, then owned by it and, once the program has
// ended, by the background owner that carries the connection on.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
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
#include "platform/x11/connection.h"
#include "platform/x11/owner.h"
#include "platform/x11/reader.h"

namespace brenvolisca::x11 {
namespace {

using posix::Abandon;
using posix::After;
using posix::Deadline;
using posix::kOwnerReconnects;
using posix::OwnerStart;
using posix::StartBackgroundOwner;
using selection::ClipboardBackend;
using std::chrono::seconds;
// A clipboard manager saving our text gets this long between two of its
// requests, and this long in all, before we keep the text ourselves.
constexpr auto kHandoffIdleTimeout = seconds(5);
constexpr auto kHandoffTimeLimit = seconds(30);
// Asking the clipboard manager to keep a copy of the text that `owner`
// holds: a handler of the owner's serving loop, which meanwhile serves the
// manager and every other requestor. A manager that has confirmed holds a
// copy and takes the selection over once our window is gone; one that
// refuses or never answers leaves the text to us, as if there were none.
// A confirmation counts only once the whole text has been fetched: a
// manager may confirm at once (some window managers' do), and a client may
// forge the confirmation, and either would otherwise end the only owner of
// the text. A genuine confirmation may still follow a premature one.
class Handoff final : public Owner::Handler {
 public:
  Handoff(Connection& x, Owner& owner)
      : x_(x), owner_(owner), delivered_before_(owner.texts_delivered()) {
    const Atoms& atoms = x.atoms();
    // The targets worth saving; the manager asks for them itself.
    const std::vector<xcb_atom_t> saved = owner.TextTargets();
    xcb_change_property(x.get(), XCB_PROP_MODE_REPLACE, x.window(), atoms.transfer_property,
                        XCB_ATOM_ATOM, 32, static_cast<std::uint32_t>(saved.size()), saved.data());
    xcb_convert_selection(x.get(), x.window(), atoms.clipboard_manager, atoms.save_targets,
                          atoms.transfer_property, owner.time());
  }

  Deadline deadline() const override { return std::min(limit_, idle_); }

  Seen See(const xcb_generic_event_t& event) override {
    if ((event.response_type & 0x7f) == XCB_SELECTION_NOTIFY) {
      const Atoms& atoms = x_.atoms();
      const auto* notify = reinterpret_cast<const xcb_selection_notify_event_t*>(&event);
      if (notify->requestor != x_.window() || notify->selection != atoms.clipboard_manager ||
          notify->target != atoms.save_targets)
        return Seen::kIgnored;
      if (notify->property == XCB_NONE) return Seen::kDone;
      return owner_.texts_delivered() > delivered_before_ ? Seen::kHandedOver : Seen::kIgnored;
    }
    idle_ = After(kHandoffIdleTimeout);
    return Seen::kForTheOwner;
  }

 private:
  Connection& x_;
  const Owner& owner_;
  const unsigned int delivered_before_;
  const Deadline limit_ = After(kHandoffTimeLimit);
  Deadline idle_ = After(kHandoffIdleTimeout);
};

// Serves through `x`, handing the text to the clipboard manager where one
// runs; true when the connection broke with the selection still ours. A
// handoff that cannot be started (no memory for it) leaves the text with
// us, as if no manager ran.
bool ServeThrough(Connection& x, Owner& owner, bool manager_runs) {
  std::optional<Handoff> handoff;
  if (manager_runs) {
    try {
      handoff.emplace(x, owner);
    } catch (...) {
    }
  }
  return owner.Serve(handoff ? &*handoff : nullptr);
}

// The background owner's work, the handoff to a clipboard manager included.
// A connection can fail with the server alive and well: memory that the X
// library cannot get ends it, and the selection goes with it, while the
// text is still here. It then goes back on the clipboard through a
// connection of its own, unless another client has taken the clipboard
// meanwhile. Connections and owners that are done with are never
// destroyed: the X library would shut down a socket that is not its own
// any more.
void ServeInBackground(Connection& x, Owner& owner, bool manager_runs, std::string_view text) {
  Connection* connection = &x;
  Owner* serving = &owner;
  for (int again = 0;
       ServeThrough(*connection, *serving, manager_runs) && again < kOwnerReconnects; ++again) {
    // Closed, so that the server lets go of our window and its selection.
    const xcb_window_t lost = connection->window();
    ::close(connection->descriptor());
    std::unique_ptr<Connection> next = Connection::Open(After(kAnswerTimeout));
    if (!next) return;
    auto next_owner = std::make_unique<Owner>(*next, text);
    const auto holder = next->Await<xcb_get_selection_owner_reply_t>(
        xcb_get_selection_owner(next->get(), next->atoms().clipboard).sequence,
        After(kAnswerTimeout));
    if (holder && holder->owner != XCB_NONE && holder->owner != lost) return;
    next_owner->TakeOwnership();
    connection = next.release();
    serving = next_owner.release();
  }
}

// Asks who holds CLIPBOARD_MANAGER; the request's sequence number.
unsigned int QueryManager(Connection& x) {
  return xcb_get_selection_owner(x.get(), x.atoms().clipboard_manager).sequence;
}

class X11Clipboard final : public ClipboardBackend {
 public:
  explicit X11Clipboard(std::unique_ptr<Connection> x) : x_(std::move(x)) {}

  TextBuffer ReadText() override {
    // Whether a clipboard manager runs, which the write needs to know, is
    // asked now, so that the answer travels with the read's.
    manager_query_ = QueryManager(*x_);
    return ReadSelectionText(*x_);
  }

  void WriteText(TextBuffer& text) override {
    // The connection goes to the background owner, or nowhere, whichever
    // way this ends: closing our descriptor is all this process does with
    // it from here on, while the owner may still be using it.
    const std::unique_ptr<Connection, Abandon<Connection>> given_away(x_.release());
    Connection& x = *given_away;
    // The background owner keeps no more of the buffer than the text.
    text.ShrinkToFit();
    Owner owner(x, text.view());
    bool manager_runs = false;
    // The background owner is started first and takes the clipboard itself,
    // through this connection, window and buffer, which are its own from
    // then on: whatever keeps it from starting leaves the clipboard as it
    // was. The handoff to a clipboard manager is its work too, as a manager
    // may take its time or never answer at all.
    // What the taking waits for is asked first, so that the server answers
    // while the background owner starts.
    if (!manager_query_) manager_query_ = QueryManager(x);
    const bool time_known = x.TakeQueuedTime();
    if (!time_known) x.RequestTime();
    x.PrefetchMaxPropertyBytes();
    x.Flush();
    const int kept[] = {x.descriptor()};
    const OwnerStart start = StartBackgroundOwner(
        kept, [&] { manager_runs = TakeClipboard(x, owner, time_known); },
        [&] { ServeInBackground(x, owner, manager_runs, text.view()); });
    if (start == OwnerStart::kOutOfMemory) throw std::bad_alloc();
    if (start != OwnerStart::kOwns) throw Exception(kCannotOpenClipboard);
  }

 private:
  // Takes CLIPBOARD for `owner`; true when a clipboard manager runs. The
  // time the server reported with the read's last answer is as good as now,
  // unless the clipboard changed hands meanwhile, which TakeOwnership finds
  // out; without one (`time_known`), the server has been asked.
  bool TakeClipboard(Connection& x, Owner& owner, bool time_known) {
    const auto manager =
        x.Await<xcb_get_selection_owner_reply_t>(manager_query_, After(kAnswerTimeout));
    if (!time_known && !x.AwaitTime(After(kAnswerTimeout))) throw Exception(kCannotOpenClipboard);
    owner.TakeOwnership();
    return manager && manager->owner != XCB_NONE;
  }

  std::unique_ptr<Connection> x_;
  unsigned int manager_query_ = 0;
};

}  // namespace
}  // namespace brenvolisca::x11

namespace brenvolisca {

std::unique_ptr<selection::ClipboardBackend> selection::OpenX11Clipboard() {
  // A server that goes away mid-write must be a failure we report, not a
  // signal that ends the process without a word.
  ::signal(SIGPIPE, SIG_IGN);
  auto x = x11::Connection::Open(posix::After(kAnswerTimeout));
  if (!x) return nullptr;
  return std::make_unique<x11::X11Clipboard>(std::move(x));
}

}  // namespace brenvolisca
