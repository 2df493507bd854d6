// The X11 clipboard backend: the CLIPBOARD selection read through the
// connection's hidden window, then owned by it and, once the program has
// ended, by the background owner that carries the connection on.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "failures/exceptions.h"
#include "platform/clipboard.h"
#include "platform/clipboard_backend.h"
#include "platform/posix/background_owner.h"
#include "platform/x11/connection.h"
#include "platform/x11/owner.h"
#include "platform/x11/reader.h"

namespace brenvolisca::x11 {
namespace {

using std::chrono::seconds;
// A clipboard manager saving our text gets this long between two of its
// requests, and this long in all, before we keep the text ourselves.
constexpr auto kHandoffIdleTimeout = seconds(5);
constexpr auto kHandoffTimeLimit = seconds(30);
// Asks the clipboard manager to keep a copy of the text that `owner` holds
// and serves it, and every other requestor, meanwhile. True once it has
// confirmed; false when it refused or did not finish in time, or the
// selection has moved on.
bool HandOverToClipboardManager(Connection& x, Owner& owner) {
  const Atoms& atoms = x.atoms();
  // The targets worth saving; the manager asks for them itself.
  const std::vector<xcb_atom_t> saved = owner.TextTargets();
  xcb_change_property(x.get(), XCB_PROP_MODE_REPLACE, x.window(), atoms.transfer_property,
                      XCB_ATOM_ATOM, 32, static_cast<std::uint32_t>(saved.size()), saved.data());
  xcb_convert_selection(x.get(), x.window(), atoms.clipboard_manager, atoms.save_targets,
                        atoms.transfer_property, owner.time());

  const Deadline limit = After(kHandoffTimeLimit);
  Deadline idle = After(kHandoffIdleTimeout);
  while (owner.serving()) {
    const Deadline give_up = std::min(limit, idle);
    Event event = x.NextEvent(std::min(give_up, owner.NextDeadline()));
    if (!event) {
      if (x.broken()) throw Exception(kCannotOpenClipboard);
      if (Clock::now() >= give_up) return false;
      owner.ExpireTransfers();
      continue;
    }
    if ((event->response_type & 0x7f) == XCB_SELECTION_NOTIFY) {
      const auto* notify = reinterpret_cast<const xcb_selection_notify_event_t*>(event.get());
      if (notify->requestor == x.window() && notify->selection == atoms.clipboard_manager &&
          notify->target == atoms.save_targets)
        return notify->property != XCB_NONE;
      continue;
    }
    owner.Handle(*event);
    owner.ExpireTransfers();
    idle = After(kHandoffIdleTimeout);
  }
  return false;
}

// The background owner's work. A clipboard manager that has confirmed holds
// a copy and takes the selection over once our window is gone; one that
// refuses or never answers leaves the text to us, as if there were none.
void ServeInBackground(Connection& x, Owner& owner, bool manager_runs) {
  if (manager_runs && HandOverToClipboardManager(x, owner))
    owner.FinishTransfers();
  else
    owner.Serve();
}

class X11Clipboard final : public ClipboardBackend {
 public:
  explicit X11Clipboard(std::unique_ptr<Connection> x) : x_(std::move(x)) {}

  TextBuffer ReadText() override {
    // Whether a clipboard manager runs, which the write needs to know, is
    // asked now, so that the answer travels with the read's.
    manager_query_ =
        xcb_get_selection_owner(x_->get(), x_->atoms().clipboard_manager).sequence;
    return ReadSelectionText(*x_);
  }

  void WriteText(TextBuffer text) override {
    Connection& x = *x_;
    const auto manager =
        x.Await<xcb_get_selection_owner_reply_t>(manager_query_, After(kAnswerTimeout));
    // The time the server reported with the read's last answer is as good as
    // now, unless the clipboard changed hands meanwhile, which TakeOwnership
    // finds out; without one, the server is asked.
    if (!x.TakeQueuedTime()) {
      x.RequestTime();
      if (!x.AwaitTime(After(kAnswerTimeout))) throw Exception(kCannotOpenClipboard);
    }

    Owner owner(x, text.view());
    owner.TakeOwnership();
    const bool manager_runs = manager && manager->owner != XCB_NONE;

    // The background owner carries on with this connection, window and
    // ownership, and with the text's buffer, so the clipboard never goes
    // without its text; it keeps no more of the buffer than the text. The
    // handoff to a clipboard manager is its work too, as a manager may take
    // its time or never answer at all.
    text.ShrinkToFit();
    const int kept[] = {x.descriptor()};
    if (!RunBackgroundOwner(kept, [&] { ServeInBackground(x, owner, manager_runs); })) {
      // Our text must not stay on a clipboard that nobody serves.
      x_.reset();
      throw Exception(kCannotOpenClipboard);
    }
    ::close(x.descriptor());
    KeepUntilExit(std::move(x_));
  }

 private:
  std::unique_ptr<Connection> x_;
  unsigned int manager_query_ = 0;
};

}  // namespace
}  // namespace brenvolisca::x11

namespace brenvolisca {

std::unique_ptr<ClipboardBackend> OpenX11Clipboard() {
  // A server that goes away mid-write must be a failure we report, not a
  // signal that ends the process without a word.
  ::signal(SIGPIPE, SIG_IGN);
  auto x = x11::Connection::Open(x11::After(kAnswerTimeout));
  if (!x) return nullptr;
  return std::make_unique<x11::X11Clipboard>(std::move(x));
}

}  // namespace brenvolisca
