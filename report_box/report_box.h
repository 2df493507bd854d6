// The failure report's box, shown by the helper program
// brenvolisca-report-box with GTK 3 and never by brenvolisca itself, so that
// the toolkit is loaded only when there is a failure to show.
#ifndef BRENVOLISCA_REPORT_BOX_REPORT_BOX_H_
#define BRENVOLISCA_REPORT_BOX_REPORT_BOX_H_

#include <string>
#include <string_view>

namespace brenvolisca {

enum class ReportBoxOutcome {
  kDismissed,  // a person dismissed the box
  kNoDisplay,  // no display could be reached; nothing was shown
  kFailed,     // the display was reached but the box could not be made
};

// A message box titled `title` with the theme's error icon, `text` as a
// selectable label and one OK button.
class ReportBox {
 public:
  ReportBox(std::string title, std::string_view text);

  // Shows the box on the session's display (Wayland where WAYLAND_DISPLAY
  // names one and it answers, else X11; the caller's GDK_BACKEND is never
  // heeded), above other windows and with the focus on OK, calls `shown`
  // (unless null) once the box has been drawn, and returns once OK, Return,
  // Space, Escape, Alt+F4 or the window's close button has dismissed it.
  // Ctrl+C copies the selected part of the text, or all of it when nothing is
  // selected. A theme without the error icon leaves the box without it.
  // Losing the display while the box is shown ends the process with status 1.
  // Call it once per process.
  ReportBoxOutcome Show(void (*shown)() = nullptr) noexcept;

 private:
  std::string title_;
  std::string text_;
};

// `text` as the box shows it: CR LF, lone CR and LF each end a line, the
// lines joined by LF, line ends after the last line dropped, and every
// sequence that is not valid UTF-8 replaced by U+FFFD.
std::string ReportBoxText(std::string_view text);

}  // namespace brenvolisca

#endif  // BRENVOLISCA_REPORT_BOX_REPORT_BOX_H_
