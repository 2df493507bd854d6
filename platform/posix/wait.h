// Waiting on descriptors that peers drive (a display server, a clipboard's
// owner, a reader of ours) with a deadline on every wait, so that no peer can
// keep a run waiting for good.
#ifndef BRENVOLISCA_PLATFORM_POSIX_WAIT_H_
#define BRENVOLISCA_PLATFORM_POSIX_WAIT_H_

#include <poll.h>

#include <chrono>
#include <span>

namespace brenvolisca::posix {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;
inline constexpr Deadline kNoDeadline = Deadline::max();
inline Deadline After(Clock::duration wait) { return Clock::now() + wait; }

// How long the program's own run may go on waiting on its peers, counted
// from its start, so that it ends in bounded time whatever a display server
// or a clipboard's owner does: every wait of the run ends by then. The
// background owner, which may serve for hours, has no such bound.
inline constexpr std::chrono::seconds kRunTimeLimit{12};

// `deadline`, or the end of the run's time when that comes first (in the
// background owner: `deadline` itself).
Deadline WithinRun(Deadline deadline) noexcept;

// Lifts the run's time limit, and its watchdog, for the rest of this
// process: for the background owner, once it has left the run behind.
void EndRunTimeLimit() noexcept;

// How far past its time limit a run may get before the watchdog ends it: for
// a run that waits where no deadline of ours reaches, inside a library.
inline constexpr std::chrono::seconds kRunWatchdogGrace{1};

// Arms the run's last resort: once kRunTimeLimit and kRunWatchdogGrace have
// passed since the start, `on_expiry` runs in a signal handler (so it may
// only make async-signal-safe calls) and the process then ends with exit
// status 1. The watchdog does not outlive a fork or an exec. Returns false,
// with nothing armed, when the system gives no timer.
bool ArmRunWatchdog(void (*on_expiry)() noexcept) noexcept;

// Disarms the watchdog for good: for a run whose remaining wait is a
// person's, such as a report's box on the screen. Never fails.
void DisarmRunWatchdog() noexcept;

// Waits until one of `fds` has an event, or `deadline` (kNoDeadline: none)
// has passed, or the run's time is up (WithinRun); interruptions by signals
// are waited through, and a failed poll is tried again, twice. Returns
// poll's count: above 0 when an event came, 0 when the deadline passed,
// below 0 when poll failed three times in a row.
int PollUntil(std::span<pollfd> fds, Deadline deadline) noexcept;

}  // namespace brenvolisca::posix

#endif  // BRENVOLISCA_PLATFORM_POSIX_WAIT_H_
