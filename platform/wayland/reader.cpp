#include "platform/wayland/reader.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <new>

#include "failures/exceptions.h"
#include "platform/clipboard.h"
#include "platform/posix/descriptor.h"
#include "platform/selection/clipboard_backend.h"
#include "platform/selection/incoming_text.h"
#include "platform/selection/latin1.h"

namespace brenvolisca::wayland {
namespace {

using posix::After;
using posix::Clock;
using posix::Deadline;
using posix::UniqueFd;
using posix::kNoDeadline;
using selection::IncomingText;
using selection::Latin1ToUtf8;
using selection::kMaxReadTime;

// The pipe is grown to this size once a text fills the default one. Linux
// moves up to a pipe's capacity in one read.
constexpr std::size_t kPipeBytes = std::size_t{1} << 20;
// The default size of a pipe: a writer that fills it has a large text.
constexpr std::size_t kDefaultPipeBytes = std::size_t{64} << 10;
// How many times a selection that gave nothing, and has been replaced since,
// is read again in its successor: each time, another client must have taken
// the clipboard within a few milliseconds.
constexpr int kRereads = 4;

// Reads `fd` to its end, while `connection` dispatches, into one buffer that
// grows without being copied, keeping the bytes before the first NUL
// (IncomingText). Each read asks for room for a pipe's kPipeBytes, unless at
// least half of that is still free: a short text, whose end of file comes
// with a read of its own, never grows the buffer. Throws
// Exception(kCannotOpenClipboard) when the writer goes quiet for
// kAnswerTimeout, sends more than kMaxTextBytes or takes longer than
// kMaxReadTime from its first bytes on, or the read fails.
TextBuffer ReadUntilEnd(Connection& connection, int fd) {
  IncomingText text(IncomingText::Keep::kUpToNul);
  bool first = true;
  Deadline read_ends = kNoDeadline;
  // The compositor's events are taken in meanwhile: one that finds our
  // connection's buffer full, as a busy clipboard's announcements soon
  // would, ends the connection.
  std::vector<pollfd> fds(2);
  for (;;) {
    const Deadline deadline = std::min(After(kAnswerTimeout), read_ends);
    fds[1] = {fd, POLLIN, 0};
    if (!connection.Turn(fds, deadline)) throw Exception(kCannotOpenClipboard);
    if (!(fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      if (Clock::now() >= deadline) throw Exception(kCannotOpenClipboard);
      continue;
    }
    if (read_ends == kNoDeadline) read_ends = After(kMaxReadTime);
    const std::size_t room = text.text().capacity() - text.text().size();
    char* const into = text.Space(room >= kPipeBytes / 2 ? room : kPipeBytes);
    const ssize_t n = ::read(fd, into, text.text().capacity() - text.text().size());
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      throw Exception(kCannotOpenClipboard);
    }
    if (n == 0) return std::move(text.text());
    // A writer that filled the default pipe has a large text: fewer
    // wake-ups with a larger pipe; where the system refuses, it stays.
    if (first && static_cast<std::size_t>(n) >= kDefaultPipeBytes)
      ::fcntl(fd, F_SETPIPE_SZ, static_cast<int>(kPipeBytes));
    first = false;
    text.Commit(static_cast<std::size_t>(n));
  }
}

// The text of `offer` as `type`, as ReadSelectionText says.
TextBuffer Receive(Connection& connection, wl_proxy* offer, const std::string& type) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw Exception(kCannotOpenClipboard);
  UniqueFd read_end(ends[0]);
  UniqueFd write_end(ends[1]);
  DataControlReceive(offer, type.c_str(), write_end.get());
  // Only the owner may hold the write end, or the end of the text would
  // never be seen.
  write_end.reset();
  if (!connection.Flush(After(kAnswerTimeout))) throw Exception(kCannotOpenClipboard);
  TextBuffer text = ReadUntilEnd(connection, read_end.get());
  if (type == kLatin1Type) return TextBuffer(Latin1ToUtf8(text.view()));
  return text;
}

}  // namespace

Device::Device(Connection& connection)
    : proxy_(DataControlGetDevice(connection.manager(), connection.protocol(), connection.seat()),
              static_cast<int>(kDataControlDeviceDestroy)) {
  if (!proxy_.get()) throw Exception(kCannotOpenClipboard);
  static const DataControlDeviceListener kListener = {
      [](void* data, wl_proxy*, wl_proxy* offer) {
        // Called from libwayland's C code, which nothing may unwind.
        auto* device = static_cast<Device*>(data);
        try {
          device->Announce(offer);
        } catch (...) {
          device->lacked_memory_ = true;
        }
      },
      [](void* data, wl_proxy*, wl_proxy* offer) {
        auto* device = static_cast<Device*>(data);
        device->selection_ = offer;
        ++device->selections_;
        device->DropAllBut(offer);
      },
      [](void* data, wl_proxy*) { static_cast<Device*>(data)->finished_ = true; },
      // The primary selection is not the clipboard.
      [](void* data, wl_proxy*, wl_proxy*) {
        auto* device = static_cast<Device*>(data);
        device->DropAllBut(device->selection_);
      }};
  DataControlAddListener(proxy_.get(), kListener, this);
}

std::optional<std::string> Device::BestTextType() const {
  const Offer* offer = Find(selection_);
  if (!offer) return std::nullopt;
  for (const char* type : kTextTypes) {
    if (std::find(offer->types.begin(), offer->types.end(), type) != offer->types.end())
      return std::string(type);
  }
  return std::nullopt;
}

void Device::Close() noexcept {
  offers_.clear();
  selection_ = nullptr;
  proxy_.reset();
}

void Device::Announce(wl_proxy* offer) {
  // An offer that cannot be kept is still destroyed, as the protocol asks.
  Proxy proxy(offer, static_cast<int>(kDataControlOfferDestroy));
  auto entry = std::make_unique<Offer>();
  entry->proxy = std::move(proxy);
  entry->device = this;
  static const DataControlOfferListener kListener = {
      [](void* data, wl_proxy*, const char* type) {
        auto* offer = static_cast<Offer*>(data);
        try {
          offer->types.emplace_back(type);
        } catch (...) {
          offer->device->lacked_memory_ = true;
        }
      }};
  DataControlAddListener(offer, kListener, entry.get());
  offers_.push_back(std::move(entry));
}

void Device::DropAllBut(wl_proxy* keep) {
  std::erase_if(offers_, [keep](const auto& offer) { return offer->proxy.get() != keep; });
}

const Device::Offer* Device::Find(wl_proxy* proxy) const {
  if (!proxy) return nullptr;
  for (const auto& offer : offers_)
    if (offer->proxy.get() == proxy) return offer.get();
  return nullptr;
}

TextBuffer ReadSelectionText(Connection& connection) {
  Device device(connection);
  if (!connection.Roundtrip(After(kAnswerTimeout)) || device.finished())
    throw Exception(kCannotOpenClipboard);
  for (int reread = 0;; ++reread) {
    if (device.lacked_memory()) throw std::bad_alloc();
    const unsigned int selection = device.selections();
    TextBuffer text;
    if (const std::optional<std::string> type = device.BestTextType())
      text = Receive(connection, device.selection(), *type);
    if (!text.view().empty()) return text;
    // Nothing came: an empty clipboard, or a selection that was replaced
    // while we asked for it, which the compositor then no longer passes our
    // request on to. Only the compositor can tell, by the selection it
    // announces now.
    if (!connection.Roundtrip(After(kAnswerTimeout)) || device.finished())
      throw Exception(kCannotOpenClipboard);
    if (device.selections() == selection) return text;
    // A clipboard that changes hands faster than it can be read gives no
    // text, which is not the same as having none.
    if (reread == kRereads) throw Exception(kCannotOpenClipboard);
  }
}

}  // namespace brenvolisca::wayland
