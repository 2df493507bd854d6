// Keeping the clipboard's text alive after the program has ended: on desktops
// where the clipboard's owner serves its content itself, a detached process
// of ours stays behind as that owner. It carries on with the display
// connection through which this process took the clipboard.
#ifndef BRENVOLISCA_PLATFORM_POSIX_BACKGROUND_OWNER_H_
#define BRENVOLISCA_PLATFORM_POSIX_BACKGROUND_OWNER_H_

#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace brenvolisca {

// Opens /dev/null on whichever of the descriptors 0 to 2 are closed, so that
// a display connection opened afterwards never lands on one of them, where
// the background owner's /dev/null would replace it. Never fails: a
// descriptor that cannot be filled stays as it was.
void ReserveStandardDescriptors();

// Starts a detached background process that runs `serve` and then exits: its
// own session, standard input, output and error on /dev/null, working
// directory "/", SIGPIPE ignored, and of every other descriptor only those in
// `kept`. It never returns into the caller's code; anything `serve` throws
// ends it quietly.
//
// Returns true in this process once the background process exists; from then
// on `kept` and whatever talks through them belong to it, and this process
// may only close its own copies. false when it cannot be started.
bool RunBackgroundOwner(std::span<const int> kept, const std::function<void()>& serve);

// Keeps `object` alive until the process ends, never destroying it: for the
// state a background owner carries on with, whose destruction here would act
// on the shared connection (libxcb shuts the socket down on disconnect,
// libwayland's proxies send their destructor requests). It stays reachable,
// so that leak checkers see no leak.
template <class T>
void KeepUntilExit(std::unique_ptr<T> object) {
  // Held through a pointer that nothing deletes: no destructor runs at exit.
  static auto* const kept = new std::vector<std::unique_ptr<T>>();
  kept->push_back(std::move(object));
}

}  // namespace brenvolisca

#endif  // BRENVOLISCA_PLATFORM_POSIX_BACKGROUND_OWNER_H_
