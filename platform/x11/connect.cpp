#include "platform/x11/connect.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>
#include <utility>
#include <vector>

#include "platform/posix/descriptor.h"

namespace brenvolisca::x11 {
namespace {

using posix::UniqueFd;

// Set once a server did not answer in time.
bool server_stuck = false;

// The descriptors that are sockets now.
std::vector<int> OpenSockets() {
  std::vector<int> sockets;
  DIR* fds = ::opendir("/proc/self/fd");
  if (!fds) return sockets;
  while (const dirent* entry = ::readdir(fds)) {
    char* end;
    const long fd = std::strtol(entry->d_name, &end, 10);
    struct stat st;
    if (*end == '\0' && end != entry->d_name && fd != ::dirfd(fds) &&
        ::fstat(static_cast<int>(fd), &st) == 0 && S_ISSOCK(st.st_mode))
      sockets.push_back(static_cast<int>(fd));
  }
  ::closedir(fds);
  return sockets;
}

// Points descriptor 2 at /dev/null for as long as it lives: libxcb writes a
// refusing server's reason there, where only the failure report may appear.
class StandardErrorMuted {
 public:
  StandardErrorMuted() : saved_(::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3)) {
    const UniqueFd null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    if (saved_ && null) ::dup2(null.get(), STDERR_FILENO);
  }
  StandardErrorMuted(const StandardErrorMuted&) = delete;
  StandardErrorMuted& operator=(const StandardErrorMuted&) = delete;
  ~StandardErrorMuted() {
    if (saved_) ::dup2(saved_.get(), STDERR_FILENO);
  }

 private:
  UniqueFd saved_;
};

struct Connected {
  xcb_connection_t* connection;
  int screen;
};

}  // namespace

xcb_connection_t* ConnectWithin(posix::Deadline deadline, int* screen) noexcept {
  if (server_stuck) return nullptr;
  deadline = posix::WithinRun(deadline);
  try {
    const StandardErrorMuted muted;
    const std::vector<int> before = OpenSockets();
    // The connect runs on a thread of its own, so that this one can stop
    // waiting for it; a connect that took too long is then ended by shutting
    // its socket down, which makes libxcb give up at once.
    std::packaged_task<Connected()> connect([] {
      Connected c{nullptr, 0};
      c.connection = xcb_connect(nullptr, &c.screen);
      return c;
    });
    std::future<Connected> result = connect.get_future();
    std::thread connecting(std::move(connect));
    if (result.wait_until(deadline) != std::future_status::ready) {
      server_stuck = true;
      for (const int fd : OpenSockets()) {
        if (std::find(before.begin(), before.end(), fd) == before.end())
          ::shutdown(fd, SHUT_RDWR);
      }
      // A connect that waits on something other than the server (a name
      // lookup) is left to finish on its own when the process ends.
      if (result.wait_for(std::chrono::milliseconds(500)) != std::future_status::ready) {
        connecting.detach();
        return nullptr;
      }
      connecting.join();
      xcb_disconnect(result.get().connection);
      return nullptr;
    }
    connecting.join();
    const Connected c = result.get();
    if (xcb_connection_has_error(c.connection)) {
      xcb_disconnect(c.connection);
      return nullptr;
    }
    *screen = c.screen;
    return c.connection;
  } catch (...) {
    // No thread could be started (out of memory, or of threads).
    return nullptr;
  }
}

}  // namespace brenvolisca::x11
