#include "platform/x11/connection.h"

#include <poll.h>
#include <xcb/bigreq.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <iterator>
#include <string_view>

#include "failures/exceptions.h"
#include "platform/clipboard.h"
#include "platform/x11/connect.h"

namespace brenvolisca::x11 {

using posix::Deadline;

void ThrowCannotOpen() { throw Exception(kCannotOpenClipboard); }

namespace {

struct AtomName {
  const char* name;
  xcb_atom_t Atoms::*member;
};
// Our own property names stay out of the way of every other client's.
constexpr AtomName kAtomNames[] = {
    {"CLIPBOARD", &Atoms::clipboard},
    {"CLIPBOARD_MANAGER", &Atoms::clipboard_manager},
    {"SAVE_TARGETS", &Atoms::save_targets},
    {"TARGETS", &Atoms::targets},
    {"TIMESTAMP", &Atoms::timestamp},
    {"MULTIPLE", &Atoms::multiple},
    {"ATOM_PAIR", &Atoms::atom_pair},
    {"INCR", &Atoms::incr},
    {"UTF8_STRING", &Atoms::utf8_string},
    {"text/plain;charset=utf-8", &Atoms::text_plain_utf8},
    {"text/plain", &Atoms::text_plain},
    {"TEXT", &Atoms::text},
    {"BRENVOLISCA_TRANSFER", &Atoms::transfer_property},
    {"BRENVOLISCA_TARGETS", &Atoms::targets_property},
};
static_assert(std::size(kAtomNames) * sizeof(xcb_atom_t) == sizeof(Atoms),
              "every atom has its name");

// One ChangeProperty request's header, with the BIG-REQUESTS length word.
constexpr std::uint32_t kChangePropertyHeader = 28;

}  // namespace

std::unique_ptr<Connection> Connection::Open(Deadline deadline) {
  int screen_number = 0;
  xcb_connection_t* connection = ConnectWithin(deadline, &screen_number);
  if (!connection) return nullptr;
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
  for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
  if (screens.rem == 0) {
    xcb_disconnect(connection);
    return nullptr;
  }

  const xcb_window_t window = xcb_generate_id(connection);
  const std::uint32_t event_mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_create_window(connection, 0, window, screens.data->root, 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT,
                    XCB_CW_EVENT_MASK, &event_mask);
  // Naming the window changes one of its properties, and the server's report
  // of that change carries the time.
  constexpr std::string_view kName = "brenvolisca";
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME,
                      XCB_ATOM_STRING, 8, kName.size(), kName.data());
  xcb_prefetch_extension_data(connection, &xcb_big_requests_id);
  std::unique_ptr<Connection> self(new Connection(connection, window));

  // All requests first, then all replies: one round trip instead of a dozen.
  unsigned int sequences[std::size(kAtomNames)];
  for (std::size_t i = 0; i < std::size(kAtomNames); ++i) {
    const std::string_view name = kAtomNames[i].name;
    sequences[i] = xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()),
                                   name.data()).sequence;
  }
  for (std::size_t i = 0; i < std::size(kAtomNames); ++i) {
    const Answer answer = self->AwaitAnswer(sequences[i], deadline);
    const Reply<xcb_intern_atom_reply_t> reply(
        static_cast<xcb_intern_atom_reply_t*>(answer.reply));
    if (!reply) return nullptr;
    self->atoms_.*kAtomNames[i].member = reply->atom;
  }
  // The event came before the replies, so it is already here.
  if (!self->AwaitTime(deadline)) return nullptr;
  return self;
}

void Connection::RequestTime() {
  // Appending nothing still changes the property, and the server's report of
  // that change carries the time.
  xcb_change_property(connection_, XCB_PROP_MODE_APPEND, window_, XCB_ATOM_WM_NAME,
                      XCB_ATOM_STRING, 8, 0, nullptr);
}

bool Connection::AwaitTime(Deadline deadline) {
  while (Event event = NextEvent(deadline)) {
    if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) continue;
    const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(event.get());
    if (notify->window == window_ && notify->atom == XCB_ATOM_WM_NAME) {
      time_ = notify->time;
      return true;
    }
  }
  return false;
}

bool Connection::TakeQueuedTime() {
  bool taken = false;
  while (Event event = Event(xcb_poll_for_queued_event(connection_))) {
    if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) continue;
    const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(event.get());
    if (notify->window != window_) continue;
    time_ = notify->time;
    taken = true;
  }
  return taken;
}

Connection::Connection(xcb_connection_t* connection, xcb_window_t window)
    : connection_(connection), window_(window) {}

Connection::~Connection() { xcb_disconnect(connection_); }

bool Connection::broken() const {
  return poll_failed_ || xcb_connection_has_error(connection_) != 0;
}

void Connection::Flush() { xcb_flush(connection_); }

void Connection::Sync(Deadline deadline) {
  const Answer answer = AwaitAnswer(xcb_get_input_focus(connection_).sequence, deadline);
  std::free(answer.reply);
}

bool Connection::WaitReadable(Deadline deadline) {
  pollfd pfd{xcb_get_file_descriptor(connection_), POLLIN, 0};
  const int polled = posix::PollUntil({&pfd, 1}, deadline);
  // Nothing can be waited for any more: as good as a broken connection.
  if (polled < 0) poll_failed_ = true;
  return polled > 0;
}

Event Connection::NextEvent(Deadline deadline) {
  Flush();
  for (;;) {
    // libxcb may already have read events off the socket while it waited for
    // a reply, so the queue comes before the socket.
    if (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) return Event(event);
    if (broken() || !WaitReadable(deadline)) return nullptr;
  }
}

Connection::Answer Connection::AwaitAnswer(unsigned int sequence, Deadline deadline) {
  Flush();
  for (;;) {
    void* reply = nullptr;
    xcb_generic_error_t* error = nullptr;
    if (xcb_poll_for_reply(connection_, sequence, &reply, &error)) {
      if (reply) return {true, reply};
      if (error) {
        std::free(error);
        return {true, nullptr};
      }
      return {false, nullptr};  // the connection broke
    }
    if (broken() || !WaitReadable(deadline)) return {false, nullptr};
  }
}

void Connection::PrefetchMaxPropertyBytes() {
  xcb_prefetch_maximum_request_length(connection_);
}

std::uint32_t Connection::MaxPropertyBytes() {
  // In units of four bytes; BIG-REQUESTS raises it from 256 KiB to 16 MiB.
  const std::uint64_t max_request =
      static_cast<std::uint64_t>(xcb_get_maximum_request_length(connection_)) * 4;
  return max_request > kChangePropertyHeader
             ? static_cast<std::uint32_t>(
                   std::min<std::uint64_t>(max_request - kChangePropertyHeader, UINT32_MAX))
             : 0;
}

}  // namespace brenvolisca::x11
