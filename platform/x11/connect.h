// Connecting to the X display with a bound on the wait: libxcb's own connect
// waits for the server's answer for as long as it takes, which for a stopped
// server is for ever.
#ifndef BRENVOLISCA_PLATFORM_X11_CONNECT_H_
#define BRENVOLISCA_PLATFORM_X11_CONNECT_H_

#include <xcb/xcb.h>

#include "platform/posix/wait.h"

namespace brenvolisca::x11 {

// Connects to the display that libxcb finds by its usual means (DISPLAY,
// XAUTHORITY), waiting for the server's answer until `deadline`, and stores
// the screen it names in `*screen`. Returns nullptr when no display is named
// or can be reached, the server refuses us, or it does not answer in time,
// and when the authority file is there but is not a regular file of at most
// 1 MiB (libXau would read an endless or huge one for as long as it lasts);
// libxcb's own complaints (a refusal's reason) never reach standard error.
// Once a server has failed to answer in time, every later call returns
// nullptr at once: a stuck server is not waited on twice. The caller owns the
// connection (xcb_disconnect).
// The wait ends at the deadline because the connection's socket is shut
// down then: it is one of the lowest descriptors that were free when the
// call began, since no other thread may open descriptors during the call.
xcb_connection_t* ConnectWithin(posix::Deadline deadline, int* screen) noexcept;

}  // namespace brenvolisca::x11

#endif  // BRENVOLISCA_PLATFORM_X11_CONNECT_H_
