// The protocol between brenvolisca and the helper program that shows its
// failure report in the report box, which both sides include. brenvolisca
// starts the helper with no argument, the report's text on standard input
// (the text's end is the end of input), standard output and error on
// /dev/null, and a pipe on kReportBoxShownFd; the helper reads the text to
// its end, writes one byte to that pipe once the box is on the screen, and
// exits once the box was dismissed or could not be shown.
#ifndef BRENVOLISCA_PLATFORM_DESKTOP_REPORT_PROTOCOL_H_
#define BRENVOLISCA_PLATFORM_DESKTOP_REPORT_PROTOCOL_H_

#include <cstddef>

namespace brenvolisca::desktop {

// The helper's file name: looked for beside the executable (the directory of
// /proc/self/exe), then at the installed path fixed at build time.
inline constexpr char kReportBoxProgram[] = "brenvolisca-report-box";

// The most text the helper takes; a report is a few hundred bytes.
inline constexpr std::size_t kReportBoxTextLimit = 64 * 1024;

// The descriptor on which the helper says that its box is shown.
inline constexpr int kReportBoxShownFd = 3;

}  // namespace brenvolisca::desktop

#endif  // BRENVOLISCA_PLATFORM_DESKTOP_REPORT_PROTOCOL_H_
