// The failure report's message box on the Linux desktop. The box is a helper
// program of its own, so that brenvolisca never loads the display and font
// libraries it needs, and a box that crashes or loses its display cannot take
// the exit status or the report with it.
#ifndef BRENVOLISCA_PLATFORM_POSIX_MESSAGE_BOX_H_
#define BRENVOLISCA_PLATFORM_POSIX_MESSAGE_BOX_H_

#include <string>

namespace brenvolisca::posix {

// The helper's file name: looked for beside the executable, then in the
// installed private directory relative to it.
inline constexpr char kMessageBoxProgram[] = "brenvolisca-report";

// Shows `text` in the message box and returns once a person has dismissed
// it. Returns at once, having shown nothing, when no X display can be
// reached, when no helper that only root or the user could have put there is
// found, or when the box cannot be shown. Never throws. In a build without
// the box it does nothing.
void ShowMessageBox(const std::string& text) noexcept;

}  // namespace brenvolisca::posix

#endif  // BRENVOLISCA_PLATFORM_POSIX_MESSAGE_BOX_H_
