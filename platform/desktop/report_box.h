// The failure report's box on the Linux desktop. The box is a helper program
// of its own (report_protocol.h), so that brenvolisca never loads the toolkit
// it needs (GTK), and a box that crashes or loses its display cannot take the
// exit status or the report with it.
#ifndef BRENVOLISCA_PLATFORM_DESKTOP_REPORT_BOX_H_
#define BRENVOLISCA_PLATFORM_DESKTOP_REPORT_BOX_H_

#include <string>

namespace brenvolisca::desktop {

// Shows `text` in the report box and returns once a person has dismissed
// it. Returns at once, having shown nothing, when neither the Wayland display
// that WAYLAND_DISPLAY names takes a connection nor an X display answers
// within the answer timeout, when `text` is empty or over kReportBoxTextLimit, or
// when no helper is found that is a regular file that only root or the user
// could have put there or changed, reached through no link. Returns within ten
// seconds (and within the run's time limit), having ended the helper, when
// its box is not on the screen by then. Never throws. In a build without the
// box it does nothing.
void ShowReportBox(const std::string& text) noexcept;

}  // namespace brenvolisca::desktop

#endif  // BRENVOLISCA_PLATFORM_DESKTOP_REPORT_BOX_H_
