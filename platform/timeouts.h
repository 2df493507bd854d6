// The bound on waiting for a peer's answer that every platform shares.
#ifndef BRENVOLISCA_PLATFORM_TIMEOUTS_H_
#define BRENVOLISCA_PLATFORM_TIMEOUTS_H_

#include <chrono>

namespace brenvolisca {

// How long a display server, or the clipboard's owner, may take to answer
// one request of ours, or to deliver the next part of a text (on Windows: to
// render a text it promised), before the clipboard counts as one that cannot
// be opened.
inline constexpr std::chrono::milliseconds kAnswerTimeout{3000};

}  // namespace brenvolisca

#endif  // BRENVOLISCA_PLATFORM_TIMEOUTS_H_
