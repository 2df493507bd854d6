// The least that any run on a Wayland clipboard must do through the
// data-control protocol, as one program to time a run of brenvolisca
// against: load libwayland-client (as the program does, at run time) and
// connect; list the globals (one round trip); bind the seat and the
// data-control manager and get the seat's device, whose selection and its
// types the compositor announces at once (the second wait); receive the
// text through a pipe and read it to its end; create a source, offer one
// text type and set the selection, confirmed by a third round trip; fork a
// child that serves the text to every reader until the selection moves on,
// and exit. It joins nothing, has no bounds on its waits and leaves its
// child attached to the caller's session: it is a stopwatch's floor, not a
// clipboard tool.
//
//   wayland_protocol_limit    (on $WAYLAND_DISPLAY; exit 0 once it owned the
//                              clipboard, 2 when it could not)
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/wayland/client_library.h"
#include "platform/wayland/data_control.h"

namespace {

namespace wl = brenvolisca::wayland;

constexpr char kType[] = "text/plain;charset=utf-8";

struct State {
  std::uint32_t seat_name = 0, manager_name = 0;
  const wl::DataControlProtocol* protocol = nullptr;
  wl_proxy* offer = nullptr;     // the latest one announced
  bool offers_text = false;      // the latest offer has kType
  bool selection_known = false;  // the device has announced the selection
  wl_proxy* selection = nullptr;
  bool selection_has_text = false;
  bool synced = false;
  bool cancelled = false;
  char* text = nullptr;  // what was read, served as it is
  std::size_t size = 0;
};

// A wl_display is the protocol's object 1 and a proxy like any other.
wl_proxy* AsProxy(wl_display* display) { return reinterpret_cast<wl_proxy*>(display); }

// Dispatches events until `done` holds; false when the connection fails.
template <class Done>
bool DispatchUntil(wl_display* display, Done done) {
  const wl::ClientLibrary& c = wl::WaylandClient();
  while (!done()) {
    while (c.display_prepare_read(display) != 0) c.display_dispatch_pending(display);
    pollfd fd{c.display_get_fd(display), POLLIN, 0};
    if (c.display_flush(display) < 0 || ::poll(&fd, 1, -1) < 0) {
      c.display_cancel_read(display);
      return false;
    }
    if (c.display_read_events(display) < 0) return false;
    if (c.display_dispatch_pending(display) < 0) return false;
  }
  return true;
}

// Sends wl_display.sync and waits for its done: every request before it
// handled, every event in answer dispatched.
bool Roundtrip(wl_display* display, State& state) {
  const wl::ClientLibrary& c = wl::WaylandClient();
  struct CallbackListener {
    void (*done)(void* data, wl_proxy* callback, std::uint32_t serial);
  };
  static const CallbackListener kDone = {
      [](void* data, wl_proxy*, std::uint32_t) { static_cast<State*>(data)->synced = true; }};
  state.synced = false;
  wl_proxy* callback = c.proxy_marshal_flags(AsProxy(display), 0, c.callback_interface,
                                             c.proxy_get_version(AsProxy(display)), 0, nullptr);
  if (!callback) return false;
  wl::DataControlAddListener(callback, kDone, &state);
  const bool done = DispatchUntil(display, [&] { return state.synced; });
  c.proxy_destroy(callback);
  return done;
}

wl_proxy* Bind(wl_proxy* registry, std::uint32_t name, const wl_interface* interface) {
  return wl::WaylandClient().proxy_marshal_flags(registry, 0, interface, 1, 0, name,
                                                 interface->name, 1u, nullptr);
}

}  // namespace

int main() {
  std::signal(SIGPIPE, SIG_IGN);
  if (!wl::LoadClientLibrary()) return 2;
  const wl::ClientLibrary& c = wl::WaylandClient();
  wl_display* display = c.display_connect(nullptr);
  if (!display) return 2;
  State state;

  struct RegistryListener {
    void (*global)(void*, wl_proxy*, std::uint32_t, const char*, std::uint32_t);
    void (*global_remove)(void*, wl_proxy*, std::uint32_t);
  };
  static const RegistryListener kRegistry = {
      [](void* data, wl_proxy*, std::uint32_t name, const char* interface, std::uint32_t) {
        auto& s = *static_cast<State*>(data);
        const std::string_view type = interface;
        if (type == "wl_seat" && !s.seat_name) s.seat_name = name;
        for (const wl::DataControlProtocol* p : {&wl::kExtDataControl, &wl::kWlrDataControl}) {
          if (type == p->manager->name && (!s.protocol || p == &wl::kExtDataControl)) {
            s.protocol = p;
            s.manager_name = name;
          }
        }
      },
      [](void*, wl_proxy*, std::uint32_t) {}};
  wl_proxy* registry = c.proxy_marshal_flags(AsProxy(display), 1, c.registry_interface,
                                             c.proxy_get_version(AsProxy(display)), 0, nullptr);
  if (!registry) return 2;
  wl::DataControlAddListener(registry, kRegistry, &state);
  if (!Roundtrip(display, state) || !state.seat_name || !state.protocol) return 2;

  wl_proxy* seat = Bind(registry, state.seat_name, c.seat_interface);
  wl_proxy* manager = Bind(registry, state.manager_name, state.protocol->manager);
  wl_proxy* device = wl::DataControlGetDevice(manager, *state.protocol, seat);
  static const wl::DataControlOfferListener kOffer = {
      [](void* data, wl_proxy*, const char* type) {
        if (std::strcmp(type, kType) == 0) static_cast<State*>(data)->offers_text = true;
      }};
  static const wl::DataControlDeviceListener kDevice = {
      [](void* data, wl_proxy*, wl_proxy* offer) {
        auto& s = *static_cast<State*>(data);
        s.offer = offer;
        s.offers_text = false;
        wl::DataControlAddListener(offer, kOffer, &s);
      },
      [](void* data, wl_proxy*, wl_proxy* offer) {
        auto& s = *static_cast<State*>(data);
        s.selection = offer;
        s.selection_has_text = offer && offer == s.offer && s.offers_text;
        s.selection_known = true;
      },
      [](void*, wl_proxy*) {},
      [](void*, wl_proxy*, wl_proxy*) {}};
  wl::DataControlAddListener(device, kDevice, &state);
  // The selection comes right after the device is made: no sync is needed.
  if (!DispatchUntil(display, [&] { return state.selection_known; })) return 2;

  if (state.selection_has_text) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return 2;
    wl::DataControlReceive(state.selection, kType, ends[1]);
    ::close(ends[1]);
    if (c.display_flush(display) < 0) return 2;
    std::size_t capacity = 0;
    for (;;) {
      if (capacity - state.size < 65536) {
        capacity = 2 * capacity + 65536;
        state.text = static_cast<char*>(std::realloc(state.text, capacity));
        if (!state.text) return 2;
      }
      const ssize_t n = ::read(ends[0], state.text + state.size, capacity - state.size);
      if (n < 0) return 2;
      if (n == 0) break;
      state.size += static_cast<std::size_t>(n);
    }
    ::close(ends[0]);
  }

  wl_proxy* source = wl::DataControlCreateSource(manager, *state.protocol);
  static const wl::DataControlSourceListener kSource = {
      [](void* data, wl_proxy*, const char*, std::int32_t fd) {
        const State& s = *static_cast<State*>(data);
        for (std::size_t at = 0; at < s.size;) {
          const ssize_t n = ::write(fd, s.text + at, s.size - at);
          if (n <= 0) break;
          at += static_cast<std::size_t>(n);
        }
        ::close(fd);
      },
      [](void* data, wl_proxy*) { static_cast<State*>(data)->cancelled = true; }};
  wl::DataControlAddListener(source, kSource, &state);
  wl::DataControlOffer(source, kType);
  wl::DataControlSetSelection(device, source);
  if (!Roundtrip(display, state) || state.cancelled) return 2;

  if (::fork() == 0) {
    DispatchUntil(display, [&] { return state.cancelled; });
    _exit(0);
  }
  return 0;
}
