#include "platform/desktop/report_box.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "platform/desktop/ownership.h"
#include "platform/desktop/report_protocol.h"
#include "platform/desktop/session_probe.h"
#include "platform/posix/descriptor.h"
#include "platform/posix/wait.h"
#include "platform/timeouts.h"
#include "platform/x11/connect.h"

namespace brenvolisca::desktop {
namespace {

using posix::After;
using posix::CloseDescriptors;
using posix::Deadline;
using posix::PollUntil;
using posix::UniqueFd;

// How long the helper may take to put its box on the screen: loading the
// toolkit and its font libraries, and, the first time after fonts were
// installed, fontconfig's scan of them, which for CJK fonts on a busy machine
// takes seconds. Within the run's time limit all the same.
constexpr std::chrono::seconds kHelperStartTimeout{10};

// Opens the helper at the absolute `path` for running it, walking from "/"
// one directory at a time and following no link, so that what is checked is
// what runs. Every directory on the way belongs to root or us, and one that
// others may write to counts only with its sticky bit, which keeps them from
// replacing what is ours in it (/tmp). The directory that holds the helper is
// writable by nobody else, sticky or not: the sticky bit does not keep others
// from putting a helper there where there was none. The helper is a regular
// file of root's or ours, writable by nobody else, and executable. Returns an
// O_PATH descriptor of it, or none.
UniqueFd OpenHelper(std::string_view path) {
  if (path.empty() || path.front() != '/') return UniqueFd();
  UniqueFd directory(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  struct stat st;
  if (!directory || ::fstat(directory.get(), &st) != 0) return UniqueFd();
  path.remove_prefix(1);
  for (;;) {
    if (!S_ISDIR(st.st_mode) || !OwnedByRootOrUs(st) ||
        (OthersMayWrite(st) && (st.st_mode & S_ISVTX) == 0))
      return UniqueFd();
    const std::size_t slash = path.find('/');
    if (slash == std::string_view::npos) break;
    const std::string name(path.substr(0, slash));
    path.remove_prefix(slash + 1);
    if (name.empty() || name == ".") continue;
    if (name == "..") return UniqueFd();
    directory.reset(::openat(directory.get(), name.c_str(),
                             O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!directory || ::fstat(directory.get(), &st) != 0) return UniqueFd();
  }
  if (OthersMayWrite(st)) return UniqueFd();
  // With O_PATH, O_NOFOLLOW opens a link itself, which the type check below
  // refuses.
  UniqueFd helper(::openat(directory.get(), std::string(path).c_str(),
                           O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!helper || ::fstat(helper.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      !OnlyRootOrUsMayChange(st) ||
      (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0)
    return UniqueFd();
  return helper;
}

// The helper beside the executable (a build tree, or a copy of the program
// with its helper), else the installed one. /proc/self/exe is already free of
// links; the installed path is fixed at build time, never derived from where
// the executable is.
UniqueFd FindHelper() {
  std::string beside;
  try {
    beside = ExtractFilePath(FileSystem().ExecutablePath()) + kReportBoxProgram;
  } catch (...) {
    // No path of our own: the installed helper is all there is.
  }
  UniqueFd helper = OpenHelper(beside);
  return helper ? std::move(helper) : OpenHelper(BRENVOLISCA_REPORT_BOX_PATH);
}

// How long the compositor and the session bus may take to answer a probe
// before the box goes without them: a local one answers within milliseconds,
// on a machine whose cores are all busy too; one that has not answered in a
// second is stopped or hung, and would keep the box off the screen.
constexpr std::chrono::seconds kServiceAnswerTimeout{1};

// The socket of the Wayland display that WAYLAND_DISPLAY names (a path, or a
// name in XDG_RUNTIME_DIR, as libwayland reads them), or "".
std::string WaylandSocketPath() {
  const char* name = std::getenv("WAYLAND_DISPLAY");
  if (!name || !*name) return "";
  if (name[0] == '/') return name;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || runtime[0] != '/') return "";
  return std::string(runtime) + "/" + name;
}

// Whether an X display answers our connection within the answer timeout.
bool XDisplayAnswers() {
  int screen;
  xcb_connection_t* connection = x11::ConnectWithin(After(kAnswerTimeout), &screen);
  if (!connection) return false;
  xcb_disconnect(connection);
  return true;
}

// The display the box goes to; the helper's toolkit is told no other.
enum class BoxDisplay { kNone, kWayland, kX11 };

// The Wayland display when its compositor answers a roundtrip, as the helper
// tries it first (on a Wayland desktop without Xwayland there is no X
// display); else the X display, when one answers. A compositor that took the
// connection but has not answered yet is still the one to try where no X
// display answers: it may only be slow, and the helper's start is bounded.
// Each probe takes a fraction of the toolkit's start, and no time at all
// when there is no display to name.
BoxDisplay ChooseDisplay() {
  const std::string wayland = WaylandSocketPath();
  const WaylandAnswer answer = wayland.empty()
                                   ? WaylandAnswer::kNone
                                   : ProbeWayland(wayland, After(kServiceAnswerTimeout));
  if (answer == WaylandAnswer::kAnswered) return BoxDisplay::kWayland;
  if (XDisplayAnswers()) return BoxDisplay::kX11;
  return answer == WaylandAnswer::kSilent ? BoxDisplay::kWayland : BoxDisplay::kNone;
}

// Whether every address in the D-Bus address list `value` is a local
// socket's. libdbus, which the accessibility bridge uses, also knows
// addresses that run a program ("unixexec:", "autolaunch:").
bool LocalBusAddresses(std::string_view value) {
  if (value.empty()) return false;
  while (!value.empty()) {
    const std::size_t end = value.find(';');
    const std::string_view address = value.substr(0, end);
    if (!address.empty() && !address.starts_with("unix:")) return false;
    value = end == std::string_view::npos ? std::string_view() : value.substr(end + 1);
  }
  return true;
}

// The address of the session bus the helper may use: the first of
// DBUS_SESSION_BUS_ADDRESS's local sockets whose bus answers us within a
// second (each its own), or without that variable the bus in
// XDG_RUNTIME_DIR (where libdbus and GIO look then) if it answers; else "".
// A list that names anything but local sockets is none.
std::string SessionBus() {
  std::string candidates;
  if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
    if (!LocalBusAddresses(bus)) return "";
    candidates = bus;
  } else if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
    candidates = std::string("unix:path=") + runtime + "/bus";
  } else {
    return "";
  }
  return AnsweringBus(candidates, ::geteuid(), kServiceAnswerTimeout);
}

// The user's home directory as the password database has it, or "".
std::string HomeDirectory() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry;
  passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      !found || !found->pw_dir || found->pw_dir[0] != '/')
    return "";
  return found->pw_dir;
}

// The environment the helper gets: what GTK needs to find the display, the
// session bus (for the accessibility bus) and its data, and nothing that
// makes GTK, GIO, GDK-Pixbuf, the input-method modules or the dynamic loader
// load code or read files of the caller's choosing: an allow-list.
//   - DISPLAY and XAUTHORITY, WAYLAND_DISPLAY and XDG_RUNTIME_DIR name the
//     display and its cookie or socket; WAYLAND_DISPLAY is left out when
//     the box goes to the X display, so that GDK tries no other;
//   - DBUS_SESSION_BUS_ADDRESS, the one local socket whose bus answered
//     (SessionBus). Without one, the bus is "disabled:", an address that
//     every D-Bus library refuses at once, so that none waits for a bus that
//     does not answer or starts one (libdbus and GIO would otherwise run
//     dbus-launch, whose bus outlives the box), and NO_AT_BRIDGE=1, with
//     which GTK does without the accessibility bridge, which needs the bus;
//   - XDG_DATA_DIRS, where icon themes, themes and GSettings schemas are;
//   - LANG, LC_ALL, LC_CTYPE, LC_MESSAGES, which glibc takes only as names of
//     installed locales (LANGUAGE, which gettext builds file paths from, is
//     left out);
//   - GDK_SCALE and GDK_DPI_SCALE, numbers by which a person enlarges
//     windows and text;
//   - HOME, as the password database has it rather than the caller: GTK's
//     settings.ini under it may name modules to load, and fontconfig finds a
//     font installed for this user only there.
// Left out, among all else: GTK_MODULES, GTK_PATH, GTK_EXE_PREFIX,
// GTK_DATA_PREFIX, GTK_IM_MODULE(_FILE), GTK_THEME, GIO_EXTRA_MODULES,
// GIO_MODULE_DIR, GDK_PIXBUF_MODULE_FILE, GDK_BACKEND, GSETTINGS_*,
// XDG_CONFIG_HOME, FONTCONFIG_*, XCURSOR_PATH, AT_SPI_BUS_ADDRESS and LD_*.
class HelperEnvironment {
 public:
  HelperEnvironment(BoxDisplay display, const std::string& bus) {
    for (const char* name : {"DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR",
                             "XDG_DATA_DIRS", "LANG", "LC_ALL", "LC_CTYPE", "LC_MESSAGES",
                             "GDK_SCALE", "GDK_DPI_SCALE"}) {
      if (display == BoxDisplay::kX11 && std::string_view(name) == "WAYLAND_DISPLAY") continue;
      if (const char* value = std::getenv(name)) Add(name, value);
    }
    if (!bus.empty()) {
      Add("DBUS_SESSION_BUS_ADDRESS", bus);
    } else {
      Add("DBUS_SESSION_BUS_ADDRESS", "disabled:");
      Add("NO_AT_BRIDGE", "1");
    }
    if (const std::string home = HomeDirectory(); !home.empty()) Add("HOME", home);
    for (std::string& entry : entries_) pointers_.push_back(entry.data());
    pointers_.push_back(nullptr);
  }
  char* const* get() { return pointers_.data(); }

 private:
  void Add(std::string_view name, std::string_view value) {
    entries_.push_back(std::string(name) + "=" + std::string(value));
  }
  std::vector<std::string> entries_;
  std::vector<char*> pointers_;
};

// A pipe whose read end holds `text`, with the write end already closed, so
// that the helper reads the text and then its end. Returns none when the pipe
// cannot take it all without waiting.
UniqueFd PipeHolding(const std::string& text) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return UniqueFd();
  UniqueFd read_end(ends[0]);
  const UniqueFd write_end(ends[1]);
  for (std::string_view rest = text; !rest.empty();) {
    const ssize_t n = ::write(write_end.get(), rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return UniqueFd();
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  // The helper's reads wait for the text's end like any other.
  if (::fcntl(read_end.get(), F_SETFL, 0) != 0) return UniqueFd();
  return read_end;
}

// In the child of a fork: becomes the helper. Only async-signal-safe calls
// from here on, since the parent may have had other threads.
[[noreturn]] void BecomeHelper(int program, int text, int shown, int null,
                               pid_t parent, char* const argv[],
                               char* const envp[]) {
  // The box goes when we do, also when we are killed while it is shown.
  if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != parent) ::_exit(1);
  // Each descriptor first moves above those the helper is given, so that
  // putting one in its place cannot close another. Standard output and error
  // go nowhere: standard error holds exactly the report, and the toolkit's
  // complaints are not part of it.
  static_assert(kReportBoxShownFd == 3);
  const int given[] = {text, null, null, shown};
  int moved[4];
  for (int fd = 0; fd < 4; ++fd) {
    moved[fd] = ::fcntl(given[fd], F_DUPFD_CLOEXEC, 5);
    if (moved[fd] < 0) ::_exit(1);
  }
  const int moved_program = ::fcntl(program, F_DUPFD_CLOEXEC, 5);
  if (moved_program < 0) ::_exit(1);
  for (int fd = 0; fd < 4; ++fd)
    if (::dup2(moved[fd], fd) != fd) ::_exit(1);
  if (::dup3(moved_program, 4, O_CLOEXEC) != 4) ::_exit(1);
  CloseDescriptors(5, ~0U);
  if (::chdir("/") != 0) ::_exit(1);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::signal(SIGPIPE, SIG_DFL);
  // Run from the descriptor that was checked. It closes on exec, which leaves
  // a script nothing to be read from: only a compiled helper can run.
  ::execveat(4, "", argv, envp, AT_EMPTY_PATH);
  ::_exit(1);
}

// How the helper's start ended: its box shown, the helper gone without
// showing it, or neither by the deadline.
enum class Start { kShown, kEnded, kLate };

Start WaitForStart(const UniqueFd& shown, Deadline deadline) {
  pollfd fd{shown.get(), POLLIN, 0};
  if (PollUntil({&fd, 1}, deadline) <= 0) return Start::kLate;
  char byte;
  ssize_t n;
  while ((n = ::read(shown.get(), &byte, 1)) < 0 && errno == EINTR) {
  }
  if (n == 1) return Start::kShown;
  return n == 0 ? Start::kEnded : Start::kLate;
}

void Reap(pid_t child) {
  int status;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

void ShowReportBox(const std::string& text) noexcept {
  try {
    if (text.empty() || text.size() > kReportBoxTextLimit) return;
    const BoxDisplay display = ChooseDisplay();
    if (display == BoxDisplay::kNone) return;
    const UniqueFd program = FindHelper();
    if (!program) return;
    const UniqueFd null(::open("/dev/null", O_RDWR | O_CLOEXEC));
    const UniqueFd text_pipe = PipeHolding(text);
    int shown_ends[2];
    if (!null || !text_pipe || ::pipe2(shown_ends, O_CLOEXEC) != 0) return;
    const UniqueFd shown(shown_ends[0]);
    UniqueFd shown_by_helper(shown_ends[1]);
    // The text comes on standard input, never as an argument, which a
    // program could take for the name of a file to open or run.
    std::string name = kReportBoxProgram;
    char* const argv[] = {name.data(), nullptr};
    HelperEnvironment environment(display, SessionBus());

    const Deadline deadline = After(kHelperStartTimeout);
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child == 0)
      BecomeHelper(program.get(), text_pipe.get(), shown_by_helper.get(),
                   null.get(), parent, argv, environment.get());
    if (child < 0) return;
    shown_by_helper.reset();
    // Once the box is shown, it waits for a person for as long as they take;
    // a helper whose box is not up in time waits on a display that does not
    // answer, and is ended. One that has ended is not signalled: where
    // SIGCHLD is ignored it may already be reaped, its PID another's.
    const Start start = WaitForStart(shown, deadline);
    if (start == Start::kShown) posix::DisarmRunWatchdog();
    if (start == Start::kLate) ::kill(child, SIGKILL);
    Reap(child);
  } catch (...) {
    // Out of memory for a path: standard error already has the report.
  }
}

}  // namespace brenvolisca::desktop
