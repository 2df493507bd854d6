// The read alone, as a run on a Wayland clipboard does it: connect, bind the
// data-control manager and the seat, learn the selection's types, receive the
// text through a pipe and read it to its end, and exit. It joins nothing and
// takes no clipboard: timed beside `wl-paste -n`, it shows how much of a
// small run is the owner's answer, which no run can start its work before.
//
//   wayland_read_floor    (on $WAYLAND_DISPLAY; exit 0 once a text was read,
//                          1 for an empty clipboard, 2 when it could not read)
#include "platform/selection/clipboard_backend.h"

int main() {
  try {
    const auto clipboard = brenvolisca::selection::OpenWaylandClipboard();
    if (!clipboard) return 2;
    return clipboard->ReadText().size() == 0 ? 1 : 0;
  } catch (...) {
    return 2;
  }
}
