#include "platform/background_owner.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/clipboard.h"
#include "platform/exceptions.h"

namespace brenvolisca {
namespace {

constexpr int kReadyFd = 3;

class Pipe {
 public:
  Pipe() {
    if (::pipe2(fds_, O_CLOEXEC) != 0) fds_[0] = fds_[1] = -1;
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  ~Pipe() {
    CloseRead();
    CloseWrite();
  }
  bool ok() const { return fds_[0] >= 0; }
  int read_end() const { return fds_[0]; }
  int write_end() const { return fds_[1]; }
  void CloseWrite() {
    if (fds_[1] >= 0) ::close(fds_[1]);
    fds_[1] = -1;
  }
  void CloseRead() {
    if (fds_[0] >= 0) ::close(fds_[0]);
    fds_[0] = -1;
  }

 private:
  int fds_[2];
};

void CloseDescriptorsFrom(int first) {
#if defined(SYS_close_range)
  if (::syscall(SYS_close_range, first, ~0U, 0) == 0) return;
#endif
  const long max = ::sysconf(_SC_OPEN_MAX);
  for (long fd = first; fd < (max > 0 ? max : 1024); ++fd) ::close(static_cast<int>(fd));
}

// Runs in the grandchild, which nothing waits for and which must never return
// into the caller's code.
[[noreturn]] void BecomeOwner(
    const std::function<void(const std::function<void()>& ready)>& own,
    int ready_fd) {
  ::signal(SIGPIPE, SIG_IGN);
  if (::chdir("/") != 0) ::_exit(1);
  // A caller started with standard input or output closed hands us a pipe
  // among the descriptors 0 to 2: moving it out of their way first keeps
  // /dev/null from replacing it.
  const int moved = ::fcntl(ready_fd, F_DUPFD_CLOEXEC, kReadyFd + 1);
  if (moved < 0) ::_exit(1);
  const int null = ::open("/dev/null", O_RDWR);
  if (null < 0) ::_exit(1);
  for (int fd = 0; fd <= 2; ++fd) {
    if (::dup2(null, fd) != fd) ::_exit(1);
  }
  if (::dup2(moved, kReadyFd) != kReadyFd) ::_exit(1);
  CloseDescriptorsFrom(kReadyFd + 1);

  int notify = kReadyFd;
  const auto ready = [&notify] {
    if (notify < 0) return;
    const char byte = 1;
    ssize_t written;
    while ((written = ::write(notify, &byte, 1)) < 0 && errno == EINTR) {
    }
    ::close(notify);
    notify = -1;
    // The caller gave up waiting and has reported a failure: serving now
    // would contradict that report.
    if (written != 1) ::_exit(1);
  };
  try {
    own(ready);
  } catch (...) {
    ::_exit(1);
  }
  ::_exit(0);
}

}  // namespace

void RunBackgroundOwner(
    const std::function<void(const std::function<void()>& ready)>& own,
    int timeout_ms) {
  Pipe pipe;
  if (!pipe.ok()) throw Exception(kCannotOpenClipboard);

  // Two forks: the middle process starts a new session and exits at once, so
  // the owner is no child of ours, can never regain a terminal, and is reaped
  // by the system instead of lingering as a zombie.
  const pid_t middle = ::fork();
  if (middle < 0) throw Exception(kCannotOpenClipboard);
  if (middle == 0) {
    ::setsid();
    const pid_t owner = ::fork();
    if (owner == 0) BecomeOwner(own, pipe.write_end());
    ::_exit(owner < 0 ? 1 : 0);
  }
  pipe.CloseWrite();
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }

  pollfd pfd{pipe.read_end(), POLLIN, 0};
  int polled;
  while ((polled = ::poll(&pfd, 1, timeout_ms)) < 0 && errno == EINTR) {
  }
  char byte = 0;
  if (polled != 1 || ::read(pipe.read_end(), &byte, 1) != 1)
    throw Exception(kCannotOpenClipboard);
}

}  // namespace brenvolisca
