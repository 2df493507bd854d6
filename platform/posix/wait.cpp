#include "platform/posix/wait.h"

#include <errno.h>

#include <algorithm>

namespace brenvolisca::posix {
namespace {

// Set before main runs, so that the run's time counts from the start.
Deadline run_ends = Clock::now() + kRunTimeLimit;

}  // namespace

Deadline WithinRun(Deadline deadline) noexcept { return std::min(deadline, run_ends); }

void EndRunTimeLimit() noexcept { run_ends = kNoDeadline; }

int PollUntil(std::span<pollfd> fds, Deadline deadline) noexcept {
  deadline = WithinRun(deadline);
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
    if (polled > 0 || (polled < 0 && errno != EINTR)) return polled;
    if (polled == 0 && deadline != kNoDeadline && Clock::now() >= deadline) return 0;
  }
}

}  // namespace brenvolisca::posix
