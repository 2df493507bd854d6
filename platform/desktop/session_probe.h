// Asking the desktop's services whether they answer, before the report box's
// toolkit depends on them: GTK waits for the compositor and the session bus
// without any bound of its own, and one that takes our connection and never
// answers would keep the box off the screen until the helper is ended. Each
// probe is one short exchange over a local socket, bounded by a deadline,
// reading at most a few kilobytes of whatever the peer sends.
#ifndef BRENVOLISCA_PLATFORM_DESKTOP_SESSION_PROBE_H_
#define BRENVOLISCA_PLATFORM_DESKTOP_SESSION_PROBE_H_

#include <sys/types.h>

#include <string>
#include <string_view>

#include "platform/posix/wait.h"

namespace brenvolisca::desktop {

// How a Wayland compositor met our roundtrip.
enum class WaylandAnswer {
  kNone,      // nothing listens at its socket, or it refused or failed us
  kSilent,    // it took the connection but did not answer by the deadline
  kAnswered,  // it answered the roundtrip
};

// Connects to the Wayland compositor listening at the socket `path`, asks it
// for a roundtrip (wl_display.sync) and waits for its answer (the callback's
// done event) until `deadline`. Never throws.
WaylandAnswer ProbeWayland(const std::string& path, posix::Deadline deadline) noexcept;

// The first address of the D-Bus address list `addresses` (entries separated
// by ";") at which a bus answers our authentication as the user `uid` (SASL
// EXTERNAL) within `timeout`, each entry tried in turn with a timeout of its
// own (and within the run's time limit), or "" when none does. Only local sockets are
// tried ("unix:" with "path=" or "abstract=", values %-escaped or not); an
// entry of any other kind is passed over, never run or connected to.
// Never throws.
std::string AnsweringBus(std::string_view addresses, uid_t uid,
                         posix::Clock::duration timeout) noexcept;

}  // namespace brenvolisca::desktop

#endif  // BRENVOLISCA_PLATFORM_DESKTOP_SESSION_PROBE_H_
