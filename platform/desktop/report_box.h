// The failure report's box on the Linux desktop. The box is a helper program
// of its own (report_protocol.h), so that brenvolisca never loads the toolkit
// it needs (GTK), and a box that crashes or loses its display cannot take the
// exit status or the report with it.
#ifndef BRENVOLISCA_PLATFORM_DESKTOP_REPORT_BOX_H_
#define BRENVOLISCA_PLATFORM_DESKTOP_REPORT_BOX_H_

#include <string>

namespace brenvolisca::desktop {

// Shows `text` in the report box and returns once a person has dismissed
// it. The box goes to the Wayland display that WAYLAND_DISPLAY names when its
// compositor answers a roundtrip within a second, else to an X display that
// answers within the answer timeout (else, to a compositor that took the
// connection without answering yet); the helper gets the session bus only
// when it answers within a second, and does without it (and without the
// accessibility bridge) otherwise. Returns at once, having shown nothing,
// when no display answers, when `text` is empty or over
// kReportBoxTextLimit, or when no helper is found that is a regular file
// that only root or the user could have put there or changed, reached
// through no link. Returns within ten seconds of the helper's start (and
// within the run's time limit), having ended the helper, when its box is not
// on the screen by then. Never throws. In a build without the box it does
// nothing.
void ShowReportBox(const std::string& text) noexcept;

}  // namespace brenvolisca::desktop

#endif  // BRENVOLISCA_PLATFORM_DESKTOP_REPORT_BOX_H_
