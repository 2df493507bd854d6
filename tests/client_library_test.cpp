/*
 * Runs ResolveClientLibrary over a table of library names; the first row passes only where the
 * Wayland client library is installed.
 */
#include "platform/wayland/client_library.h"

#include <gtest/gtest.h>

namespace brenvolisca::wayland {
namespace {

TEST(ClientLibraryTest, ResolvesOnlyALibraryWithEverySymbol) {
  struct Case {
    const char* name;
    const char* library;
    bool resolved;
  };
  // On glibc systems libc.so.6 does load, so its row fails on the symbols, not the name.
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

}  // namespace
}  // namespace brenvolisca::wayland
