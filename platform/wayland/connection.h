// A connection to the Wayland compositor with the globals the clipboard needs
// (a seat and a data-control manager), and an event loop whose every wait is
// bounded: libwayland's own roundtrip would block for as long as a stuck
// compositor keeps the socket open.
#ifndef BRENVOLISCA_PLATFORM_WAYLAND_CONNECTION_H_
#define BRENVOLISCA_PLATFORM_WAYLAND_CONNECTION_H_

#include <poll.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "platform/posix/wait.h"
#include "platform/timeouts.h"
#include "platform/wayland/client_library.h"
#include "platform/wayland/data_control.h"

namespace brenvolisca::wayland {

// A protocol object; destroying it sends its destructor request when it has
// one, so that the compositor frees its side as well.
class Proxy {
 public:
  static constexpr int kNoDestructor = -1;
  Proxy() = default;
  Proxy(wl_proxy* proxy, int destructor) : proxy_(proxy), destructor_(destructor) {}
  Proxy(Proxy&& other) noexcept
      : proxy_(std::exchange(other.proxy_, nullptr)), destructor_(other.destructor_) {}
  Proxy& operator=(Proxy&& other) noexcept {
    reset();
    proxy_ = std::exchange(other.proxy_, nullptr);
    destructor_ = other.destructor_;
    return *this;
  }
  ~Proxy() { reset(); }
  wl_proxy* get() const { return proxy_; }
  void reset();

 private:
  wl_proxy* proxy_ = nullptr;
  int destructor_ = kNoDestructor;
};

class Connection {
 public:
  // Connects to the compositor that the environment names (WAYLAND_DISPLAY
  // or WAYLAND_SOCKET), loading libwayland-client for it, and binds the
  // first seat and the data-control manager (the standardised family when
  // offered, else the wlroots one). nullptr when no Wayland display is
  // named, libwayland-client cannot be loaded, the display cannot be
  // reached, it does not answer in time, or it offers no data-control
  // manager or no seat. libwayland's own complaints never reach
  // standard error.
  static std::unique_ptr<Connection> Open();

  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  // Destroys the proxies, then disconnects.
  ~Connection();

  wl_display* display() const { return display_.get(); }
  // The socket to the compositor.
  int descriptor() const { return WaylandClient().display_get_fd(display_.get()); }
  wl_proxy* manager() const { return manager_.get(); }
  wl_proxy* seat() const { return seat_.get(); }
  const DataControlProtocol& protocol() const { return *protocol_; }

  // One turn of the event loop: sends what is queued, waits until the
  // compositor or one of `others` (from index 1 on; index 0 is the display's)
  // is ready or `deadline` passed, and dispatches what arrived. false once
  // the connection has failed.
  bool Turn(std::vector<pollfd>& fds, posix::Deadline deadline);

  // Waits until the compositor has handled every request sent so far and
  // every event it sent in answer has been dispatched. false when the
  // connection fails or `deadline` passes first.
  bool Roundtrip(posix::Deadline deadline);

  // Sends every queued request. false when the connection fails or
  // `deadline` passes first.
  bool Flush(posix::Deadline deadline);

 private:
  struct DisplayDisconnect {
    void operator()(wl_display* display) const { WaylandClient().display_disconnect(display); }
  };
  struct Global {
    std::uint32_t name = 0;
    std::uint32_t version = 0;
    bool found = false;
  };
  // The globals the clipboard binds: the seat and a data-control manager.
  struct Globals {
    Global seat, wlr, ext;
  };

  explicit Connection(std::unique_ptr<wl_display, DisplayDisconnect> display);
  bool ListGlobals();
  bool BindGlobals();

  // Declared first, so that every proxy below is gone before it disconnects.
  std::unique_ptr<wl_display, DisplayDisconnect> display_;
  Proxy registry_;
  Proxy manager_;
  Proxy seat_;
  Globals globals_;
  const DataControlProtocol* protocol_ = nullptr;
};

}  // namespace brenvolisca::wayland

#endif  // BRENVOLISCA_PLATFORM_WAYLAND_CONNECTION_H_
