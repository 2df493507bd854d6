// Keeping the clipboard's text alive after the program has ended: on desktops
// where the clipboard's owner serves its content itself, a detached process
// of ours stays behind as that owner.
#ifndef BRENVOLISCA_PLATFORM_BACKGROUND_OWNER_H_
#define BRENVOLISCA_PLATFORM_BACKGROUND_OWNER_H_

#include <functional>

namespace brenvolisca {

// Runs `own` in a detached background process: its own session, standard
// input, output and error on /dev/null, working directory "/", no other
// descriptor inherited, SIGPIPE ignored. `own` must connect to the display
// anew, take the clipboard, call `ready()` once the ownership is confirmed,
// and return when it stops serving (another client took the clipboard, or the
// display went away); the process then exits. Anything `own` throws ends the
// process quietly.
//
// Returns once `own` has called `ready()`. Throws
// Exception(kCannotOpenClipboard) when the background process cannot be
// started, or ends or stalls for `timeout_ms` before calling `ready()`.
void RunBackgroundOwner(const std::function<void(const std::function<void()>& ready)>& own,
                        int timeout_ms);

}  // namespace brenvolisca

#endif  // BRENVOLISCA_PLATFORM_BACKGROUND_OWNER_H_
