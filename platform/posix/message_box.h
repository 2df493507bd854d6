// The failure report's message box on the Linux desktop. The box is a helper
// program of its own, so that brenvolisca never loads the display and font
// libraries it needs, and a box that crashes or loses its display cannot take
// the exit status or the report with it.
//
// The helper reads the report's text from its standard input, to its end, and
// writes one byte to descriptor 3 (a pipe) once the box is on the screen.
#ifndef BRENVOLISCA_PLATFORM_POSIX_MESSAGE_BOX_H_
#define BRENVOLISCA_PLATFORM_POSIX_MESSAGE_BOX_H_

#include <cstddef>
#include <string>

namespace brenvolisca::posix {

// The helper's file name: looked for beside the executable (the directory of
// /proc/self/exe), then at the installed path fixed at build time.
inline constexpr char kMessageBoxProgram[] = "brenvolisca-report-box";

// The most text the helper takes; a report is a few hundred bytes.
inline constexpr std::size_t kMessageBoxTextLimit = 64 * 1024;

// The descriptor on which the helper says that its box is shown.
inline constexpr int kMessageBoxShownFd = 3;

// Shows `text` in the message box and returns once a person has dismissed
// it. Returns at once, having shown nothing, when no X display answers within
// the answer timeout, when `text` is empty or over kMessageBoxTextLimit, or
// when no helper is found that is a regular file that only root or the user
// could have put there or changed, reached through no link. Returns within ten
// seconds (and within the run's time limit), having ended the helper, when
// its box is not on the screen by then. Never throws. In a build without the
// box it does nothing.
void ShowMessageBox(const std::string& text) noexcept;

}  // namespace brenvolisca::posix

#endif  // BRENVOLISCA_PLATFORM_POSIX_MESSAGE_BOX_H_
