#include "platform/desktop/session_probe.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "platform/posix/descriptor.h"

namespace brenvolisca::desktop {
namespace {

using posix::Deadline;
using posix::PollUntil;
using posix::UniqueFd;

// The most that a probe reads of a peer's answer: a roundtrip's answer is 12
// bytes, the bus's to our authentication a line of about 40.
constexpr std::size_t kAnswerLimit = 4096;

// An AF_UNIX address: a path, or a name in the abstract namespace.
struct LocalAddress {
  sockaddr_un address{};
  socklen_t length = 0;
};

std::optional<LocalAddress> PathAddress(std::string_view path) {
  LocalAddress local;
  local.address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof local.address.sun_path) return std::nullopt;
  path.copy(local.address.sun_path, path.size());
  local.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return local;
}

std::optional<LocalAddress> AbstractAddress(std::string_view name) {
  LocalAddress local;
  local.address.sun_family = AF_UNIX;
  if (name.empty() || name.size() + 1 > sizeof local.address.sun_path) return std::nullopt;
  name.copy(local.address.sun_path + 1, name.size());
  local.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return local;
}

// How connecting went: a local socket takes or refuses a connection at once,
// unless its listener has let its queue of connections fill up.
enum class Connected { kNo, kQueueFull, kYes };

Connected Connect(const LocalAddress& local, UniqueFd& socket) {
  socket.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!socket) return Connected::kNo;
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&local.address),
                local.length) == 0)
    return Connected::kYes;
  return errno == EAGAIN ? Connected::kQueueFull : Connected::kNo;
}

// Writes all of `bytes` by `deadline`; a local socket's empty buffer takes
// them at once.
bool SendAll(int fd, std::string_view bytes, Deadline deadline) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || errno != EAGAIN) return false;
    pollfd writable{fd, POLLOUT, 0};
    if (PollUntil({&writable, 1}, deadline) <= 0) return false;
  }
  return true;
}

// Appends what the peer sends to `received` until `complete(received)` says
// it is enough, the peer ends the connection, `kAnswerLimit` bytes have come,
// or the deadline passes. Whether `complete` said so.
template <typename Complete>
bool ReceiveUntil(int fd, std::string& received, Deadline deadline, Complete complete) {
  char chunk[512];
  for (;;) {
    if (complete(received)) return true;
    if (received.size() >= kAnswerLimit) return false;
    pollfd readable{fd, POLLIN, 0};
    if (PollUntil({&readable, 1}, deadline) <= 0) return false;
    const std::size_t room = std::min(sizeof chunk, kAnswerLimit - received.size());
    const ssize_t n = ::recv(fd, chunk, room, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    received.append(chunk, static_cast<std::size_t>(n));
  }
}

// The Wayland wire format: each message is its object's id, then its size in
// bytes (the upper 16 bits) and opcode (the lower 16), in the host's byte
// order, then its arguments.
constexpr std::uint32_t kDisplayObject = 1;  // wl_display, there from the start
constexpr std::uint32_t kCallbackObject = 2;  // the first id a client allocates
constexpr std::uint16_t kSyncRequest = 0;     // wl_display.sync(new_id callback)
constexpr std::uint16_t kErrorEvent = 0;      // wl_display.error
constexpr std::uint16_t kDoneEvent = 0;       // wl_callback.done(serial)

std::uint32_t Word(std::string_view bytes, std::size_t at) {
  std::uint32_t word;
  std::memcpy(&word, bytes.data() + at, sizeof word);
  return word;
}

// What the messages in `received` come to so far: the callback's done event
// (answered), an error or a malformed message (none), or not yet (silent).
WaylandAnswer ReadMessages(std::string_view received) {
  std::size_t at = 0;
  while (received.size() - at >= 8) {
    const std::uint32_t object = Word(received, at);
    const std::uint32_t size = Word(received, at + 4) >> 16;
    const std::uint32_t opcode = Word(received, at + 4) & 0xffff;
    if (size < 8 || size % 4 != 0) return WaylandAnswer::kNone;
    if (object == kDisplayObject && opcode == kErrorEvent) return WaylandAnswer::kNone;
    if (object == kCallbackObject && opcode == kDoneEvent) return WaylandAnswer::kAnswered;
    if (size > received.size() - at) break;
    at += size;
  }
  return WaylandAnswer::kSilent;
}

// "%" followed by two hexadecimal digits stands for that byte in a D-Bus
// address's values; other bytes stand for themselves.
std::optional<std::string> Unescape(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '%') {
      out += value[i];
      continue;
    }
    const auto digit = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    if (i + 2 >= value.size()) return std::nullopt;
    const int high = digit(value[i + 1]), low = digit(value[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

// The socket that the D-Bus address `entry` names for a client to connect
// to, when it is a local socket's ("unix:path=..." or "unix:abstract=...").
std::optional<LocalAddress> BusSocket(std::string_view entry) {
  constexpr std::string_view kUnix = "unix:";
  if (!entry.starts_with(kUnix)) return std::nullopt;
  entry.remove_prefix(kUnix.size());
  while (!entry.empty()) {
    const std::size_t comma = entry.find(',');
    const std::string_view pair = entry.substr(0, comma);
    entry = comma == std::string_view::npos ? std::string_view() : entry.substr(comma + 1);
    const std::size_t equals = pair.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = pair.substr(0, equals);
    if (key != "path" && key != "abstract") continue;
    const std::optional<std::string> value = Unescape(pair.substr(equals + 1));
    if (!value) return std::nullopt;
    return key == "path" ? PathAddress(*value) : AbstractAddress(*value);
  }
  return std::nullopt;
}

// Whether the bus at `local` accepts us as `uid`: the client's first byte is
// a NUL, then its AUTH command; the bus answers a line, "OK <its GUID>" when
// it accepts.
bool BusAnswers(const LocalAddress& local, uid_t uid, Deadline deadline) {
  UniqueFd socket;
  if (Connect(local, socket) != Connected::kYes) return false;
  std::string request("\0AUTH EXTERNAL ", 15);
  constexpr char kHex[] = "0123456789abcdef";
  for (const char c : std::to_string(uid)) {
    request += kHex[static_cast<unsigned char>(c) >> 4];
    request += kHex[static_cast<unsigned char>(c) & 0xf];
  }
  request += "\r\n";
  if (!SendAll(socket.get(), request, deadline)) return false;
  std::string answer;
  if (!ReceiveUntil(socket.get(), answer, deadline, [](const std::string& received) {
        return received.find("\r\n") != std::string::npos;
      }))
    return false;
  return answer.starts_with("OK ");
}

}  // namespace

WaylandAnswer ProbeWayland(const std::string& path, Deadline deadline) noexcept {
  try {
    const std::optional<LocalAddress> local = PathAddress(path);
    if (!local) return WaylandAnswer::kNone;
    UniqueFd socket;
    switch (Connect(*local, socket)) {
      case Connected::kNo:
        return WaylandAnswer::kNone;
      case Connected::kQueueFull:
        return WaylandAnswer::kSilent;
      case Connected::kYes:
        break;
    }
    const std::uint32_t sync[] = {kDisplayObject, (12u << 16) | kSyncRequest, kCallbackObject};
    if (!SendAll(socket.get(),
                 std::string_view(reinterpret_cast<const char*>(sync), sizeof sync), deadline))
      return WaylandAnswer::kSilent;
    std::string received;
    WaylandAnswer answer = WaylandAnswer::kSilent;
    ReceiveUntil(socket.get(), received, deadline, [&answer](const std::string& so_far) {
      answer = ReadMessages(so_far);
      return answer != WaylandAnswer::kSilent;
    });
    return answer;
  } catch (...) {
    return WaylandAnswer::kNone;
  }
}

std::string AnsweringBus(std::string_view addresses, uid_t uid,
                         posix::Clock::duration timeout) noexcept {
  try {
    while (!addresses.empty()) {
      const std::size_t end = addresses.find(';');
      const std::string_view entry = addresses.substr(0, end);
      addresses = end == std::string_view::npos ? std::string_view() : addresses.substr(end + 1);
      if (const std::optional<LocalAddress> local = BusSocket(entry);
          local && BusAnswers(*local, uid, posix::After(timeout)))
        return std::string(entry);
    }
  } catch (...) {
    // Out of memory for an address: as good as no bus.
  }
  return "";
}

}  // namespace brenvolisca::desktop
