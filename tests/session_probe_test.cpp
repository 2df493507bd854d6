/*
 * Runs the Wayland and bus probes against real Unix sockets, which Peer serves from a thread
 * inside the test process. A peer reads a request of known length and then sends a canned answer,
 * or stays silent to make a probe run into its deadline. Serve finishes filling request_ before it
 * writes the answer, so a test looks at request() after the probe has come back with its verdict.
 */
#include "platform/desktop/session_probe.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/posix/descriptor.h"

namespace brenvolisca::desktop {
namespace {

using namespace std::chrono_literals;
using posix::UniqueFd;

// The deadline tests wait this out in full and use it as their lower bound as well.
constexpr auto kProbeTimeout = 300ms;

// A peer listening at a path of its own, which answers the first connection
// it takes with `answer` once it has read `expected` bytes of a request
// (and keeps what it read); with `silent`, it never accepts at all.
class Peer {
 public:
  // The socket is bound and listening before the constructor returns, so a probe can connect at
  // once. That holds for a silent peer too: the kernel queues the connection, and what is missing
  // is the answer.
  Peer(std::string answer, std::size_t expected, bool silent = false)
      : path_(Path()), answer_(std::move(answer)), expected_(expected) {
    listener_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // copy writes no terminator; the zeroed address supplies it.
    path_.copy(address.sun_path, path_.size());
    EXPECT_EQ(::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listener_.get(), 4), 0);
    if (!silent) server_ = std::thread([this] { Serve(); });
  }
  // The shutdown comes before the join because it wakes a Serve still waiting in accept when
  // nobody connected; the join would otherwise hang.
  ~Peer() {
    ::shutdown(listener_.get(), SHUT_RDWR);
    if (server_.joinable()) server_.join();
    ::unlink(path_.c_str());
  }
  const std::string& path() const { return path_; }
  const std::string& request() const { return request_; }

 private:
  // The process id keeps test processes running side by side apart, and the count keeps the peers
  // of one process apart. An unset or empty TMPDIR falls back to /tmp.
  static std::string Path() {
    static int count = 0;
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/brenvolisca-probe-" +
           std::to_string(::getpid()) + "-" + std::to_string(count++);
  }
  void Serve() {
    const UniqueFd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection) return;
    char chunk[256];
    // A stream may deliver the request in pieces, hence the loop. Bytes beyond expected_ that
    // arrive in the same read are kept, so they show when a test compares the request.
    while (request_.size() < expected_) {
      const ssize_t n = ::read(connection.get(), chunk, sizeof chunk);
      if (n <= 0) return;
      request_.append(chunk, static_cast<std::size_t>(n));
    }
    if (::write(connection.get(), answer_.data(), answer_.size()) < 0) return;
    // Held open until the prober hangs up.
    pollfd hangup{connection.get(), POLLIN, 0};
    ::poll(&hangup, 1, 10'000);
  }

  std::string path_;
  std::string answer_;
  std::size_t expected_;
  std::string request_;
  UniqueFd listener_;
  std::thread server_;
};

// Lays the words out in the host's byte order, which is the order of the Wayland wire format.
std::string Words(std::initializer_list<std::uint32_t> words) {
  std::string bytes;
  for (const std::uint32_t word : words)
    bytes.append(reinterpret_cast<const char*>(&word), sizeof word);
  return bytes;
}

// How long a call took.
template <typename Call>
std::chrono::steady_clock::duration Timed(Call call) {
  const auto start = std::chrono::steady_clock::now();
  call();
  return std::chrono::steady_clock::now() - start;
}

TEST(SessionProbeTest, TheCompositorsAnswerToARoundtripDecides) {
  const std::string sync = Words({1, 12u << 16, 2});
  // The second word of a message holds its size in the upper 16 bits and its opcode in the lower.
  // A size of 4 cannot even cover the 8-byte header, so that answer counts as none; a size of 8 is
  // a bare but well-formed message for object 3, which leaves the probe waiting until its
  // deadline.
  struct Case {
    const char* name;
    std::string answer;
    WaylandAnswer expected;
  } cases[] = {
      {"the callback's done event, then the id's release",
       Words({2, 12u << 16, 7}) + Words({1, (12u << 16) | 1, 2}), WaylandAnswer::kAnswered},
      {"an error", Words({1, 16u << 16, 1, 0}), WaylandAnswer::kNone},
      {"a message too short to be one", Words({3, 4u << 16}), WaylandAnswer::kNone},
      {"another object's event, then nothing", Words({3, 8u << 16}), WaylandAnswer::kSilent},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Peer peer(c.answer, sync.size());
    EXPECT_EQ(ProbeWayland(peer.path(), posix::After(kProbeTimeout)), c.expected);
    EXPECT_EQ(peer.request(), sync);
  }
}

TEST(SessionProbeTest, ACompositorThatNeverAnswersIsGivenUpAtTheDeadline) {
  Peer silent("", 0, /*silent=*/true);
  WaylandAnswer answer{};
  const auto took =
      Timed([&] { answer = ProbeWayland(silent.path(), posix::After(kProbeTimeout)); });
  EXPECT_EQ(answer, WaylandAnswer::kSilent);
  EXPECT_GE(took, kProbeTimeout);
  EXPECT_LT(took, 60s);  // a bound on a hang only
  EXPECT_EQ(ProbeWayland(silent.path() + "-none", posix::After(kProbeTimeout)),
            WaylandAnswer::kNone);
}

TEST(SessionProbeTest, TheBusIsTheFirstOfTheListThatAcceptsUs) {
  // For 1000 the digits are the bytes 31 30 30 30, hence 31303030. The length of 25 is given
  // because a string made from the literal alone would be empty, ending at the leading NUL.
  const uid_t uid = 1000;
  // The NUL, then AUTH EXTERNAL with the uid's decimal digits in hexadecimal.
  const std::string auth("\0AUTH EXTERNAL 31303030\r\n", 25);
  Peer accepting("OK 0123456789abcdef0123456789abcdef\r\n", auth.size());
  EXPECT_EQ(AnsweringBus("unix:path=" + accepting.path(), uid, kProbeTimeout),
            "unix:path=" + accepting.path());
  EXPECT_EQ(accepting.request(), auth);

  // A Peer answers a single connection, so rejecting, endless and second each serve one case
  // below.
  Peer rejecting("REJECTED EXTERNAL\r\n", auth.size());
  Peer endless(std::string(8192, 'O'), auth.size());
  Peer silent("", 0, /*silent=*/true);
  Peer second("OK 0123456789abcdef0123456789abcdef\r\n", auth.size());
  // The expected result keeps the %2f: the entry comes back as it was written, though the
  // connection needs the decoded path.
  std::string escaped = second.path();
  escaped.replace(escaped.find('/'), 1, "%2f");
  struct Case {
    const char* name;
    std::string addresses;
    std::string expected;
  } cases[] = {
      {"a bus that refuses us", "unix:path=" + rejecting.path(), ""},
      {"a peer that never ends its line", "unix:path=" + endless.path(), ""},
      {"nothing at the path", "unix:path=" + silent.path() + "-none", ""},
      {"entries that are no local socket's, passed over",
       "unixexec:path=/bin/true;autolaunch:;tcp:host=localhost,port=1;unix:dir=/tmp", ""},
      {"a silent bus, then one that answers (its path escaped), each in its own time",
       "unix:guid=1,path=" + silent.path() + ";unix:path=" + escaped,
       "unix:path=" + escaped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AnsweringBus(c.addresses, uid, kProbeTimeout), c.expected);
  }
}

TEST(SessionProbeTest, ABusThatNeverAnswersIsGivenUpAtTheDeadline) {
  Peer silent("", 0, /*silent=*/true);
  // Starts as something other than the expected empty string, so that the check proves the call
  // set it.
  std::string bus = "-";
  const auto took =
      Timed([&] { bus = AnsweringBus("unix:path=" + silent.path(), 0, kProbeTimeout); });
  EXPECT_EQ(bus, "");
  EXPECT_GE(took, kProbeTimeout);
  EXPECT_LT(took, 60s);
}

}  // namespace
}  // namespace brenvolisca::desktop
