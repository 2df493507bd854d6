// libwayland-client, loaded when a run first needs it rather than with the
// program: an X11 run then neither loads nor initialises it (nor libffi,
// which it brings along). Every function and interface of it that the
// Wayland backend calls is resolved here, once, and reached through
// WaylandClient(); nothing else in the program refers to the library's
// symbols, so the build needs its headers only.
#ifndef BRENVOLISCA_PLATFORM_WAYLAND_CLIENT_LIBRARY_H_
#define BRENVOLISCA_PLATFORM_WAYLAND_CLIENT_LIBRARY_H_

#include <wayland-client-core.h>

#include <cstdint>

namespace brenvolisca::wayland {

struct ClientLibrary {
  wl_display* (*display_connect)(const char* name);
  void (*display_disconnect)(wl_display* display);
  int (*display_get_fd)(wl_display* display);
  int (*display_prepare_read)(wl_display* display);
  int (*display_read_events)(wl_display* display);
  void (*display_cancel_read)(wl_display* display);
  int (*display_dispatch_pending)(wl_display* display);
  int (*display_flush)(wl_display* display);
  wl_proxy* (*proxy_marshal_flags)(wl_proxy* proxy, std::uint32_t opcode,
                                   const wl_interface* interface, std::uint32_t version,
                                   std::uint32_t flags, ...);
  int (*proxy_add_listener)(wl_proxy* proxy, void (**implementation)(void), void* data);
  void (*proxy_destroy)(wl_proxy* proxy);
  std::uint32_t (*proxy_get_version)(wl_proxy* proxy);
  void (*log_set_handler_client)(wl_log_func_t handler);
  const wl_interface* registry_interface;
  const wl_interface* callback_interface;
  const wl_interface* seat_interface;
};

// The library's soname, as the program looks it up.
inline constexpr char kClientLibraryName[] = "libwayland-client.so.0";

// Loads the library `name` and fills `library` with its symbols. false when
// it cannot be loaded or lacks one of them (it is then unloaded, and
// `library` is left unspecified). Never writes to standard error.
bool ResolveClientLibrary(const char* name, ClientLibrary& library) noexcept;

// kClientLibraryName resolved, the first time this is called; later calls
// return the first one's result. nullptr when it cannot be: there is then
// no Wayland for this process.
const ClientLibrary* LoadClientLibrary() noexcept;

// The library that LoadClientLibrary() loaded; only valid once it has
// returned non-null, as it has before any Wayland object exists.
const ClientLibrary& WaylandClient() noexcept;

// True when the environment names a Wayland display to connect to
// (WAYLAND_DISPLAY or WAYLAND_SOCKET, not empty): only then is the library
// loaded at all.
bool WaylandDisplayNamed() noexcept;

}  // namespace brenvolisca::wayland

#endif  // BRENVOLISCA_PLATFORM_WAYLAND_CLIENT_LIBRARY_H_
