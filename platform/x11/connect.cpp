#include "platform/x11/connect.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include "platform/posix/descriptor.h"

namespace brenvolisca::x11 {
namespace {

using posix::UniqueFd;

// Set once a server did not answer in time.
bool server_stuck = false;

// The descriptors that the connection's socket can get: the lowest ones not
// in use when the connect begins. The system gives every new descriptor the
// lowest number free, and while libxcb connects nothing else in the process
// opens one, so whatever libxcb opens (its socket, a socket that fails to
// connect, the authority file) lands among the first few of them; libxcb
// does not say which is its socket until the connect is over.
constexpr int kCandidateCount = 16;
volatile sig_atomic_t candidate_fds[kCandidateCount];

// Whether the deadline has come.
volatile sig_atomic_t deadline_passed = 0;

// libxcb waits for the server's first answer in a poll that it repeats after
// every interruption; shutting the socket down is what ends that wait: the
// next poll sees the end of the connection, and libxcb gives up. Every
// socket among the candidates is one that libxcb opened.
void OnDeadline(int) {
  const int saved_errno = errno;
  for (const volatile sig_atomic_t& candidate : candidate_fds) {
    const int fd = candidate;
    struct stat st;
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode)) ::shutdown(fd, SHUT_RDWR);
  }
  deadline_passed = 1;
  errno = saved_errno;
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

// An alarm at `deadline`, repeated every few milliseconds after it until
// this is destroyed, handled by OnDeadline. The repeats catch a socket that
// did not exist yet at the first alarm.
class DeadlineAlarm {
 public:
  explicit DeadlineAlarm(posix::Deadline deadline) {
    deadline_passed = 0;
    struct sigaction on_deadline {};
    on_deadline.sa_handler = OnDeadline;
    sigemptyset(&on_deadline.sa_mask);
    ::sigaction(SIGALRM, &on_deadline, &saved_action_);
    const auto wait = std::chrono::duration_cast<std::chrono::microseconds>(
        deadline - posix::Clock::now());
    const long long first = wait.count() > 0 ? wait.count() : 1;
    itimerval timer{};
    timer.it_interval.tv_usec = 20'000;
    timer.it_value.tv_sec = static_cast<time_t>(first / 1'000'000);
    timer.it_value.tv_usec = static_cast<suseconds_t>(first % 1'000'000);
    ::setitimer(ITIMER_REAL, &timer, &saved_timer_);
  }
  DeadlineAlarm(const DeadlineAlarm&) = delete;
  DeadlineAlarm& operator=(const DeadlineAlarm&) = delete;
  ~DeadlineAlarm() {
    ::setitimer(ITIMER_REAL, &saved_timer_, nullptr);
    ::sigaction(SIGALRM, &saved_action_, nullptr);
    for (volatile sig_atomic_t& candidate : candidate_fds) candidate = -1;
  }

 private:
  struct sigaction saved_action_ {};
  itimerval saved_timer_{};
};

// The authority file libxcb would read the display's cookie from: XAUTHORITY,
// else ~/.Xauthority, as libXau names it. libXau reads it to its end, entry
// by entry, without any bound: an endless file (/dev/zero), a FIFO or a huge
// one would keep the connect spinning or waiting for as long as it lasts. A
// real authority file holds a few entries of some dozen bytes each.
constexpr off_t kMaxAuthorityBytes = off_t{1} << 20;

// Whether libXau may be left to read the authority file: there is none that
// can be looked at (libXau, which cannot open it either, then connects
// without a cookie), or it is a regular file of a sane size. Links are
// followed, as libXau follows them.
// Needs no memory: the connect may not fail for the want of it.
bool AuthorityFileReadable() noexcept {
  char home_file[PATH_MAX];
  const char* path = std::getenv("XAUTHORITY");
  if (!path) {
    const char* home = std::getenv("HOME");
    if (!home) return true;
    const int length = std::snprintf(home_file, sizeof home_file, "%s/.Xauthority", home);
    // A path too long for the system is one that nobody can open.
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof home_file) return true;
    path = home_file;
  }
  struct stat st;
  if (::stat(path, &st) != 0) return true;
  return S_ISREG(st.st_mode) && st.st_size <= kMaxAuthorityBytes;
}

// Notes the lowest descriptors not in use in candidate_fds, before the
// alarm that reads them is set.
void NoteCandidates() {
  int next = 0;
  for (int fd = 0; next < kCandidateCount && fd < kCandidateCount * 1024; ++fd) {
    if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) candidate_fds[next++] = fd;
  }
  while (next < kCandidateCount) candidate_fds[next++] = -1;
}

}  // namespace

xcb_connection_t* ConnectWithin(posix::Deadline deadline, int* screen) noexcept {
  if (server_stuck) return nullptr;
  if (!AuthorityFileReadable()) return nullptr;
  const StandardErrorMuted muted;
  xcb_connection_t* connection;
  bool late;
  {
    NoteCandidates();
    const DeadlineAlarm alarm(posix::WithinRun(deadline));
    connection = xcb_connect(nullptr, screen);
    late = deadline_passed != 0;
  }
  if (late) server_stuck = true;
  if (late || xcb_connection_has_error(connection)) {
    xcb_disconnect(connection);
    return nullptr;
  }
  return connection;
}

}  // namespace brenvolisca::x11
