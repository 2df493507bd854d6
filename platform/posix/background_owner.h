// Keeping the clipboard's text alive after the program has ended: on desktops
// where the clipboard's owner serves its content itself, a detached process
// of ours stays behind as that owner. It carries on with the display
// connection through which this process took the clipboard.
#ifndef BRENVOLISCA_PLATFORM_POSIX_BACKGROUND_OWNER_H_
#define BRENVOLISCA_PLATFORM_POSIX_BACKGROUND_OWNER_H_

#include <unistd.h>

#include <functional>
#include <memory>
#include <new>
#include <span>
#include <vector>

namespace brenvolisca::posix {

// Opens /dev/null on whichever of the descriptors 0 to 2 are closed, so that
// a display connection opened afterwards never lands on one of them, where
// the background owner's /dev/null would replace it. Never fails: a
// descriptor that cannot be filled stays as it was.
void ReserveStandardDescriptors();

// How the start of a background owner ended.
enum class OwnerStart {
  kOwns,         // it runs and holds the clipboard
  kFailed,       // it could not be started, or could not take the clipboard
  kOutOfMemory,  // it, or the process for it, ran out of memory
};

// Starts a detached background process that first runs `take`, which takes
// the clipboard, and, once that has returned, `serve`, and then exits: its
// own session, standard input, output and error on /dev/null, working
// directory "/", SIGPIPE ignored, and of every other descriptor only those in
// `kept`. It never returns into the caller's code. The process exists before
// anything of ours is on the clipboard, so that nothing which can still fail
// (the process itself, its memory) comes after the clipboard is taken:
// whatever keeps it from starting leaves the clipboard as it was.
//
// `take` runs within the run's time limit, `serve` without it. Returns once
// `take` has returned or failed in the background process: kOwns when it
// returned and the process said so; kFailed when the process cannot be
// started, `take` throws anything but std::bad_alloc, the process ends or
// is killed without an answer, or none comes (or can be read) within the
// run's time; kOutOfMemory when the system has no memory for the process or
// `take` throws std::bad_alloc. On every result but kOwns the process has
// ended before this returns, possibly after `take` took the clipboard.
// Either way, from the fork on `kept` and whatever talks through them are
// no longer this process's to use: it may only close its own copies.
// Anything `serve` throws ends the process quietly.
OwnerStart StartBackgroundOwner(std::span<const int> kept, const std::function<void()>& take,
                                const std::function<void()>& serve);

// Keeps `object` alive until the process ends, never destroying it: for the
// state a background owner carries on with, whose destruction here would act
// on the shared connection (libxcb shuts the socket down on disconnect,
// libwayland's proxies send their destructor requests). It stays reachable,
// so that leak checkers see no leak.
// Never fails: without the memory to keep it reachable, it is let go of
// unreachable, and still never destroyed.
template <class T>
void KeepUntilExit(std::unique_ptr<T> object) noexcept {
  // Held through a pointer that nothing deletes: no destructor runs at exit.
  static auto* const kept = new (std::nothrow) std::vector<std::unique_ptr<T>>();
  try {
    if (kept) {
      kept->push_back(std::move(object));
      return;
    }
  } catch (...) {
  }
  static_cast<void>(object.release());
}

// Lets go of a display connection that a background owner may share: its
// descriptor (`descriptor()`) is closed, and the rest is kept until the
// process ends (KeepUntilExit), since disconnecting would speak on the
// socket in the owner's name or shut it down under it. For a unique_ptr's
// deleter.
template <class Connection>
struct Abandon {
  void operator()(Connection* connection) const noexcept {
    ::close(connection->descriptor());
    KeepUntilExit(std::unique_ptr<Connection>(connection));
  }
};

// How many times a background owner puts the text back on a connection of
// its own, after the one that it served through failed under it.
inline constexpr int kOwnerReconnects = 3;

}  // namespace brenvolisca::posix

#endif  // BRENVOLISCA_PLATFORM_POSIX_BACKGROUND_OWNER_H_
