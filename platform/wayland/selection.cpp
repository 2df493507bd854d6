#include "platform/wayland/selection.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/clipboard.h"
#include "platform/exceptions.h"
#include "platform/latin1.h"
#include "platform/posix/descriptor.h"

namespace brenvolisca::wayland {
namespace {

using posix::UniqueFd;

// Reads `fd` to its end, keeping the bytes before the first NUL. Throws
// Exception(kCannotOpenClipboard) when the writer goes quiet for
// kAnswerTimeout or the read fails.
std::string ReadUntilEnd(int fd) {
  std::string text;
  std::size_t used = 0;
  bool nul_seen = false;
  char discard[65536];
  for (;;) {
    pollfd pfd{fd, POLLIN, 0};
    if (posix::PollUntil({&pfd, 1}, After(kAnswerTimeout)) <= 0)
      throw Exception(kCannotOpenClipboard);
    char* into = discard;
    std::size_t room = sizeof discard;
    if (!nul_seen) {
      // Small to start with: every page of it is zeroed and then copied on
      // write into the background owner. It doubles as the text grows.
      if (text.size() - used < 4096) text.resize(std::max<std::size_t>(text.size() * 2, 8192));
      into = text.data() + used;
      room = text.size() - used;
    }
    const ssize_t n = ::read(fd, into, room);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      throw Exception(kCannotOpenClipboard);
    }
    if (n == 0) break;
    if (!nul_seen) {
      // Bytes after a NUL are not text; the rest is drained so that the
      // writer sees its transfer end normally.
      if (const void* nul = std::memchr(into, '\0', static_cast<std::size_t>(n))) {
        used += static_cast<std::size_t>(static_cast<const char*>(nul) - into);
        nul_seen = true;
      } else {
        used += static_cast<std::size_t>(n);
      }
    }
  }
  text.resize(used);
  return text;
}

}  // namespace

SelectionWatch::SelectionWatch(Connection& connection)
    : device_(DataControlGetDevice(connection.manager(), connection.protocol(), connection.seat()),
              static_cast<int>(kDataControlDeviceDestroy)) {
  if (!device_.get()) throw Exception(kCannotOpenClipboard);
  static const DataControlDeviceListener kListener = {
      [](void* data, wl_proxy*, wl_proxy* offer) {
        static_cast<SelectionWatch*>(data)->Announce(offer);
      },
      [](void* data, wl_proxy*, wl_proxy* offer) {
        auto* watch = static_cast<SelectionWatch*>(data);
        watch->selection_ = offer;
        watch->DropAllBut(offer);
      },
      [](void* data, wl_proxy*) { static_cast<SelectionWatch*>(data)->finished_ = true; },
      // The primary selection is not the clipboard.
      [](void* data, wl_proxy*, wl_proxy*) {
        auto* watch = static_cast<SelectionWatch*>(data);
        watch->DropAllBut(watch->selection_);
      }};
  DataControlAddListener(device_.get(), kListener, this);
}

std::optional<std::string> SelectionWatch::BestTextType() const {
  const Offer* offer = Find(selection_);
  if (!offer) return std::nullopt;
  for (const char* type : kTextTypes) {
    if (std::find(offer->types.begin(), offer->types.end(), type) != offer->types.end())
      return std::string(type);
  }
  return std::nullopt;
}

void SelectionWatch::Announce(wl_proxy* offer) {
  auto entry = std::make_unique<Offer>();
  entry->proxy = Proxy(offer, static_cast<int>(kDataControlOfferDestroy));
  static const DataControlOfferListener kListener = {
      [](void* data, wl_proxy*, const char* type) {
        static_cast<Offer*>(data)->types.emplace_back(type);
      }};
  DataControlAddListener(offer, kListener, entry.get());
  offers_.push_back(std::move(entry));
}

void SelectionWatch::DropAllBut(wl_proxy* keep) {
  std::erase_if(offers_, [keep](const auto& offer) { return offer->proxy.get() != keep; });
}

const SelectionWatch::Offer* SelectionWatch::Find(wl_proxy* proxy) const {
  if (!proxy) return nullptr;
  for (const auto& offer : offers_)
    if (offer->proxy.get() == proxy) return offer.get();
  return nullptr;
}

std::string ReadSelectionText(Connection& connection) {
  SelectionWatch watch(connection);
  if (!connection.Roundtrip(After(kAnswerTimeout)) || watch.finished())
    throw Exception(kCannotOpenClipboard);
  const std::optional<std::string> type = watch.BestTextType();
  if (!type) return std::string();

  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw Exception(kCannotOpenClipboard);
  UniqueFd read_end(ends[0]);
  UniqueFd write_end(ends[1]);
  // Fewer wake-ups for a large text; the default size is fine otherwise.
  ::fcntl(read_end.get(), F_SETPIPE_SZ, 1 << 20);
  DataControlReceive(watch.selection(), type->c_str(), write_end.get());
  // Only the owner may hold the write end, or the end of the text would
  // never be seen.
  write_end.reset();
  if (!connection.Flush(After(kAnswerTimeout))) throw Exception(kCannotOpenClipboard);
  std::string text = ReadUntilEnd(read_end.get());
  if (*type == kLatin1Type) return Latin1ToUtf8(text);
  return text;
}

}  // namespace brenvolisca::wayland
