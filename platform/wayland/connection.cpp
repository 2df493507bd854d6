#include "platform/wayland/connection.h"

#include <errno.h>

#include <algorithm>
#include <cstdarg>
#include <string_view>

namespace brenvolisca::wayland {
namespace {

using posix::After;
using posix::Clock;
using posix::Deadline;

void IgnoreLog(const char*, va_list) {}

// The core protocol's requests and events that the connection uses, by
// their opcodes and argument lists in the protocol's definition.
constexpr std::uint32_t kDisplaySync = 0;
constexpr std::uint32_t kDisplayGetRegistry = 1;
constexpr std::uint32_t kRegistryBind = 0;

struct RegistryListener {
  void (*global)(void* data, wl_proxy* registry, std::uint32_t name, const char* interface,
                 std::uint32_t version);
  void (*global_remove)(void* data, wl_proxy* registry, std::uint32_t name);
};
struct CallbackListener {
  void (*done)(void* data, wl_proxy* callback, std::uint32_t serial);
};

wl_proxy* AsProxy(wl_display* display) { return reinterpret_cast<wl_proxy*>(display); }

// The new object of `interface` and `version` bound to global `name`.
wl_proxy* Bind(wl_proxy* registry, std::uint32_t name, const wl_interface* interface,
               std::uint32_t version) {
  return WaylandClient().proxy_marshal_flags(registry, kRegistryBind, interface, version, 0, name,
                                             interface->name, version, nullptr);
}

}  // namespace

void Proxy::reset() {
  if (!proxy_) return;
  if (destructor_ == kNoDestructor)
    WaylandClient().proxy_destroy(proxy_);
  else
    DataControlDestroy(proxy_, static_cast<std::uint32_t>(destructor_));
  proxy_ = nullptr;
}

std::unique_ptr<Connection> Connection::Open() {
  // Without a display named, libwayland would try a default socket name;
  // a desktop whose sessions are Wayland's names its display, and on any
  // other one this keeps the library from being loaded at all.
  if (!WaylandDisplayNamed() || !LoadClientLibrary()) return nullptr;
  const ClientLibrary& wl = WaylandClient();
  // libwayland writes its complaints (no runtime directory, a refused
  // socket) to standard error, where only the failure report may appear;
  // a display that cannot be reached is simply not this desktop.
  wl.log_set_handler_client(IgnoreLog);
  std::unique_ptr<wl_display, DisplayDisconnect> display(wl.display_connect(nullptr));
  if (!display) return nullptr;
  std::unique_ptr<Connection> connection(new Connection(std::move(display)));
  if (!connection->ListGlobals() || !connection->BindGlobals()) return nullptr;
  return connection;
}

Connection::Connection(std::unique_ptr<wl_display, DisplayDisconnect> display)
    : display_(std::move(display)) {}

Connection::~Connection() = default;

bool Connection::Turn(std::vector<pollfd>& fds, Deadline deadline) {
  const ClientLibrary& wl = WaylandClient();
  wl_display* display = display_.get();
  while (wl.display_prepare_read(display) != 0) {
    if (wl.display_dispatch_pending(display) < 0) return false;
  }
  const int flushed = wl.display_flush(display);
  if (flushed < 0 && errno != EAGAIN) {
    wl.display_cancel_read(display);
    return false;
  }
  fds[0] = {wl.display_get_fd(display), static_cast<short>(POLLIN | (flushed < 0 ? POLLOUT : 0)),
            0};
  if (posix::PollUntil(fds, deadline) < 0) {
    wl.display_cancel_read(display);
    return false;
  }
  if (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) {
    if (wl.display_read_events(display) < 0) return false;
  } else {
    wl.display_cancel_read(display);
  }
  return wl.display_dispatch_pending(display) >= 0;
}

bool Connection::Roundtrip(Deadline deadline) {
  bool done = false;
  static const CallbackListener kListener = {
      [](void* data, wl_proxy*, std::uint32_t) { *static_cast<bool*>(data) = true; }};
  const ClientLibrary& wl = WaylandClient();
  wl_proxy* const display = AsProxy(display_.get());
  Proxy callback(wl.proxy_marshal_flags(display, kDisplaySync, wl.callback_interface,
                                        wl.proxy_get_version(display), 0, nullptr),
                 Proxy::kNoDestructor);
  if (!callback.get()) return false;
  DataControlAddListener(callback.get(), kListener, &done);
  std::vector<pollfd> fds(1);
  while (!done) {
    if (Clock::now() >= deadline) return false;
    if (!Turn(fds, deadline)) return false;
  }
  return true;
}

bool Connection::Flush(Deadline deadline) {
  const ClientLibrary& wl = WaylandClient();
  while (wl.display_flush(display_.get()) < 0) {
    if (errno != EAGAIN || Clock::now() >= deadline) return false;
    pollfd fd{wl.display_get_fd(display_.get()), POLLOUT, 0};
    if (posix::PollUntil({&fd, 1}, deadline) < 0) return false;
  }
  return true;
}

bool Connection::ListGlobals() {
  const ClientLibrary& wl = WaylandClient();
  wl_proxy* const display = AsProxy(display_.get());
  wl_proxy* registry = wl.proxy_marshal_flags(display, kDisplayGetRegistry, wl.registry_interface,
                                              wl.proxy_get_version(display), 0, nullptr);
  if (!registry) return false;
  registry_ = Proxy(registry, Proxy::kNoDestructor);
  static const RegistryListener kListener = {
      [](void* data, wl_proxy*, std::uint32_t name, const char* interface,
         std::uint32_t version) {
        auto& globals = *static_cast<Globals*>(data);
        const std::string_view type = interface;
        Global* global = type == "wl_seat"                       ? &globals.seat
                         : type == kWlrDataControl.manager->name ? &globals.wlr
                         : type == kExtDataControl.manager->name ? &globals.ext
                                                                 : nullptr;
        // The first seat is the one a person types on.
        if (global && !global->found) *global = {name, version, true};
      },
      [](void*, wl_proxy*, std::uint32_t) {}};
  DataControlAddListener(registry, kListener, &globals_);
  return Roundtrip(After(kAnswerTimeout));
}

bool Connection::BindGlobals() {
  wl_proxy* const registry = registry_.get();
  if (!globals_.seat.found) return false;
  // The standardised family first: a compositor that offers both keeps the
  // wlroots one for older clients.
  const Global* manager = nullptr;
  if (globals_.ext.found) {
    manager = &globals_.ext;
    protocol_ = &kExtDataControl;
  } else if (globals_.wlr.found) {
    manager = &globals_.wlr;
    protocol_ = &kWlrDataControl;
  } else {
    return false;
  }
  const auto version = std::min<std::uint32_t>(
      manager->version, static_cast<std::uint32_t>(protocol_->manager->version));
  manager_ = Proxy(Bind(registry, manager->name, protocol_->manager, version),
                   static_cast<int>(kDataControlManagerDestroy));
  seat_ = Proxy(Bind(registry, globals_.seat.name, WaylandClient().seat_interface, 1),
                Proxy::kNoDestructor);
  return manager_.get() && seat_.get();
}

}  // namespace brenvolisca::wayland
