#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cstdarg>
#include <array>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/background_owner.h"
#include "platform/clipboard.h"
#include "platform/clipboard_backend.h"
#include "platform/data_control-wayland.h"
#include "platform/exceptions.h"
#include "platform/latin1.h"


namespace brenvolisca {
namespace {

using Clock = std::chrono::steady_clock;

void IgnoreLog(const char*, va_list) {}
using std::chrono::milliseconds;

// How long the compositor may take to answer, and a selection's owner to
// deliver the next part of the text, before the clipboard counts as not
// openable.
constexpr milliseconds kAnswerTimeout{3000};
// How long a reader may leave the text unread before the background owner
// gives up on it. Readers are served side by side, so a stalled one delays
// nobody; the bound only keeps it from pinning the owner after the selection
// has moved on.
constexpr milliseconds kReaderStallTimeout{30000};

// Best first. UTF8_STRING, STRING and TEXT are the X11 names that clients
// bridging to X11 programs offer and ask for.
constexpr std::array<const char*, 5> kTextTypes = {
    "text/plain;charset=utf-8", "UTF8_STRING", "text/plain", "STRING", "TEXT"};
constexpr std::string_view kLatin1Type = "STRING";

class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    reset(other.release());
    return *this;
  }
  ~UniqueFd() { reset(); }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// A protocol object; destroying it sends its destructor request when it has
// one, so that the compositor frees its side as well.
class Proxy {
 public:
  static constexpr int kNoDestructor = -1;
  Proxy() = default;
  Proxy(wl_proxy* proxy, int destructor) : proxy_(proxy), destructor_(destructor) {}
  Proxy(Proxy&& other) noexcept
      : proxy_(std::exchange(other.proxy_, nullptr)), destructor_(other.destructor_) {}
  Proxy& operator=(Proxy&& other) noexcept {
    reset();
    proxy_ = std::exchange(other.proxy_, nullptr);
    destructor_ = other.destructor_;
    return *this;
  }
  ~Proxy() { reset(); }
  wl_proxy* get() const { return proxy_; }
  void reset() {
    if (!proxy_) return;
    if (destructor_ == kNoDestructor)
      wl_proxy_destroy(proxy_);
    else
      DataControlDestroy(proxy_, static_cast<std::uint32_t>(destructor_));
    proxy_ = nullptr;
  }

 private:
  wl_proxy* proxy_ = nullptr;
  int destructor_ = kNoDestructor;
};

int MillisecondsUntil(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::max<milliseconds::rep>(0, left.count()));
}

int PollRetrying(pollfd* fds, std::size_t count, int timeout_ms) {
  const auto deadline = Clock::now() + milliseconds(timeout_ms);
  for (;;) {
    const int polled = ::poll(fds, count, timeout_ms);
    if (polled >= 0 || errno != EINTR) return polled;
    if (timeout_ms >= 0) timeout_ms = MillisecondsUntil(deadline);
  }
}

struct DisplayDisconnect {
  void operator()(wl_display* display) const { wl_display_disconnect(display); }
};

// One connection to the compositor with the globals the clipboard needs.
// Every wait on the compositor is bounded: libwayland's own roundtrip would
// block for as long as a stuck compositor keeps the socket open.
class Connection {
 public:
  struct Global {
    std::uint32_t name = 0;
    std::uint32_t version = 0;
    bool found = false;
  };

  // The globals the clipboard binds: the seat and the data-control manager.
  struct Globals {
    Global seat, wlr, ext;
  };

  // nullptr when no Wayland display can be reached, it does not answer, or it
  // offers no data-control manager or no seat.
  static std::unique_ptr<Connection> Open() {
    // libwayland writes its complaints (no runtime directory, a refused
    // socket) to standard error, where only the failure report may appear;
    // a display that cannot be reached is simply not this desktop.
    wl_log_set_handler_client(IgnoreLog);
    std::unique_ptr<wl_display, DisplayDisconnect> display(wl_display_connect(nullptr));
    if (!display) return nullptr;
    std::unique_ptr<Connection> connection(new Connection(std::move(display)));
    if (!connection->ListGlobals() || !connection->BindGlobals()) return nullptr;
    return connection;
  }

  wl_display* display() const { return display_.get(); }
  wl_proxy* manager() const { return manager_.get(); }
  wl_proxy* seat() const { return seat_.get(); }
  const DataControlProtocol& protocol() const { return *protocol_; }

  // One turn of the event loop: sends what is queued, waits until the
  // compositor or one of `others` (from index 1 on; index 0 is the display's)
  // is ready or `timeout_ms` passed (-1: no limit), and dispatches what
  // arrived. false once the connection has failed.
  bool Turn(std::vector<pollfd>& fds, int timeout_ms) {
    wl_display* display = display_.get();
    while (wl_display_prepare_read(display) != 0) {
      if (wl_display_dispatch_pending(display) < 0) return false;
    }
    const int flushed = wl_display_flush(display);
    if (flushed < 0 && errno != EAGAIN) {
      wl_display_cancel_read(display);
      return false;
    }
    fds[0] = {wl_display_get_fd(display),
              static_cast<short>(POLLIN | (flushed < 0 ? POLLOUT : 0)), 0};
    if (PollRetrying(fds.data(), fds.size(), timeout_ms) < 0) {
      wl_display_cancel_read(display);
      return false;
    }
    if (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) {
      if (wl_display_read_events(display) < 0) return false;
    } else {
      wl_display_cancel_read(display);
    }
    return wl_display_dispatch_pending(display) >= 0;
  }

  // Waits until the compositor has handled every request sent so far and
  // every event it sent in answer has been dispatched. false when the
  // connection fails or `deadline` passes first.
  bool Roundtrip(Clock::time_point deadline) {
    bool done = false;
    static const wl_callback_listener kListener = {
        [](void* data, wl_callback*, std::uint32_t) { *static_cast<bool*>(data) = true; }};
    Proxy callback(reinterpret_cast<wl_proxy*>(wl_display_sync(display_.get())),
                   Proxy::kNoDestructor);
    if (!callback.get()) return false;
    wl_callback_add_listener(reinterpret_cast<wl_callback*>(callback.get()), &kListener,
                             &done);
    std::vector<pollfd> fds(1);
    while (!done) {
      if (Clock::now() >= deadline) return false;
      if (!Turn(fds, MillisecondsUntil(deadline))) return false;
    }
    return true;
  }

  // Sends every queued request. false when the connection fails or
  // `deadline` passes first.
  bool Flush(Clock::time_point deadline) {
    while (wl_display_flush(display_.get()) < 0) {
      if (errno != EAGAIN || Clock::now() >= deadline) return false;
      pollfd fd{wl_display_get_fd(display_.get()), POLLOUT, 0};
      if (PollRetrying(&fd, 1, MillisecondsUntil(deadline)) < 0) return false;
    }
    return true;
  }

 private:
  explicit Connection(std::unique_ptr<wl_display, DisplayDisconnect> display)
      : display_(std::move(display)) {}

  bool ListGlobals() {
    wl_registry* registry = wl_display_get_registry(display_.get());
    if (!registry) return false;
    registry_ = Proxy(reinterpret_cast<wl_proxy*>(registry), Proxy::kNoDestructor);
    static const wl_registry_listener kListener = {
        [](void* data, wl_registry*, std::uint32_t name, const char* interface,
           std::uint32_t version) {
          auto& globals = *static_cast<Globals*>(data);
          const std::string_view type = interface;
          Global* global = type == "wl_seat" ? &globals.seat
                           : type == kWlrDataControl.manager->name ? &globals.wlr
                           : type == kExtDataControl.manager->name ? &globals.ext
                                                                   : nullptr;
          // The first seat is the one a person types on.
          if (global && !global->found) *global = {name, version, true};
        },
        [](void*, wl_registry*, std::uint32_t) {}};
    wl_registry_add_listener(registry, &kListener, &globals_);
    return Roundtrip(Clock::now() + kAnswerTimeout);
  }

  bool BindGlobals() {
    if (!registry_.get()) {
      registry_ = Proxy(reinterpret_cast<wl_proxy*>(wl_display_get_registry(display_.get())),
                        Proxy::kNoDestructor);
      if (!registry_.get()) return false;
    }
    auto* registry = reinterpret_cast<wl_registry*>(registry_.get());
    if (!globals_.seat.found) return false;
    // The standardised family first: a compositor that offers both keeps the
    // wlroots one for older clients.
    const Global* manager = nullptr;
    if (globals_.ext.found) {
      manager = &globals_.ext;
      protocol_ = &kExtDataControl;
    } else if (globals_.wlr.found) {
      manager = &globals_.wlr;
      protocol_ = &kWlrDataControl;
    } else {
      return false;
    }
    const auto version = std::min<std::uint32_t>(
        manager->version, static_cast<std::uint32_t>(protocol_->manager->version));
    manager_ = Proxy(static_cast<wl_proxy*>(
                         wl_registry_bind(registry, manager->name, protocol_->manager, version)),
                     static_cast<int>(kDataControlManagerDestroy));
    seat_ = Proxy(static_cast<wl_proxy*>(
                      wl_registry_bind(registry, globals_.seat.name, &wl_seat_interface, 1)),
                  Proxy::kNoDestructor);
    return manager_.get() && seat_.get();
  }

  // Declared first, so that every proxy below is gone before it disconnects.
  std::unique_ptr<wl_display, DisplayDisconnect> display_;
  Proxy registry_;
  Proxy manager_;
  Proxy seat_;
  Globals globals_;
  const DataControlProtocol* protocol_ = nullptr;
};

// A seat's data-control device and the offers it announces. The compositor
// announces the current selection when the device is created, and every new
// one after that.
class SelectionWatch {
 public:
  explicit SelectionWatch(Connection& connection)
      : device_(DataControlGetDevice(connection.manager(), connection.protocol(),
                                     connection.seat()),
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
  SelectionWatch(const SelectionWatch&) = delete;
  SelectionWatch& operator=(const SelectionWatch&) = delete;

  wl_proxy* device() const { return device_.get(); }
  // The device no longer works (its seat is gone).
  bool finished() const { return finished_; }

  // The best text type of the current selection; nullopt when there is no
  // selection or it holds no text.
  std::optional<std::string> BestTextType() const {
    const Offer* offer = Find(selection_);
    if (!offer) return std::nullopt;
    for (const char* type : kTextTypes) {
      if (std::find(offer->types.begin(), offer->types.end(), type) != offer->types.end())
        return std::string(type);
    }
    return std::nullopt;
  }
  wl_proxy* selection() const { return selection_; }

 private:
  struct Offer {
    Proxy proxy;
    std::vector<std::string> types;
  };

  void Announce(wl_proxy* offer) {
    auto entry = std::make_unique<Offer>();
    entry->proxy = Proxy(offer, static_cast<int>(kDataControlOfferDestroy));
    static const DataControlOfferListener kListener = {
        [](void* data, wl_proxy*, const char* type) {
          static_cast<Offer*>(data)->types.emplace_back(type);
        }};
    DataControlAddListener(offer, kListener, entry.get());
    offers_.push_back(std::move(entry));
  }

  // The protocol makes the client destroy every offer it no longer uses.
  void DropAllBut(wl_proxy* keep) {
    std::erase_if(offers_, [keep](const auto& offer) { return offer->proxy.get() != keep; });
  }

  const Offer* Find(wl_proxy* proxy) const {
    if (!proxy) return nullptr;
    for (const auto& offer : offers_)
      if (offer->proxy.get() == proxy) return offer.get();
    return nullptr;
  }

  // Declared after the device, so that the offers it announced are
  // destroyed first.
  Proxy device_;
  std::vector<std::unique_ptr<Offer>> offers_;
  wl_proxy* selection_ = nullptr;
  bool finished_ = false;
};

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
    const int polled = PollRetrying(&pfd, 1, static_cast<int>(kAnswerTimeout.count()));
    if (polled <= 0) throw Exception(kCannotOpenClipboard);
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

// One reader being served by the background owner.
struct Transfer {
  UniqueFd fd;
  std::string_view data;  // what is still to be written
  Clock::time_point last_progress;
};

// The background owner's source: offers the text and serves every reader.
class Source {
 public:
  Source(Connection& connection, std::string_view text)
      : proxy_(DataControlCreateSource(connection.manager(), connection.protocol()),
               static_cast<int>(kDataControlSourceDestroy)),
        text_(text),
        fits_latin1_(FitsLatin1(text, latin1_size_)) {
    if (!proxy_.get()) throw Exception(kCannotOpenClipboard);
    static const DataControlSourceListener kListener = {
        [](void* data, wl_proxy*, const char* type, std::int32_t fd) {
          static_cast<Source*>(data)->Send(type, UniqueFd(fd));
        },
        [](void* data, wl_proxy*) { static_cast<Source*>(data)->cancelled_ = true; }};
    DataControlAddListener(proxy_.get(), kListener, this);
    for (const char* type : kTextTypes) {
      // STRING is Latin-1; a text that Latin-1 cannot hold is not offered
      // as STRING rather than offered garbled.
      if (type == kLatin1Type && !fits_latin1_) continue;
      DataControlOffer(proxy_.get(), type);
    }
  }

  wl_proxy* proxy() const { return proxy_.get(); }
  bool cancelled() const { return cancelled_; }
  std::vector<Transfer>& transfers() { return transfers_; }

 private:
  void Send(std::string_view type, UniqueFd fd) {
    if (fd.get() < 0) return;
    const bool ours = std::find(kTextTypes.begin(), kTextTypes.end(), type) != kTextTypes.end();
    if (!ours || (type == kLatin1Type && !fits_latin1_))
      return;  // closes fd
    // Never block on one reader: the event loop serves all of them.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) < 0) return;
    Transfer transfer{std::move(fd), text_, Clock::now()};
    // An ASCII text is its own Latin-1; any other is converted at the first
    // request only: most readers never ask for it.
    if (type == kLatin1Type && latin1_size_ != text_.size()) {
      if (!latin1_) EncodeLatin1(text_, latin1_size_, latin1_.emplace());
      transfer.data = *latin1_;
    }
    transfers_.push_back(std::move(transfer));
  }

  Proxy proxy_;
  std::string_view text_;
  std::size_t latin1_size_ = 0;
  bool fits_latin1_;
  std::optional<std::string> latin1_;
  bool cancelled_ = false;
  std::vector<Transfer> transfers_;
};

// Writes what `transfer` can take now; false when it is over (done, the
// reader left, or it failed).
bool Advance(Transfer& transfer) {
  while (!transfer.data.empty()) {
    const ssize_t n = ::write(transfer.fd.get(), transfer.data.data(),
                              std::min<std::size_t>(transfer.data.size(), 1 << 20));
    if (n > 0) {
      transfer.data.remove_prefix(static_cast<std::size_t>(n));
      transfer.last_progress = Clock::now();
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return true;
    return false;  // EPIPE: the reader closed its end
  }
  return false;
}

// Our text as the selection: the source that offers it and the device that
// set it.
struct Ownership {
  Ownership(Connection& connection, std::string_view text)
      : watch(connection), source(connection, text) {}
  SelectionWatch watch;
  Source source;
};

// Serves the selection until the compositor hands it to someone else or goes
// away, and every reader that had started is done.
void Serve(Connection& connection, Ownership& owned) {
  SelectionWatch& watch = owned.watch;
  Source& source = owned.source;
  bool connected = true;
  std::vector<pollfd> fds;
  auto& transfers = source.transfers();
  for (;;) {
    const bool listening = connected && !source.cancelled() && !watch.finished();
    if (!listening && transfers.empty()) return;

    fds.assign(1, pollfd{-1, 0, 0});
    int timeout_ms = -1;
    for (const auto& transfer : transfers) {
      fds.push_back({transfer.fd.get(), POLLOUT, 0});
      const int left = MillisecondsUntil(transfer.last_progress + kReaderStallTimeout);
      timeout_ms = timeout_ms < 0 ? left : std::min(timeout_ms, left);
    }
    if (listening) {
      connected = connection.Turn(fds, timeout_ms);
    } else if (PollRetrying(fds.data(), fds.size(), timeout_ms) < 0) {
      return;
    }

    // Transfers that arrived in this turn have no entry in `fds` yet; they
    // are tried at once, which is how most of them finish.
    const auto now = Clock::now();
    std::size_t kept = 0;
    for (std::size_t i = 0; i < transfers.size(); ++i) {
      const short revents = i + 1 < fds.size() ? fds[i + 1].revents : POLLOUT;
      const bool going_on = (revents & (POLLOUT | POLLERR | POLLHUP))
                                ? Advance(transfers[i])
                                : now - transfers[i].last_progress < kReaderStallTimeout;
      if (going_on && kept != i) transfers[kept] = std::move(transfers[i]);
      if (going_on) ++kept;
    }
    transfers.resize(kept);
  }
}

class WaylandClipboard final : public ClipboardBackend {
 public:
  explicit WaylandClipboard(std::unique_ptr<Connection> connection)
      : connection_(std::move(connection)) {}

  std::string ReadText() override {
    SelectionWatch watch(*connection_);
    if (!connection_->Roundtrip(Clock::now() + kAnswerTimeout) || watch.finished())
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
    if (!connection_->Flush(Clock::now() + kAnswerTimeout))
      throw Exception(kCannotOpenClipboard);
    std::string text = ReadUntilEnd(read_end.get());
    if (*type == kLatin1Type) return Latin1ToUtf8(text);
    return text;
  }

  void WriteText(std::string_view text) override {
    auto owned = std::make_unique<Ownership>(*connection_, text);
    DataControlSetSelection(owned->watch.device(), owned->source.proxy());
    if (!connection_->Roundtrip(Clock::now() + kAnswerTimeout) || owned->source.cancelled() ||
        owned->watch.finished())
      throw Exception(kCannotOpenClipboard);

    // The background owner carries on with this connection and source, and
    // with the readers that came while the selection was being set.
    std::vector<int> kept = {wl_display_get_fd(connection_->display())};
    for (const Transfer& transfer : owned->source.transfers()) kept.push_back(transfer.fd.get());
    Connection& connection = *connection_;
    Ownership& ownership = *owned;
    if (!RunBackgroundOwner(kept, [&connection, &ownership] { Serve(connection, ownership); })) {
      // Our text must not stay on a clipboard that nobody serves.
      owned.reset();
      connection_.reset();
      throw Exception(kCannotOpenClipboard);
    }
    for (const int fd : kept) ::close(fd);
    KeepUntilExit(std::move(owned));
    KeepUntilExit(std::move(connection_));
  }

 private:
  std::unique_ptr<Connection> connection_;
};

}  // namespace

std::unique_ptr<ClipboardBackend> OpenWaylandClipboard() {
  auto connection = Connection::Open();
  if (!connection) return nullptr;
  return std::make_unique<WaylandClipboard>(std::move(connection));
}

}  // namespace brenvolisca
