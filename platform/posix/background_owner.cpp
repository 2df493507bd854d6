#include "platform/posix/background_owner.h"

#include <fcntl.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "platform/posix/descriptor.h"
#include "platform/posix/wait.h"

namespace brenvolisca {
namespace {

using posix::CloseDescriptors;

// Runs in the child, which must never return into the caller's code.
[[noreturn]] void BecomeOwner(std::vector<int> kept, const std::function<void()>& serve,
                              const struct sigaction& hangup) {
  ::setsid();
  // Out of the caller's session, no terminal's hangup can reach us any more.
  ::sigaction(SIGHUP, &hangup, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  if (::chdir("/") != 0) ::_exit(1);
  const auto is_kept = [&kept](int fd) {
    return std::find(kept.begin(), kept.end(), fd) != kept.end();
  };
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null < 0) ::_exit(1);
  for (int fd = 0; fd <= 2; ++fd) {
    // ReserveStandardDescriptors keeps connections off these; should one be
    // here all the same, it is worth more than a /dev/null.
    if (!is_kept(fd) && ::dup2(null, fd) != fd) ::_exit(1);
  }
  // The gaps between the kept descriptors, from 3 on.
  std::sort(kept.begin(), kept.end());
  unsigned int next = 3;
  for (const int fd : kept) {
    if (fd < 3) continue;
    CloseDescriptors(next, static_cast<unsigned int>(fd) - 1);
    next = static_cast<unsigned int>(fd) + 1;
  }
  CloseDescriptors(next, ~0U);
#if defined(__GLIBC__)
  // The owner may live for hours: what reading and joining freed, but the
  // allocator kept for reuse, goes back to the system.
  ::malloc_trim(0);
#endif
  // The run this process came from is over; serving has bounds of its own.
  posix::EndRunTimeLimit();
  try {
    serve();
  } catch (...) {
    ::_exit(1);
  }
  ::_exit(0);
}

}  // namespace

void ReserveStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0) continue;
    // open() takes the lowest free descriptor, which is this one.
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0 && null != fd) ::close(null);
  }
}

bool RunBackgroundOwner(std::span<const int> kept, const std::function<void()>& serve) {
  std::vector<int> kept_fds(kept.begin(), kept.end());
  // One fork is enough: this process ends right after, so the owner is
  // handed to the system's reaper and never lingers as a zombie; and as it
  // opens no terminal, leading a session of its own leaves it without one.
  // Until it has a session of its own, the owner is in the caller's process
  // group, where a terminal's hangup (the caller's shell ends with us) would
  // end it too.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction hangup {};
  ::sigaction(SIGHUP, &ignore, &hangup);
  const pid_t owner = ::fork();
  if (owner == 0) BecomeOwner(std::move(kept_fds), serve, hangup);
  ::sigaction(SIGHUP, &hangup, nullptr);
  return owner > 0;
}

}  // namespace brenvolisca
