// The failure report's message box on the Linux desktop. The box is a helper
// program of its own (report_protocol.h), so that brenvolisca never loads the
// display and font libraries it needs, and a box that crashes or loses its
// display cannot take the exit status or the report with it.
#ifndef BRENVOLISCA_PLATFORM_LINUX_MESSAGE_BOX_H_
#define BRENVOLISCA_PLATFORM_LINUX_MESSAGE_BOX_H_

#include <string>

namespace brenvolisca::desktop {

// Shows `text` in the message box and returns once a person has dismissed
// it. Returns at once, having shown nothing, when no X display answers within
// the answer timeout, when `text` is empty or over kMessageBoxTextLimit, or
// when no helper is found that is a regular file that only root or the user
// could have put there or changed, reached through no link. Returns within ten
// seconds (and within the run's time limit), having ended the helper, when
// its box is not on the screen by then. Never throws. In a build without the
// box it does nothing.
void ShowMessageBox(const std::string& text) noexcept;

}  // namespace brenvolisca::desktop

#endif  // BRENVOLISCA_PLATFORM_LINUX_MESSAGE_BOX_H_
