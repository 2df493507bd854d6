// The least that any run on an X11 clipboard must do, as one program to time
// a run of brenvolisca against: connect; intern the atoms and learn a server
// time in one round trip; ask the owner for the text (ConvertSelection) and
// await its SelectionNotify; take the text with GetProperty, deleting it;
// take the clipboard (SetSelectionOwner) and confirm it (GetSelectionOwner);
// fork the process that would serve the text, and exit. Five round trips,
// counting the connection's set-up. It joins nothing, has no bounds on its
// waits and serves nobody: it is a stopwatch's floor, not a clipboard tool.
// Built statically where the archives are there, so that it loads nothing.
//
//   x11_protocol_limit    (on $DISPLAY; exit 0 once it owned the clipboard)
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

template <class T>
struct Freed {
  T* p;
  ~Freed() { std::free(p); }
  T* operator->() const { return p; }
  explicit operator bool() const { return p != nullptr; }
};

}  // namespace

int main() {
  int screen_number = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screen_number);
  if (xcb_connection_has_error(c)) return 2;
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);

  const xcb_window_t window = xcb_generate_id(c);
  const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_create_window(c, 0, window, screens.data->root, 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK,
                    &mask);
  // An empty append changes the property all the same; its report has the time.
  xcb_change_property(c, XCB_PROP_MODE_APPEND, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0,
                      nullptr);
  const char* const names[] = {"CLIPBOARD", "UTF8_STRING", "LIMIT_TRANSFER"};
  xcb_intern_atom_cookie_t cookies[3];
  for (int i = 0; i < 3; ++i)
    cookies[i] = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(names[i])),
                                 names[i]);
  xcb_atom_t atoms[3];
  for (int i = 0; i < 3; ++i) {
    Freed<xcb_intern_atom_reply_t> reply{xcb_intern_atom_reply(c, cookies[i], nullptr)};
    if (!reply) return 2;
    atoms[i] = reply->atom;
  }
  const xcb_atom_t clipboard = atoms[0], utf8 = atoms[1], property = atoms[2];
  xcb_timestamp_t time = XCB_CURRENT_TIME;
  while (time == XCB_CURRENT_TIME) {
    Freed<xcb_generic_event_t> event{xcb_wait_for_event(c)};
    if (!event) return 2;
    if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY)
      time = reinterpret_cast<xcb_property_notify_event_t*>(event.p)->time;
  }

  xcb_convert_selection(c, window, clipboard, utf8, property, time);
  xcb_flush(c);
  xcb_atom_t delivered = XCB_NONE;
  for (;;) {
    Freed<xcb_generic_event_t> event{xcb_wait_for_event(c)};
    if (!event) return 2;
    if ((event->response_type & 0x7f) != XCB_SELECTION_NOTIFY) continue;
    delivered = reinterpret_cast<xcb_selection_notify_event_t*>(event.p)->property;
    break;
  }
  if (delivered != XCB_NONE) {
    Freed<xcb_get_property_reply_t> text{xcb_get_property_reply(
        c, xcb_get_property(c, 1, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 20),
        nullptr)};
    if (!text) return 2;
  }

  xcb_set_selection_owner(c, window, clipboard, time);
  Freed<xcb_get_selection_owner_reply_t> owner{
      xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, clipboard), nullptr)};
  if (!owner || owner->owner != window) return 2;
  if (fork() == 0) _exit(0);
  return 0;
}
