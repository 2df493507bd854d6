// x11_peer: the other X11 clients that the end-to-end tests need and that
// xclip and xsel cannot play: owners that misbehave on purpose, clipboard
// managers, a requestor that vanishes mid-transfer, a MULTIPLE requestor, a
// client that keeps taking the clipboard, and one that fakes its loss.
//
//   x11_peer own [--chunk N] [--die-after K] [--no-targets] [--endless]
//                [--size-hint H] TARGET=FILE...
//       Owns CLIPBOARD and serves each TARGET with FILE's bytes, through INCR
//       when they exceed N bytes (default 65536); with --die-after, exits
//       after sending K chunks; with --endless, an INCR transfer starts over
//       instead of ending; with --size-hint, the INCR property says H bytes.
//       Exits when another client takes CLIPBOARD.
//   x11_peer manager saves|saves-owning-first|refuses|silent|keeps-asking|
//                    confirms-unfetched
//       Owns CLIPBOARD_MANAGER. "saves": on SAVE_TARGETS, fetches TARGETS and
//       then every target through one MULTIPLE request, confirms, and once
//       the requestor's window is gone takes CLIPBOARD and serves the copy.
//       "saves-owning-first" takes CLIPBOARD before it confirms. "refuses"
//       answers with None, "silent" never answers, "keeps-asking" asks the
//       clipboard's owner for TARGETS every half second and never answers.
//       "confirms-unfetched" confirms at once without fetching anything.
//   x11_peer read TARGET [--stop-after K]
//       Writes the CLIPBOARD's content as TARGET to standard output; exits 3
//       when refused. With --stop-after, exits after K INCR chunks without
//       finishing.
//   x11_peer read-and-take TARGET
//       Asks for TARGET and takes CLIPBOARD in the same request batch, so that
//       the owner loses the selection right after the request; writes the
//       answer to standard output.
//   x11_peer multiple [--sizes] [--repeat N] TARGET...
//       Requests all TARGETs (N times over) through one MULTIPLE; prints one
//       line per pair: TARGET, the reply's type (or None) and the bytes in
//       hex, or with --sizes their number.
//   x11_peer taker TEXT
//       Takes CLIPBOARD again and again, every few milliseconds, serving TEXT.
//   x11_peer fake-clear
//       Sends the CLIPBOARD's owner a SelectionClear of its own making, as if
//       the owner had lost the selection; exits once the server has it.
//
// Every mode that owns something prints "ready" on a line of its own once
// the ownership is confirmed.

#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

xcb_connection_t* c;
xcb_window_t window;

[[noreturn]] void Die(const char* why) {
  std::fprintf(stderr, "x11_peer: %s\n", why);
  std::exit(2);
}

xcb_atom_t Atom(const std::string& name) {
  auto* reply = xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<uint16_t>(name.size()), name.data()), nullptr);
  if (!reply) Die("InternAtom failed");
  const xcb_atom_t atom = reply->atom;
  std::free(reply);
  return atom;
}

std::string AtomName(xcb_atom_t atom) {
  if (atom == XCB_NONE) return "None";
  auto* reply = xcb_get_atom_name_reply(c, xcb_get_atom_name(c, atom), nullptr);
  if (!reply) return "?";
  std::string name(xcb_get_atom_name_name(reply), xcb_get_atom_name_name_length(reply));
  std::free(reply);
  return name;
}

void Ready() {
  std::printf("ready\n");
  std::fflush(stdout);
}

// The next event, or nullptr after timeout_ms (-1: no limit).
xcb_generic_event_t* NextEvent(int timeout_ms) {
  xcb_flush(c);
  for (;;) {
    if (xcb_generic_event_t* event = xcb_poll_for_event(c)) return event;
    if (xcb_connection_has_error(c)) std::exit(0);
    pollfd pfd{xcb_get_file_descriptor(c), POLLIN, 0};
    if (::poll(&pfd, 1, timeout_ms) == 0) return nullptr;
  }
}

int Type(const xcb_generic_event_t* event) { return event->response_type & 0x7f; }

// The first event of `type` (an Event) that `wanted` accepts, the others
// before it dropped; dies with `what` after `timeout_ms` without one.
template <class Event, class Wanted>
Event AwaitEvent(int type, int timeout_ms, const char* what, Wanted wanted) {
  for (;;) {
    xcb_generic_event_t* event = NextEvent(timeout_ms);
    if (!event) Die(what);
    const bool typed = Type(event) == type;
    const Event found = typed ? *reinterpret_cast<const Event*>(event) : Event{};
    std::free(event);
    if (typed && wanted(found)) return found;
  }
}

xcb_timestamp_t ServerTime() {
  const xcb_atom_t clock = Atom("X11_PEER_CLOCK");
  xcb_change_property(c, XCB_PROP_MODE_APPEND, window, clock, XCB_ATOM_INTEGER, 32, 0, nullptr);
  return AwaitEvent<xcb_property_notify_event_t>(
             XCB_PROPERTY_NOTIFY, 5000, "no PropertyNotify",
             [&](const auto& notify) { return notify.atom == clock; })
      .time;
}

void Own(xcb_atom_t selection, xcb_timestamp_t time) {
  xcb_set_selection_owner(c, window, selection, time);
  auto* reply = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr);
  if (!reply || reply->owner != window) Die("could not own the selection");
  std::free(reply);
}

void Notify(const xcb_selection_request_event_t& request, xcb_atom_t property) {
  xcb_selection_notify_event_t notify{};
  notify.response_type = XCB_SELECTION_NOTIFY;
  notify.time = request.time;
  notify.requestor = request.requestor;
  notify.selection = request.selection;
  notify.target = request.target;
  notify.property = property;
  char event[32] = {};
  std::memcpy(event, &notify, sizeof notify);
  xcb_send_event(c, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, event);
  xcb_flush(c);
}

struct Property {
  xcb_atom_t type = XCB_NONE;
  int format = 0;
  std::string bytes;
};

Property ReadProperty(xcb_window_t owner, xcb_atom_t property, bool remove) {
  auto* reply = xcb_get_property_reply(
      c, xcb_get_property(c, remove, owner, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1u << 28),
      nullptr);
  if (!reply) Die("GetProperty failed");
  Property p;
  p.type = reply->type;
  p.format = reply->format;
  p.bytes.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                 xcb_get_property_value_length(reply));
  std::free(reply);
  return p;
}

std::vector<xcb_atom_t> Atoms(const std::string& bytes) {
  std::vector<xcb_atom_t> atoms(bytes.size() / 4);
  std::memcpy(atoms.data(), bytes.data(), atoms.size() * 4);
  return atoms;
}

// Waits for the SelectionNotify answering a ConvertSelection of ours.
xcb_atom_t AwaitNotify(xcb_atom_t selection) {
  return AwaitEvent<xcb_selection_notify_event_t>(
             XCB_SELECTION_NOTIFY, 10000, "no SelectionNotify",
             [&](const auto& notify) { return notify.selection == selection; })
      .property;
}

// Reads an INCR transfer into `p`, chunk by chunk; stops after `stop_after`
// chunks when it is not negative.
void ReadIncrementally(xcb_atom_t property, Property& p, int stop_after) {
  p.bytes.clear();
  for (int chunks = 0;; ++chunks) {
    if (stop_after >= 0 && chunks == stop_after) return;
    AwaitEvent<xcb_property_notify_event_t>(
        XCB_PROPERTY_NOTIFY, 10000, "INCR transfer stalled", [&](const auto& notify) {
          return notify.atom == property && notify.state == XCB_PROPERTY_NEW_VALUE;
        });
    Property chunk = ReadProperty(window, property, true);
    p.type = chunk.type;
    p.format = chunk.format;
    if (chunk.bytes.empty()) return;
    p.bytes += chunk.bytes;
  }
}

std::optional<Property> Fetch(xcb_atom_t selection, xcb_atom_t target, xcb_atom_t property,
                              xcb_timestamp_t time, int stop_after = -1) {
  xcb_convert_selection(c, window, selection, target, property, time);
  if (AwaitNotify(selection) == XCB_NONE) return std::nullopt;
  Property p = ReadProperty(window, property, true);
  if (p.type == Atom("INCR")) ReadIncrementally(property, p, stop_after);
  return p;
}

// Serving targets as an owner, with INCR for those larger than `chunk`.
struct Owner {
  std::map<xcb_atom_t, Property> data;
  bool list_targets = true;
  std::size_t chunk = 65536;
  int die_after = -1;
  bool endless = false;
  std::optional<uint32_t> size_hint;
  int chunks_sent = 0;
  struct Transfer {
    const Property* p;
    std::size_t offset;
  };
  std::map<std::pair<xcb_window_t, xcb_atom_t>, Transfer> transfers;

  void Answer(const xcb_selection_request_event_t& request) {
    const xcb_atom_t property = request.property ? request.property : request.target;
    if (request.target == Atom("TARGETS") && list_targets) {
      std::vector<xcb_atom_t> targets = {Atom("TARGETS")};
      for (const auto& [target, p] : data) targets.push_back(target);
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_ATOM,
                          32, targets.size(), targets.data());
      return Notify(request, property);
    }
    const auto found = data.find(request.target);
    if (found == data.end()) return Notify(request, XCB_NONE);
    const Property& p = found->second;
    if (p.bytes.size() <= chunk) {
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, property, p.type, p.format,
                          p.bytes.size() * 8 / p.format, p.bytes.data());
    } else {
      const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
      xcb_change_window_attributes(c, request.requestor, XCB_CW_EVENT_MASK, &mask);
      const uint32_t size = size_hint ? *size_hint : p.bytes.size();
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, property, Atom("INCR"), 32,
                          1, &size);
      transfers[{request.requestor, property}] = Transfer{&p, 0};
    }
    Notify(request, property);
  }

  void Continue(const xcb_property_notify_event_t& notify) {
    if (notify.state != XCB_PROPERTY_DELETE) return;
    const auto found = transfers.find({notify.window, notify.atom});
    if (found == transfers.end()) return;
    Transfer& t = found->second;
    if (die_after >= 0 && chunks_sent == die_after) std::_Exit(0);
    if (endless && t.offset == t.p->bytes.size()) t.offset = 0;
    const std::string_view rest = std::string_view(t.p->bytes).substr(t.offset, chunk);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, notify.window, notify.atom, t.p->type, 8,
                        rest.size(), rest.data());
    xcb_flush(c);
    t.offset += rest.size();
    ++chunks_sent;
    if (rest.empty()) transfers.erase(found);
  }

  // Handles one event; false when the selection was taken away.
  bool Handle(const xcb_generic_event_t* event, xcb_atom_t selection) {
    switch (Type(event)) {
      case XCB_SELECTION_REQUEST: {
        const auto* request = reinterpret_cast<const xcb_selection_request_event_t*>(event);
        if (request->selection == selection) Answer(*request);
        break;
      }
      case XCB_PROPERTY_NOTIFY:
        Continue(*reinterpret_cast<const xcb_property_notify_event_t*>(event));
        break;
      case XCB_SELECTION_CLEAR:
        if (reinterpret_cast<const xcb_selection_clear_event_t*>(event)->selection == selection)
          return false;
        break;
    }
    return true;
  }
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Die("cannot read a data file");
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

int RunOwn(int argc, char** argv) {
  Owner owner;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--chunk" && i + 1 < argc) {
      owner.chunk = std::strtoul(argv[++i], nullptr, 10);
    } else if (arg == "--die-after" && i + 1 < argc) {
      owner.die_after = std::atoi(argv[++i]);
    } else if (arg == "--no-targets") {
      owner.list_targets = false;
    } else if (arg == "--endless") {
      owner.endless = true;
    } else if (arg == "--size-hint" && i + 1 < argc) {
      owner.size_hint = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
    } else {
      const std::size_t eq = arg.rfind('=');
      if (eq == std::string::npos) Die("expected TARGET=FILE");
      const xcb_atom_t target = Atom(arg.substr(0, eq));
      owner.data[target] = Property{target, 8, ReadFile(arg.substr(eq + 1))};
    }
  }
  const xcb_atom_t clipboard = Atom("CLIPBOARD");
  Own(clipboard, ServerTime());
  Ready();
  for (;;) {
    xcb_generic_event_t* event = NextEvent(-1);
    const bool owns = owner.Handle(event, clipboard);
    std::free(event);
    if (!owns) return 0;
  }
}

int RunManager(const std::string& behaviour) {
  const xcb_atom_t manager = Atom("CLIPBOARD_MANAGER");
  const xcb_atom_t clipboard = Atom("CLIPBOARD");
  const xcb_atom_t save_targets = Atom("SAVE_TARGETS");
  Own(manager, ServerTime());
  Ready();
  Owner keeper;
  bool keeping = false;
  // The window whose end hands the clipboard to us, once we have its copy.
  xcb_window_t saved_from = XCB_NONE;
  for (;;) {
    xcb_generic_event_t* event = NextEvent(-1);
    if (keeping) keeper.Handle(event, clipboard);
    if (Type(event) == XCB_DESTROY_NOTIFY &&
        reinterpret_cast<xcb_destroy_notify_event_t*>(event)->window == saved_from) {
      Own(clipboard, ServerTime());
      keeping = true;
    }
    if (Type(event) == XCB_SELECTION_REQUEST) {
      const auto request = *reinterpret_cast<xcb_selection_request_event_t*>(event);
      if (request.selection != manager) {
      } else if (request.target != save_targets || behaviour == "refuses") {
        Notify(request, XCB_NONE);
      } else if (behaviour == "confirms-unfetched") {
        Notify(request, request.property);
      } else if (behaviour == "keeps-asking") {
        for (;;) {
          Fetch(clipboard, Atom("TARGETS"), Atom("X11_PEER_ASKED"), XCB_CURRENT_TIME);
          ::usleep(500'000);
        }
      } else if (behaviour == "saves" || behaviour == "saves-owning-first") {
        const xcb_timestamp_t time = ServerTime();
        const xcb_atom_t property = Atom("X11_PEER_SAVED");
        std::optional<Property> targets = Fetch(clipboard, Atom("TARGETS"), property, time);
        if (!targets) Die("the owner refused TARGETS");
        std::vector<xcb_atom_t> pairs;
        std::vector<xcb_atom_t> wanted;
        for (xcb_atom_t target : Atoms(targets->bytes)) {
          if (target == Atom("TARGETS") || target == Atom("MULTIPLE") ||
              target == Atom("TIMESTAMP") || target == save_targets)
            continue;
          wanted.push_back(target);
          pairs.push_back(target);
          pairs.push_back(Atom("X11_PEER_SAVED_" + std::to_string(wanted.size())));
        }
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, property, Atom("ATOM_PAIR"), 32,
                            pairs.size(), pairs.data());
        const std::optional<Property> pair_list = Fetch(clipboard, Atom("MULTIPLE"), property, time);
        if (!pair_list) Die("the owner refused MULTIPLE");
        const std::vector<xcb_atom_t> answered = Atoms(pair_list->bytes);
        keeper.data.clear();
        for (std::size_t i = 0; i + 1 < answered.size(); i += 2) {
          if (answered[i + 1] == XCB_NONE) continue;
          Property p = ReadProperty(window, answered[i + 1], true);
          if (p.type == Atom("INCR")) ReadIncrementally(answered[i + 1], p, -1);
          keeper.data[answered[i]] = p;
        }
        if (behaviour == "saves-owning-first") {
          Own(clipboard, time);
          keeping = true;
        } else {
          saved_from = request.requestor;
          const uint32_t watch = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
          xcb_change_window_attributes(c, saved_from, XCB_CW_EVENT_MASK, &watch);
        }
        Notify(request, request.property);
      }
    }
    std::free(event);
  }
}

int RunRead(const std::string& target, int stop_after) {
  const std::optional<Property> p =
      Fetch(Atom("CLIPBOARD"), Atom(target), Atom("X11_PEER_READ"), ServerTime(), stop_after);
  if (!p) return 3;
  std::fwrite(p->bytes.data(), 1, p->bytes.size(), stdout);
  return 0;
}

// Asks for TARGET and, in the same breath, takes CLIPBOARD away from the
// owner: its answer must still arrive.
int RunReadAndTake(const std::string& target) {
  const xcb_atom_t clipboard = Atom("CLIPBOARD");
  const xcb_atom_t property = Atom("X11_PEER_READ");
  const xcb_timestamp_t time = ServerTime();
  xcb_convert_selection(c, window, clipboard, Atom(target), property, time);
  xcb_set_selection_owner(c, window, clipboard, time);
  if (AwaitNotify(clipboard) == XCB_NONE) return 3;
  const Property p = ReadProperty(window, property, true);
  std::fwrite(p.bytes.data(), 1, p.bytes.size(), stdout);
  return 0;
}

int RunMultiple(int argc, char** argv) {
  bool sizes = false;
  int repeat = 1;
  std::vector<xcb_atom_t> targets;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--sizes")
      sizes = true;
    else if (arg == "--repeat" && i + 1 < argc)
      repeat = std::atoi(argv[++i]);
    else
      targets.push_back(Atom(arg));
  }
  const xcb_atom_t property = Atom("X11_PEER_MULTIPLE");
  std::vector<xcb_atom_t> pairs;
  for (int round = 0; round < repeat; ++round) {
    for (xcb_atom_t target : targets) {
      pairs.push_back(target);
      pairs.push_back(Atom("X11_PEER_PAIR_" + std::to_string(pairs.size() / 2)));
    }
  }
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, property, Atom("ATOM_PAIR"), 32,
                      pairs.size(), pairs.data());
  const std::optional<Property> pair_list =
      Fetch(Atom("CLIPBOARD"), Atom("MULTIPLE"), property, ServerTime());
  if (!pair_list) return 3;
  const std::vector<xcb_atom_t> answered = Atoms(pair_list->bytes);
  for (std::size_t i = 0; i + 1 < answered.size(); i += 2) {
    std::string type = "None";
    std::string hex;
    if (answered[i + 1] != XCB_NONE) {
      Property p = ReadProperty(window, answered[i + 1], true);
      type = AtomName(p.type);
      if (sizes) hex = std::to_string(p.bytes.size());
      for (std::size_t i = 0; !sizes && i < p.bytes.size(); ++i) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned char>(p.bytes[i]));
        hex += digits;
      }
    }
    std::printf("%s\t%s\t%s\n", AtomName(answered[i]).c_str(), type.c_str(), hex.c_str());
  }
  return 0;
}

int RunTaker(const std::string& text) {
  const xcb_atom_t clipboard = Atom("CLIPBOARD");
  Owner owner;
  owner.data[Atom("UTF8_STRING")] = Property{Atom("UTF8_STRING"), 8, text};
  Own(clipboard, XCB_CURRENT_TIME);
  Ready();
  for (;;) {
    xcb_generic_event_t* event = NextEvent(3);
    if (event) {
      owner.Handle(event, clipboard);
      std::free(event);
    } else {
      xcb_set_selection_owner(c, window, clipboard, XCB_CURRENT_TIME);
    }
  }
}

int RunFakeClear() {
  const xcb_atom_t clipboard = Atom("CLIPBOARD");
  auto* owner = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, clipboard), nullptr);
  if (!owner || owner->owner == XCB_NONE) Die("nobody owns the clipboard");
  xcb_selection_clear_event_t clear{};
  clear.response_type = XCB_SELECTION_CLEAR;
  clear.time = ServerTime();
  clear.owner = owner->owner;
  clear.selection = clipboard;
  std::free(owner);
  char event[32] = {};
  std::memcpy(event, &clear, sizeof clear);
  xcb_send_event(c, 0, clear.owner, XCB_EVENT_MASK_NO_EVENT, event);
  // The reply comes once the server has passed the event on.
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) Die("no mode");
  int screen_number = 0;
  c = xcb_connect(nullptr, &screen_number);
  if (xcb_connection_has_error(c)) Die("cannot connect");
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screen_number; ++i) xcb_screen_next(&screens);
  window = xcb_generate_id(c);
  const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_create_window(c, 0, window, screens.data->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);

  const std::string mode = argv[1];
  if (mode == "own") return RunOwn(argc - 2, argv + 2);
  if (mode == "manager" && argc == 3) return RunManager(argv[2]);
  if (mode == "read" && (argc == 3 || argc == 5))
    return RunRead(argv[2], argc == 5 ? std::atoi(argv[4]) : -1);
  if (mode == "read-and-take" && argc == 3) return RunReadAndTake(argv[2]);
  if (mode == "multiple") return RunMultiple(argc - 2, argv + 2);
  if (mode == "taker" && argc == 3) return RunTaker(argv[2]);
  if (mode == "fake-clear" && argc == 2) return RunFakeClear();
  Die("unknown mode or arguments");
}
