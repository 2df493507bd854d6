// Our text as a Wayland data-control source: the types it is offered as, and
// the serving of every reader that asks for it, which the background owner
// carries on after the program has ended.
#ifndef BRENVOLISCA_PLATFORM_WAYLAND_OWNER_H_
#define BRENVOLISCA_PLATFORM_WAYLAND_OWNER_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/descriptor.h"
#include "platform/selection/latin1.h"
#include "platform/wayland/connection.h"
#include "platform/wayland/reader.h"

namespace brenvolisca::wayland {

// The selection's owner: the data-control source that offers our text, and
// the serving of every reader that asks for it.
class Owner {
 public:
  // Creates the source on `connection` and offers `text` (UTF-8, which must
  // outlive the source) as each text type; as STRING only when Latin-1 can
  // carry it.
  // Throws Exception(kCannotOpenClipboard) when the source cannot be made.
  Owner(Connection& connection, std::string_view text);
  Owner(const Owner&) = delete;
  Owner& operator=(const Owner&) = delete;

  wl_proxy* proxy() const { return proxy_.get(); }
  // Another selection has replaced this one.
  bool cancelled() const { return cancelled_; }

  // Serves every reader, side by side and never blocking on one, until the
  // selection has moved on (or the connection is gone) and every reader
  // that had started is done. A reader that takes nothing for
  // kReaderStallTimeout is dropped. Returns true when the connection failed
  // while the selection was still ours: the text is then on the clipboard
  // no more.
  bool Serve();

 private:
  // One reader being served.
  struct PipeTransfer {
    posix::UniqueFd fd;
    std::string_view data;  // what is still to be written
    posix::Clock::time_point last_progress;
  };

  void Send(std::string_view type, posix::UniqueFd fd);
  // Writes what `transfer` can take now; false when it is over (done, the
  // reader left, or it failed).
  static bool Advance(PipeTransfer& transfer);

  Connection& connection_;
  Proxy proxy_;
  std::string_view text_;
  std::size_t latin1_size_ = 0;
  bool fits_latin1_ = false;
  std::optional<std::string> latin1_text_;
  bool cancelled_ = false;
  std::vector<PipeTransfer> transfers_;
  // The serving loop's poll list: the compositor, then each transfer's.
  std::vector<pollfd> fds_;
};

}  // namespace brenvolisca::wayland

#endif  // BRENVOLISCA_PLATFORM_WAYLAND_OWNER_H_
