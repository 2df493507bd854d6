/*
 * Checks how a library name resolves and when the environment counts as naming a display. Both
 * tests walk a table and print the row's name on a mismatch. The second changes the process's own
 * environment, and unsets both variables at its end.
 */
#include "platform/wayland/client_library.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <utility>

namespace brenvolisca::wayland {
namespace {

TEST(ClientLibraryTest, ResolvesOnlyALibraryWithEverySymbol) {
  struct Case {
    const char* name;
    const char* library;
    bool resolved;
  };
  // libc.so.6 can be loaded but has no Wayland symbols, so its row fails at the symbol lookup, not
  // at the load.
  const Case cases[] = {
      {"the client library", kClientLibraryName, true},
      {"no such library", "libbrenvolisca-not-there.so.0", false},
      {"a library without the symbols", "libc.so.6", false},
  };
  for (const Case& c : cases) {
    ClientLibrary library{};
    EXPECT_EQ(ResolveClientLibrary(c.library, library), c.resolved) << c.name;
  }
}

TEST(ClientLibraryTest, ADisplayIsNamedByANonEmptyVariable) {
  struct Case {
    const char* name;
    const char* display;  // nullptr: unset
    const char* socket;
    bool named;
  };
  const Case cases[] = {
      {"neither", nullptr, nullptr, false},
      {"both empty", "", "", false},
      {"WAYLAND_DISPLAY", "wayland-1", nullptr, true},
      {"WAYLAND_SOCKET", nullptr, "5", true},
  };
  for (const Case& c : cases) {
    for (const auto& [variable, value] : {std::pair{"WAYLAND_DISPLAY", c.display},
                                          std::pair{"WAYLAND_SOCKET", c.socket}}) {
      // Each row sets or unsets both variables, so the "wayland-1" of the third row is gone before
      // the fourth.
      if (value)
        ::setenv(variable, value, 1);
      else
        ::unsetenv(variable);
    }
    EXPECT_EQ(WaylandDisplayNamed(), c.named) << c.name;
  }
  ::unsetenv("WAYLAND_DISPLAY");
  ::unsetenv("WAYLAND_SOCKET");
}

}  // namespace
}  // namespace brenvolisca::wayland
