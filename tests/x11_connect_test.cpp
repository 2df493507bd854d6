#include "platform/x11/connect.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/posix/descriptor.h"

namespace brenvolisca {
namespace {

using namespace std::chrono_literals;

// An X display that takes the connection and never answers, as a stopped
// server does: an abstract socket where libxcb looks first for a local
// display. Returns the display's number, or -1 when none could be made.
int SilentDisplay(posix::UniqueFd& listener) {
  for (int display = 40000 + ::getpid() % 1000; display < 41000 + ::getpid() % 1000; ++display) {
    listener.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener) return -1;
    const std::string name = "/tmp/.X11-unix/X" + std::to_string(display);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), length) == 0 &&
        ::listen(listener.get(), 4) == 0)
      return display;
  }
  return -1;
}

// libxcb's own connect would wait for the server's answer for ever.
TEST(X11ConnectTest, ASilentServerIsGivenUpAtTheDeadline) {
  posix::UniqueFd listener;
  const int display = SilentDisplay(listener);
  ASSERT_GE(display, 0) << "no abstract socket for a display could be made";
  const char* const saved = std::getenv("DISPLAY");
  const std::string saved_display = saved ? saved : "";
  std::string name = ":";
  name += std::to_string(display);
  ::setenv("DISPLAY", name.c_str(), 1);
  const auto start = std::chrono::steady_clock::now();
  int screen = 0;
  xcb_connection_t* const connection = x11::ConnectWithin(posix::After(300ms), &screen);
  const auto waited = std::chrono::steady_clock::now() - start;
  if (saved)
    ::setenv("DISPLAY", saved_display.c_str(), 1);
  else
    ::unsetenv("DISPLAY");

  EXPECT_EQ(connection, nullptr);
  if (connection) xcb_disconnect(connection);
  // The connect reached the silent display, and the deadline, nothing
  // sooner, ended its wait; the upper bound bounds a hang only: without the
  // shutdown, the wait never ends.
  pollfd pending{listener.get(), POLLIN, 0};
  EXPECT_EQ(::poll(&pending, 1, 0), 1) << "libxcb never connected to the silent display";
  EXPECT_GE(waited, 300ms);
  EXPECT_LT(waited, 60s);
}

}  // namespace
}  // namespace brenvolisca
