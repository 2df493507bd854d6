// A connection to the X display, with the hidden window that the clipboard
// operations use as requestor and as owner, and waits that never outlast a
// deadline.
#ifndef BRENVOLISCA_PLATFORM_X11_CONNECTION_H_
#define BRENVOLISCA_PLATFORM_X11_CONNECTION_H_

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "platform/posix/wait.h"
#include "platform/timeouts.h"

namespace brenvolisca::x11 {

// Throws Exception(kCannotOpenClipboard); out of line, so that the templates
// below need not know the failure kinds.
[[noreturn]] void ThrowCannotOpen();

struct FreeDeleter {
  void operator()(void* p) const noexcept { std::free(p); }
};
// A reply or event as libxcb hands it over: one malloc'ed block.
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter>;
using Event = Reply<xcb_generic_event_t>;

struct Atoms {
  xcb_atom_t clipboard;
  xcb_atom_t clipboard_manager;
  xcb_atom_t save_targets;
  xcb_atom_t targets;
  xcb_atom_t timestamp;
  xcb_atom_t multiple;
  xcb_atom_t atom_pair;
  xcb_atom_t incr;
  xcb_atom_t utf8_string;
  xcb_atom_t text_plain_utf8;
  xcb_atom_t text_plain;
  xcb_atom_t text;
  // The properties of our own window where conversions are delivered.
  xcb_atom_t transfer_property;
  xcb_atom_t targets_property;
};

class Connection {
 public:
  // Connects to the display that libxcb finds by its usual means, creates the
  // hidden window (unmapped, reporting changes of its properties), interns
  // the atoms and learns the server's time. Returns nullptr when the display
  // cannot be reached or does not answer by `deadline`.
  static std::unique_ptr<Connection> Open(posix::Deadline deadline);

  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  // Closes the connection, which also destroys the window and gives up any
  // selection it owns.
  ~Connection();

  xcb_connection_t* get() const { return connection_; }
  // The socket to the server.
  int descriptor() const { return xcb_get_file_descriptor(connection_); }
  xcb_window_t window() const { return window_; }
  const Atoms& atoms() const { return atoms_; }
  // True once the connection has failed for good (the server went away).
  bool broken() const;

  // Hands the buffered requests to the socket, as far as it takes them.
  void Flush();
  // Waits until the server has carried out every request sent so far, or
  // `deadline` passed, or the connection broke.
  void Sync(posix::Deadline deadline);

  // The next event, waiting until `deadline`. nullptr when the deadline passed
  // or the connection broke (tell them apart with broken()).
  Event NextEvent(posix::Deadline deadline);

  // The reply to request `sequence`. nullptr when the server answered with an
  // error. Throws Exception(kCannotOpenClipboard) when the connection broke or
  // no answer came by `deadline`.
  template <class T>
  Reply<T> Await(unsigned int sequence, posix::Deadline deadline);

  // The server's time when the connection was opened, or at the last
  // AwaitTime(): a real timestamp for selection requests, which ICCCM asks
  // for instead of CurrentTime.
  xcb_timestamp_t time() const { return time_; }
  // Asks the server for its current time; requests sent before AwaitTime()
  // travel in the same round trip.
  void RequestTime();
  // Takes the time from the server's answer to RequestTime(), dropping the
  // events before it. false when it did not come by `deadline` or the
  // connection broke.
  bool AwaitTime(posix::Deadline deadline);

  // Takes the time from the latest change to a property of our window that
  // the server has reported already (a property that a read deleted, say),
  // waiting for nothing, and drops every event received so far. false when
  // no such report is there.
  bool TakeQueuedTime();

  // The most data bytes that one ChangeProperty request can carry here. May
  // wait for the server; PrefetchMaxPropertyBytes() beforehand lets that
  // answer travel with the replies to other requests.
  void PrefetchMaxPropertyBytes();
  std::uint32_t MaxPropertyBytes();

 private:
  Connection(xcb_connection_t* connection, xcb_window_t window);

  // What became of a request that expects a reply.
  struct Answer {
    bool arrived;  // false: the connection broke, or the deadline passed
    void* reply;   // nullptr when the server answered with an error
  };
  Answer AwaitAnswer(unsigned int sequence, posix::Deadline deadline);
  // Waits until the connection's socket has something to read; false when
  // `deadline` passed first.
  bool WaitReadable(posix::Deadline deadline);

  xcb_connection_t* connection_;
  xcb_window_t window_;
  Atoms atoms_{};
  xcb_timestamp_t time_ = XCB_CURRENT_TIME;
  bool poll_failed_ = false;
};

template <class T>
Reply<T> Connection::Await(unsigned int sequence, posix::Deadline deadline) {
  const Answer answer = AwaitAnswer(sequence, deadline);
  if (!answer.arrived) ThrowCannotOpen();
  return Reply<T>(static_cast<T*>(answer.reply));
}

}  // namespace brenvolisca::x11

#endif  // BRENVOLISCA_PLATFORM_X11_CONNECTION_H_
