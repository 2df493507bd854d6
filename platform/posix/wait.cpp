#include "platform/posix/wait.h"

#include <errno.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

namespace brenvolisca::posix {
namespace {

// How many failed polls in a row make a wait fail.
constexpr int kPollAttempts = 3;

// Set before main runs, so that the run's time counts from the start.
Deadline run_ends = Clock::now() + kRunTimeLimit;

// The watchdog's timer and what it runs. A realtime signal of its own: the
// connect's alarm has SIGALRM, and its handler comes and goes.
timer_t watchdog;
bool watchdog_armed = false;
void (*volatile watchdog_expiry)() noexcept = nullptr;

void OnWatchdog(int) {
  if (void (*expiry)() noexcept = watchdog_expiry) expiry();
  ::_exit(1);
}

}  // namespace

bool ArmRunWatchdog(void (*on_expiry)() noexcept) noexcept {
  if (watchdog_armed) return true;
  if (run_ends == kNoDeadline) return false;
  watchdog_expiry = on_expiry;
  struct sigaction action {};
  action.sa_handler = OnWatchdog;
  sigfillset(&action.sa_mask);
  const int signal = SIGRTMIN;
  if (::sigaction(signal, &action, nullptr) != 0) return false;
  sigevent event{};
  event.sigev_notify = SIGEV_SIGNAL;
  event.sigev_signo = signal;
  if (::timer_create(CLOCK_MONOTONIC, &event, &watchdog) != 0) return false;
  // Counted from the same start as every deadline of the run.
  const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(
      run_ends + kRunWatchdogGrace - Clock::now());
  itimerspec when{};
  const long long ns = std::max<long long>(left.count(), 1);
  when.it_value.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
  when.it_value.tv_nsec = static_cast<long>(ns % 1'000'000'000);
  if (::timer_settime(watchdog, 0, &when, nullptr) != 0) {
    ::timer_delete(watchdog);
    return false;
  }
  watchdog_armed = true;
  return true;
}

void DisarmRunWatchdog() noexcept {
  if (!watchdog_armed) return;
  // In a child of the run the timer is gone already (timers do not outlive
  // a fork), but the handler is still there: a stray signal must not end
  // the background owner.
  ::timer_delete(watchdog);
  ::signal(SIGRTMIN, SIG_IGN);
  watchdog_armed = false;
}

Deadline WithinRun(Deadline deadline) noexcept { return std::min(deadline, run_ends); }

void EndRunTimeLimit() noexcept {
  run_ends = kNoDeadline;
  DisarmRunWatchdog();
}

int PollUntil(std::span<pollfd> fds, Deadline deadline) noexcept {
  deadline = WithinRun(deadline);
  int failures = 0;
  for (;;) {
    int timeout_ms = -1;
    if (deadline != kNoDeadline) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      // Rounded up, so that a wait never ends just before its deadline; and
      // a poll is never asked to wait longer than an int of milliseconds.
      timeout_ms = static_cast<int>(std::clamp<long long>(left, 0, 60'000));
    }
    const int polled = ::poll(fds.data(), fds.size(), timeout_ms);
    if (polled > 0) return polled;
    if (polled < 0 && errno != EINTR) {
      // The kernel may be short of memory for a moment (ENOMEM): one failed
      // wait is no answer from the peer, and taking it for one would end a
      // transfer, or an owner, that nothing is wrong with.
      if (++failures >= kPollAttempts) return polled;
      continue;
    }
    failures = 0;
    if (polled == 0 && deadline != kNoDeadline && Clock::now() >= deadline) return 0;
  }
}

}  // namespace brenvolisca::posix
