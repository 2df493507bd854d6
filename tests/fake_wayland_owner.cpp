// A Wayland selection owner for the end-to-end tests, offering what no
// ordinary client does: several types with different content, or a source
// that takes every request and never answers it.
//
//   fake_wayland_owner [--silent|--endless] TYPE DATA [TYPE DATA ...]
//
// Sets the selection to a source offering each TYPE with the bytes of its
// DATA, writes "ready" and a newline to standard output once the compositor
// has it, and serves until the selection moves on or the compositor goes
// away. With --silent it keeps every request's descriptor open without
// writing to it; with --endless it writes DATA again and again until the
// reader closes its end.
#include <unistd.h>
#include <wayland-client.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/wayland/data_control.h"

namespace {

using brenvolisca::wayland::DataControlProtocol;

struct Globals {
  wl_proxy* seat = nullptr;
  wl_proxy* manager = nullptr;
  const DataControlProtocol* protocol = nullptr;
  wl_registry* registry = nullptr;
};

struct State {
  std::map<std::string, std::string> content;
  bool silent = false;
  bool endless = false;
  bool cancelled = false;
  std::vector<int> held;
};

// False once the reader has gone.
bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  State state;
  int arg = 1;
  if (arg < argc && std::strcmp(argv[arg], "--silent") == 0) {
    state.silent = true;
    ++arg;
  } else if (arg < argc && std::strcmp(argv[arg], "--endless") == 0) {
    state.endless = true;
    ++arg;
  }
  std::vector<std::string> types;
  for (; arg + 1 < argc; arg += 2) {
    types.emplace_back(argv[arg]);
    state.content[argv[arg]] = argv[arg + 1];
  }
  if (arg != argc || types.empty()) {
    std::fprintf(stderr, "usage: %s [--silent|--endless] TYPE DATA [TYPE DATA ...]\n",
                 argv[0]);
    return 2;
  }
  std::signal(SIGPIPE, SIG_IGN);
  // The protocol bindings reach libwayland through the program's loader.
  if (!brenvolisca::wayland::LoadClientLibrary()) return 1;

  wl_display* display = wl_display_connect(nullptr);
  if (!display) return 1;
  Globals globals;
  globals.registry = wl_display_get_registry(display);
  static const wl_registry_listener kRegistry = {
      [](void* data, wl_registry* registry, std::uint32_t name, const char* interface,
         std::uint32_t) {
        auto& g = *static_cast<Globals*>(data);
        const std::string_view type = interface;
        if (type == "wl_seat" && !g.seat) {
          g.seat = static_cast<wl_proxy*>(
              wl_registry_bind(registry, name, &wl_seat_interface, 1));
        } else if (!g.manager &&
                   type == brenvolisca::wayland::kWlrDataControl.manager->name) {
          g.protocol = &brenvolisca::wayland::kWlrDataControl;
          g.manager = static_cast<wl_proxy*>(
              wl_registry_bind(registry, name, g.protocol->manager, 1));
        }
      },
      [](void*, wl_registry*, std::uint32_t) {}};
  wl_registry_add_listener(globals.registry, &kRegistry, &globals);
  if (wl_display_roundtrip(display) < 0 || !globals.seat || !globals.manager) return 1;

  wl_proxy* device =
      brenvolisca::wayland::DataControlGetDevice(globals.manager, *globals.protocol, globals.seat);
  wl_proxy* source = brenvolisca::wayland::DataControlCreateSource(globals.manager, *globals.protocol);
  static const brenvolisca::wayland::DataControlSourceListener kSource = {
      [](void* data, wl_proxy*, const char* type, std::int32_t fd) {
        auto& s = *static_cast<State*>(data);
        if (s.silent) {
          s.held.push_back(fd);
          return;
        }
        const auto found = s.content.find(type);
        if (found != s.content.end()) {
          while (WriteAll(fd, found->second) && s.endless) {
          }
        }
        ::close(fd);
      },
      [](void* data, wl_proxy*) { static_cast<State*>(data)->cancelled = true; }};
  brenvolisca::wayland::DataControlAddListener(source, kSource, &state);
  for (const auto& type : types) brenvolisca::wayland::DataControlOffer(source, type.c_str());
  brenvolisca::wayland::DataControlSetSelection(device, source);
  if (wl_display_roundtrip(display) < 0 || state.cancelled) return 1;
  std::printf("ready\n");
  std::fflush(stdout);

  while (!state.cancelled && wl_display_dispatch(display) >= 0) {
  }
  return 0;
}
