// The failure report's message box, drawn by the helper program
// brenvolisca-report and never by brenvolisca itself, so that the display and
// font libraries it needs are loaded only when there is a failure to show.
#ifndef BRENVOLISCA_MESSAGE_BOX_FAILURE_DIALOG_H_
#define BRENVOLISCA_MESSAGE_BOX_FAILURE_DIALOG_H_

#include <string>
#include <string_view>

namespace brenvolisca {

enum class DialogOutcome {
  kDismissed,  // a person dismissed the box
  kNoDisplay,  // no display could be reached; nothing was shown
  kFailed,     // the display was reached but the box could not be made
};

// Shows a message box titled `title`, with a stop icon, `text` and one OK
// button, centred on the screen above other windows and holding the keyboard
// focus, calls `shown` (unless null) once the box is mapped, and returns once
// OK, Return, Space, Escape or the window manager's close button has
// dismissed it. Text that is not valid UTF-8 is shown with replacement
// characters; a missing font leaves the text unreadable but still shows the
// box. Losing the display while the box is shown ends the process with
// status 1.
DialogOutcome ShowFailureDialog(const std::string& title, const std::string& text,
                                void (*shown)() = nullptr) noexcept;

// `text` as the box lays it out: CR LF, lone CR and LF each end a line, the
// lines joined by LF, line ends after the last line dropped, and every
// sequence that is not valid UTF-8 replaced by U+FFFD.
std::string DialogText(std::string_view text);

}  // namespace brenvolisca

#endif  // BRENVOLISCA_MESSAGE_BOX_FAILURE_DIALOG_H_
