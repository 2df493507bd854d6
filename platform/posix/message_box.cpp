#include "platform/posix/message_box.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "platform/files.h"
#include "platform/posix/descriptor.h"
#include "platform/posix/wait.h"
#include "platform/x11/connect.h"

namespace brenvolisca::posix {
namespace {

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
std::string FindHelper() {
  const std::string directory = ExtractFilePath(FileSystem().ExecutablePath());
  for (const std::string& candidate :
       {directory + kMessageBoxProgram,
        directory + BRENVOLISCA_DIALOG_DIR "/" + kMessageBoxProgram}) {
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
bool DisplayReachable() {
  int screen;
  xcb_connection_t* connection = x11::ConnectWithin(After(kAnswerTimeout), &screen);
  if (!connection) return false;
  xcb_disconnect(connection);
  return true;
}

}  // namespace

void ShowMessageBox(const std::string& text) noexcept {
  try {
    if (!DisplayReachable()) return;
    const std::string program = FindHelper();
    if (program.empty()) return;
    const UniqueFd null(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!null) return;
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
        if (::dup2(null.get(), fd) != fd) ::_exit(1);
      CloseDescriptors(3, ~0U);
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::signal(SIGPIPE, SIG_DFL);
      ::execv(program.c_str(), argv);
      ::_exit(1);
    }
    if (child < 0) return;
    int status;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  } catch (...) {
    // Out of memory for a path: standard error already has the report.
  }
}

}  // namespace brenvolisca::posix
