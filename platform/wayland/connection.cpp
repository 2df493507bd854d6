#include "platform/wayland/connection.h"

#include <errno.h>

#include <algorithm>
#include <cstdarg>
#include <string_view>

namespace brenvolisca::wayland {
namespace {

void IgnoreLog(const char*, va_list) {}

}  // namespace

void Proxy::reset() {
  if (!proxy_) return;
  if (destructor_ == kNoDestructor)
    wl_proxy_destroy(proxy_);
  else
    DataControlDestroy(proxy_, static_cast<std::uint32_t>(destructor_));
  proxy_ = nullptr;
}

std::unique_ptr<Connection> Connection::Open() {
  // libwayland writes its complaints (no runtime directory, a refused
  // socket) to standard error, where only the failure report may appear;
  // a display that cannot be reached is simply not this desktop.
  wl_log_set_handler_client(IgnoreLog);
  std::unique_ptr<wl_display, DisplayDisconnect> display(wl_display_connect(nullptr));
  if (!display) return nullptr;
  std::unique_ptr<Connection> connection(new Connection(std::move(display)));
  if (!connection->ListGlobals() || !connection->BindGlobals()) return nullptr;
  return connection;
}

Connection::Connection(std::unique_ptr<wl_display, DisplayDisconnect> display)
    : display_(std::move(display)) {}

Connection::~Connection() = default;

bool Connection::Turn(std::vector<pollfd>& fds, Deadline deadline) {
  wl_display* display = display_.get();
  while (wl_display_prepare_read(display) != 0) {
    if (wl_display_dispatch_pending(display) < 0) return false;
  }
  const int flushed = wl_display_flush(display);
  if (flushed < 0 && errno != EAGAIN) {
    wl_display_cancel_read(display);
    return false;
  }
  fds[0] = {wl_display_get_fd(display), static_cast<short>(POLLIN | (flushed < 0 ? POLLOUT : 0)),
            0};
  if (posix::PollUntil(fds, deadline) < 0) {
    wl_display_cancel_read(display);
    return false;
  }
  if (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) {
    if (wl_display_read_events(display) < 0) return false;
  } else {
    wl_display_cancel_read(display);
  }
  return wl_display_dispatch_pending(display) >= 0;
}

bool Connection::Roundtrip(Deadline deadline) {
  bool done = false;
  static const wl_callback_listener kListener = {
      [](void* data, wl_callback*, std::uint32_t) { *static_cast<bool*>(data) = true; }};
  Proxy callback(reinterpret_cast<wl_proxy*>(wl_display_sync(display_.get())),
                 Proxy::kNoDestructor);
  if (!callback.get()) return false;
  wl_callback_add_listener(reinterpret_cast<wl_callback*>(callback.get()), &kListener, &done);
  std::vector<pollfd> fds(1);
  while (!done) {
    if (Clock::now() >= deadline) return false;
    if (!Turn(fds, deadline)) return false;
  }
  return true;
}

bool Connection::Flush(Deadline deadline) {
  while (wl_display_flush(display_.get()) < 0) {
    if (errno != EAGAIN || Clock::now() >= deadline) return false;
    pollfd fd{wl_display_get_fd(display_.get()), POLLOUT, 0};
    if (posix::PollUntil({&fd, 1}, deadline) < 0) return false;
  }
  return true;
}

bool Connection::ListGlobals() {
  wl_registry* registry = wl_display_get_registry(display_.get());
  if (!registry) return false;
  registry_ = Proxy(reinterpret_cast<wl_proxy*>(registry), Proxy::kNoDestructor);
  static const wl_registry_listener kListener = {
      [](void* data, wl_registry*, std::uint32_t name, const char* interface,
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
      [](void*, wl_registry*, std::uint32_t) {}};
  wl_registry_add_listener(registry, &kListener, &globals_);
  return Roundtrip(After(kAnswerTimeout));
}

bool Connection::BindGlobals() {
  auto* registry = reinterpret_cast<wl_registry*>(registry_.get());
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
  manager_ = Proxy(
      static_cast<wl_proxy*>(wl_registry_bind(registry, manager->name, protocol_->manager, version)),
      static_cast<int>(kDataControlManagerDestroy));
  seat_ = Proxy(static_cast<wl_proxy*>(
                    wl_registry_bind(registry, globals_.seat.name, &wl_seat_interface, 1)),
                Proxy::kNoDestructor);
  return manager_.get() && seat_.get();
}

}  // namespace brenvolisca::wayland
