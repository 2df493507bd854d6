#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#if BRENVOLISCA_DIALOG
#include <xcb/xcb.h>
#endif

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "platform/failure_dialog.h"
#include "platform/failure_report.h"
#include "platform/files.h"

// The linker defines this at the executable's ELF header, which is where the
// executable is loaded; subtracting it gives an address that is the same on
// every run despite address-space randomisation.
extern "C" const ElfW(Ehdr) __ehdr_start __attribute__((weak, visibility("hidden")));

namespace brenvolisca {
namespace {

void WriteAll(int fd, std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

#if BRENVOLISCA_DIALOG
// Whether the file at the fully resolved `path`, and every directory above it,
// can be changed only by root or by us. A directory that others may write to
// counts only with its sticky bit, which keeps them from replacing what is
// ours in it (/tmp).
bool OnlyOursToChange(std::string path) {
  const uid_t me = ::geteuid();
  for (;;) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return false;
    if (st.st_uid != 0 && st.st_uid != me) return false;
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 &&
        !(S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0))
      return false;
    if (path == "/") return true;
    const std::size_t slash = path.find_last_of('/');
    path.resize(slash == 0 ? 1 : slash);
  }
}

// The helper that shows the message box: beside the executable (a build
// tree), else in the installed private directory. The path is built from the
// executable's own location, never searched for, and a helper that someone
// else could have put there is not run: nothing in the environment and no
// other user can put another program in its place.
std::string FindDialogProgram() {
  const std::string directory = ExtractFilePath(FileSystem().ExecutablePath());
  for (const std::string& candidate :
       {directory + kFailureDialogProgram,
        directory + BRENVOLISCA_DIALOG_DIR "/" + kFailureDialogProgram}) {
    std::unique_ptr<char, decltype(&std::free)> resolved(
        ::realpath(candidate.c_str(), nullptr), &std::free);
    if (!resolved) continue;
    struct stat st;
    if (::stat(resolved.get(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(resolved.get(), X_OK) == 0 && OnlyOursToChange(resolved.get()))
      return resolved.get();
  }
  return {};
}

// Whether the X display that the box would be shown on can be reached. The
// box's program loads its display and font libraries before it can find
// out, which takes milliseconds; a connection of our own takes a fraction of
// that, and no time at all when there is no display to name.
bool DialogDisplayReachable() {
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  const bool reachable = xcb_connection_has_error(connection) == 0;
  xcb_disconnect(connection);
  return reachable;
}

// The box is a separate program so that brenvolisca itself never loads the
// display and font libraries it needs, and so that a box that crashes or
// loses its display cannot take the exit status with it. Waits until the box
// is dismissed, or could not be shown.
void ShowDialog(const std::string& text) {
  if (!DialogDisplayReachable()) return;
  const std::string program = FindDialogProgram();
  if (program.empty()) return;
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null < 0) return;
  char* const argv[] = {const_cast<char*>(program.c_str()),
                        const_cast<char*>(text.c_str()), nullptr};
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  if (child == 0) {
    // The box goes when we do, also when we are killed while it is shown.
    if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != parent) ::_exit(1);
    // Standard error holds exactly the report: the display and font
    // libraries' own complaints go nowhere.
    for (int fd = 0; fd <= 2; ++fd)
      if (::dup2(null, fd) != fd) ::_exit(1);
    ::syscall(SYS_close_range, 3, ~0U, 0);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    ::execv(program.c_str(), argv);
    ::_exit(1);
  }
  ::close(null);
  if (child < 0) return;
  int status;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
}
#endif

}  // namespace

void LocateCode(const void* address, FailureReport& report) noexcept {
  try {
    report.module = ExtractFileName(FileSystem().ExecutablePath());
  } catch (...) {
    report.module = "brenvolisca";
  }
  const auto base = reinterpret_cast<std::uintptr_t>(&__ehdr_start);
  report.address =
      static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(address) - base);
}

void ShowFailureReport(const FailureReport& report) noexcept {
  std::string text;
  try {
    text = FailureReportText(report);
    std::string copy = kFailureReportTitle;
    copy += "\r\n";
    copy += text;
    WriteAll(STDERR_FILENO, copy);
  } catch (...) {
    WriteAll(STDERR_FILENO, kFailureReportTitle);
    return;
  }
#if BRENVOLISCA_DIALOG
  // Standard error has its copy first, so a box that hangs or crashes cannot
  // lose the report.
  try {
    ShowDialog(text);
  } catch (...) {
  }
#endif
}

}  // namespace brenvolisca
