#include "platform/wayland/client_library.h"

#include <dlfcn.h>

#include <cstdlib>
#include <initializer_list>

namespace brenvolisca::wayland {
namespace {

const ClientLibrary* loaded = nullptr;

// `symbol` of `handle` as the type of `member`; false when it is missing.
template <class T>
bool Resolve(void* handle, const char* symbol, T& member) {
  void* address = ::dlsym(handle, symbol);
  member = reinterpret_cast<T>(address);
  return address != nullptr;
}

}  // namespace

bool ResolveClientLibrary(const char* name, ClientLibrary& library) noexcept {
  // RTLD_LOCAL: its symbols serve this table and nothing else of ours.
  void* handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (!handle) return false;
  ClientLibrary& l = library;
  const bool complete =
      Resolve(handle, "wl_display_connect", l.display_connect) &&
      Resolve(handle, "wl_display_disconnect", l.display_disconnect) &&
      Resolve(handle, "wl_display_get_fd", l.display_get_fd) &&
      Resolve(handle, "wl_display_prepare_read", l.display_prepare_read) &&
      Resolve(handle, "wl_display_read_events", l.display_read_events) &&
      Resolve(handle, "wl_display_cancel_read", l.display_cancel_read) &&
      Resolve(handle, "wl_display_dispatch_pending", l.display_dispatch_pending) &&
      Resolve(handle, "wl_display_flush", l.display_flush) &&
      Resolve(handle, "wl_proxy_marshal_flags", l.proxy_marshal_flags) &&
      Resolve(handle, "wl_proxy_add_listener", l.proxy_add_listener) &&
      Resolve(handle, "wl_proxy_destroy", l.proxy_destroy) &&
      Resolve(handle, "wl_proxy_get_version", l.proxy_get_version) &&
      Resolve(handle, "wl_log_set_handler_client", l.log_set_handler_client) &&
      Resolve(handle, "wl_registry_interface", l.registry_interface) &&
      Resolve(handle, "wl_callback_interface", l.callback_interface) &&
      Resolve(handle, "wl_seat_interface", l.seat_interface);
  // A library without them is not one we can speak through; one with them
  // stays loaded until the process ends, as its objects may.
  if (!complete) ::dlclose(handle);
  return complete;
}

const ClientLibrary* LoadClientLibrary() noexcept {
  static const ClientLibrary* const library = []() -> const ClientLibrary* {
    static ClientLibrary resolved;
    return ResolveClientLibrary(kClientLibraryName, resolved) ? &resolved : nullptr;
  }();
  loaded = library;
  return library;
}

const ClientLibrary& WaylandClient() noexcept { return *loaded; }

bool WaylandDisplayNamed() noexcept {
  for (const char* variable : {"WAYLAND_DISPLAY", "WAYLAND_SOCKET"}) {
    const char* value = std::getenv(variable);
    if (value && *value) return true;
  }
  return false;
}

}  // namespace brenvolisca::wayland
