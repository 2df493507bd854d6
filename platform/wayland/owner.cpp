#include "platform/wayland/owner.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <new>

#include "failures/exceptions.h"
#include "platform/clipboard.h"
#include "platform/selection/latin1.h"

namespace brenvolisca::wayland {
namespace {

using posix::Clock;
using posix::Deadline;
using posix::UniqueFd;
using posix::kNoDeadline;
using selection::EncodeLatin1;
using selection::FitsLatin1;

// How long a reader may leave the text unread before the background owner
// gives up on it. Readers are served side by side, so a stalled one delays
// nobody; the bound only keeps it from pinning the owner after the selection
// has moved on.
constexpr std::chrono::seconds kReaderStallTimeout{30};
// A text above this size is written through a pipe grown to it (the most an
// unprivileged process may ask for by default).
constexpr std::size_t kLargeText = std::size_t{1} << 20;
// Readers that the owner can always take on and watch at once, whatever
// memory is left when they come.
constexpr std::size_t kReadersWatched = 15;
// How many failed writes in a row end a reader's transfer.
constexpr int kWriteAttempts = 3;

}  // namespace

Owner::Owner(Connection& connection, std::string_view text)
    : connection_(connection),
      proxy_(DataControlCreateSource(connection.manager(), connection.protocol()),
             static_cast<int>(kDataControlSourceDestroy)),
      text_(text) {
  fits_latin1_ = FitsLatin1(text, latin1_size_);
  if (!proxy_.get()) throw Exception(kCannotOpenClipboard);
  // The serving loop's watch list never starts empty, so that it can always
  // go on with some of its readers, whatever memory is left then.
  fds_.reserve(kReadersWatched + 1);
  // Nor does taking on a reader need memory, up to that many at once.
  transfers_.reserve(kReadersWatched);
  static const DataControlSourceListener kListener = {
      [](void* data, wl_proxy*, const char* type, std::int32_t fd) {
        UniqueFd reader(fd);
        // Called from libwayland's C code, which nothing may unwind. A
        // reader that cannot be taken on (no memory for its transfer) is
        // refused alone: its descriptor closes, and it reads an empty text.
        try {
          static_cast<Owner*>(data)->Send(type, std::move(reader));
        } catch (...) {
        }
      },
      [](void* data, wl_proxy*) { static_cast<Owner*>(data)->cancelled_ = true; }};
  DataControlAddListener(proxy_.get(), kListener, this);
  for (const char* type : kTextTypes) {
    // STRING is Latin-1; a text that Latin-1 cannot hold is not offered
    // as STRING rather than offered garbled.
    if (type == kLatin1Type && !fits_latin1_) continue;
    DataControlOffer(proxy_.get(), type);
  }
}

void Owner::Send(std::string_view type, UniqueFd fd) {
  if (!fd) return;
  const bool ours = std::find(kTextTypes.begin(), kTextTypes.end(), type) != kTextTypes.end();
  if (!ours || (type == kLatin1Type && !fits_latin1_)) return;  // closes fd
  // Never block on one reader: the event loop serves all of them.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) < 0) return;
  // A larger pipe takes a large text in fewer writes and wake-ups; where the
  // descriptor is no pipe, or the system refuses, it stays as it is.
  if (text_.size() > kLargeText) ::fcntl(fd.get(), F_SETPIPE_SZ, static_cast<int>(kLargeText));
  PipeTransfer transfer{std::move(fd), text_, Clock::now()};
  // An ASCII text is its own Latin-1; any other is converted at the first
  // request only: most readers never ask for it.
  if (type == kLatin1Type && latin1_size_ != text_.size()) {
    if (!latin1_text_) EncodeLatin1(text_, latin1_size_, latin1_text_.emplace());
    transfer.data = *latin1_text_;
  }
  transfers_.push_back(std::move(transfer));
}

bool Owner::Advance(PipeTransfer& transfer) {
  int failures = 0;
  while (!transfer.data.empty()) {
    // As much as the pipe takes: the kernel writes what fits and says so.
    const ssize_t n = ::write(transfer.fd.get(), transfer.data.data(),
                              std::min<std::size_t>(transfer.data.size(), SSIZE_MAX));
    if (n > 0) {
      transfer.data.remove_prefix(static_cast<std::size_t>(n));
      transfer.last_progress = Clock::now();
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return true;
    // EPIPE: the reader closed its end, which the next tries find as well.
    // Anything else may pass (a reader's descriptor need not be a pipe): it
    // is tried again before the reader is given up, which would leave it a
    // text cut short.
    if (++failures >= kWriteAttempts) return false;
  }
  return false;
}

bool Owner::Serve() {
  bool connected = true;
  std::vector<pollfd>& fds = fds_;
  for (;;) {
    const bool listening = connected && !cancelled_;
    if (!listening && transfers_.empty()) return !cancelled_;

    try {
      fds.reserve(transfers_.size() + 1);
    } catch (const std::bad_alloc&) {
      // No memory to watch every reader: the newest are let go, each with
      // a text cut short, so that the others and those to come are served.
      transfers_.resize(fds.capacity() - 1);
    }
    fds.assign(1, pollfd{-1, 0, 0});
    Deadline next_stall = kNoDeadline;
    for (const PipeTransfer& transfer : transfers_) {
      fds.push_back({transfer.fd.get(), POLLOUT, 0});
      next_stall = std::min(next_stall, transfer.last_progress + kReaderStallTimeout);
    }
    if (listening) {
      connected = connection_.Turn(fds, next_stall);
    } else if (posix::PollUntil(fds, next_stall) < 0) {
      return !cancelled_;
    }

    // Transfers that arrived in this turn have no entry in `fds` yet; they
    // are tried at once, which is how most of them finish.
    const auto now = Clock::now();
    std::size_t kept = 0;
    for (std::size_t i = 0; i < transfers_.size(); ++i) {
      const short revents = i + 1 < fds.size() ? fds[i + 1].revents : POLLOUT;
      const bool going_on = (revents & (POLLOUT | POLLERR | POLLHUP))
                                ? Advance(transfers_[i])
                                : now - transfers_[i].last_progress < kReaderStallTimeout;
      if (going_on && kept != i) transfers_[kept] = std::move(transfers_[i]);
      if (going_on) ++kept;
    }
    transfers_.resize(kept);
  }
}

}  // namespace brenvolisca::wayland
