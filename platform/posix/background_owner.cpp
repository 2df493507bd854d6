#include "platform/posix/background_owner.h"

#include <fcntl.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <vector>

#include "platform/posix/descriptor.h"
#include "platform/posix/wait.h"

namespace brenvolisca::posix {
namespace {

// What the background owner tells the process that started it, in one byte.
constexpr char kOwns = 'o';
constexpr char kFailed = 'f';
constexpr char kOutOfMemory = 'm';

// How many times a failed write of the answer, or a failed read of it, is
// tried before the answer counts as lost.
constexpr int kAnswerAttempts = 3;

// false, with errno set, when the answer could not be written.
bool Tell(int fd, char answer) {
  for (int failures = 0; failures < kAnswerAttempts;) {
    const ssize_t n = ::write(fd, &answer, 1);
    if (n == 1) return true;
    if (n < 0 && errno != EINTR) ++failures;
  }
  return false;
}

// Runs in the child, which must never return into the caller's code.
[[noreturn]] void BecomeOwner(std::vector<int> kept, int answer,
                              const std::function<void()>& take,
                              const std::function<void()>& serve,
                              const struct sigaction& hangup) {
  // A run that is gone must not end us with its answer's pipe, nor a
  // reader with its own.
  ::signal(SIGPIPE, SIG_IGN);
  // The caller's descriptors go before the clipboard is taken: what comes
  // in while it is taken (a reader's pipe, handed over with a request for
  // the text) must not go with them.
  kept.push_back(answer);
  std::sort(kept.begin(), kept.end());
  unsigned int next = 3;
  for (const int fd : kept) {
    if (fd < 3) continue;
    CloseDescriptors(next, static_cast<unsigned int>(fd) - 1);
    next = static_cast<unsigned int>(fd) + 1;
  }
  CloseDescriptors(next, ~0U);
  // Then the clipboard, as the run waits for it; leaving the caller's
  // session behind can wait until then.
  try {
    take();
  } catch (const std::bad_alloc&) {
    Tell(answer, kOutOfMemory);
    ::_exit(1);
  } catch (...) {
    Tell(answer, kFailed);
    ::_exit(1);
  }
  // A run that is not told cannot know that we own the clipboard: it puts
  // the text on it once more itself, and we must not stay behind as an
  // owner it does not know of. A run that has ended (EPIPE: nobody reads
  // the answer) puts nothing back, and the clipboard is ours to serve.
  if (!Tell(answer, kOwns) && errno != EPIPE) ::_exit(1);
  ::close(answer);
  ::setsid();
  // Out of the caller's session, no terminal's hangup can reach us any more.
  ::sigaction(SIGHUP, &hangup, nullptr);
  // The clipboard is ours now: nothing below may end us. A working
  // directory or a /dev/null that cannot be had costs only tidiness (a
  // standard descriptor is then closed instead).
  if (::chdir("/") != 0) {
  }
  const auto is_kept = [&kept](int fd) {
    return std::find(kept.begin(), kept.end(), fd) != kept.end();
  };
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  for (int fd = 0; fd <= 2; ++fd) {
    // ReserveStandardDescriptors keeps connections off these; should one be
    // here all the same, it is worth more than a /dev/null.
    if (!is_kept(fd) && (null < 0 || ::dup2(null, fd) != fd)) ::close(fd);
  }
  if (null > 2) ::close(null);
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

constexpr char kSilent = '\0';

// The background owner's answer; kFailed when it ended without one, kSilent
// when it gave none within the run's time or the answer could not be read:
// a wait or a read that fails is no answer, and only ending the owner makes
// sure which way it went.
char AwaitAnswer(int fd) {
  for (int failures = 0; failures < kAnswerAttempts;) {
    pollfd answer{fd, POLLIN, 0};
    const int polled = posix::PollUntil({&answer, 1}, posix::kNoDeadline);
    if (polled == 0) return kSilent;
    if (polled < 0) break;
    char byte;
    const ssize_t n = ::read(fd, &byte, 1);
    if (n == 1) return byte;
    if (n == 0) return kFailed;
    if (errno != EINTR) ++failures;
  }
  return kSilent;
}

// Ends the background owner that did not say it owns the clipboard, and
// waits until it is gone, so that it can no longer act on the display when
// the run goes on without it. It is our child, not yet waited for, so its
// PID is still its own.
void EndOwner(pid_t owner) {
  ::kill(owner, SIGKILL);
  while (::waitpid(owner, nullptr, 0) < 0 && errno == EINTR) {
  }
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

OwnerStart StartBackgroundOwner(std::span<const int> kept, const std::function<void()>& take,
                                const std::function<void()>& serve) {
  std::vector<int> kept_fds;
  try {
    // With room for the answer's descriptor, which the owner adds.
    kept_fds.reserve(kept.size() + 1);
    kept_fds.assign(kept.begin(), kept.end());
  } catch (const std::bad_alloc&) {
    return OwnerStart::kOutOfMemory;
  }
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return OwnerStart::kFailed;
  const posix::UniqueFd answer(ends[0]);
  posix::UniqueFd told(ends[1]);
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
  // A caller that ignores SIGCHLD would have the owner reaped the moment it
  // ends, and its PID free for another process before EndOwner kills it.
  ::signal(SIGCHLD, SIG_DFL);
  const pid_t owner = ::fork();
  if (owner == 0) BecomeOwner(std::move(kept_fds), told.get(), take, serve, hangup);
  const int fork_error = errno;
  ::sigaction(SIGHUP, &hangup, nullptr);
  if (owner < 0) return fork_error == ENOMEM ? OwnerStart::kOutOfMemory : OwnerStart::kFailed;
  told.reset();
  const char answered = AwaitAnswer(answer.get());
  if (answered == kOwns) return OwnerStart::kOwns;
  // Silent, failed or gone: whatever it did, it must not take the clipboard
  // after this, nor hold it unseen.
  EndOwner(owner);
  return answered == kOutOfMemory ? OwnerStart::kOutOfMemory : OwnerStart::kFailed;
}

}  // namespace brenvolisca::posix
