// brenvolisca-report-box: shows brenvolisca's failure report in a box.
// brenvolisca starts it with the report's text on standard input, a pipe on
// descriptor 3 and no argument, and waits for it. It reads the text to its
// end, writes one byte to descriptor 3 once the box is on the screen, and
// exits 0 once the box was dismissed, 2 when no display could be reached, and
// 1 when the text was empty, over its limit or unreadable, or the box could
// not be shown.
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "platform/failure_report.h"
#include "platform/desktop/report_protocol.h"
#include "report_box/report_box.h"

namespace {

using brenvolisca::desktop::kReportBoxShownFd;
using brenvolisca::desktop::kReportBoxTextLimit;

std::optional<std::string> ReadText() {
  std::string text;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    if (text.size() + static_cast<std::size_t>(n) > kReportBoxTextLimit)
      return std::nullopt;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  if (text.empty()) return std::nullopt;
  return text;
}

// Started by hand, without the pipe, it tells nobody.
void SayShown() {
  struct stat st;
  if (::fstat(kReportBoxShownFd, &st) != 0 || !S_ISFIFO(st.st_mode)) return;
  const char byte = 1;
  while (::write(kReportBoxShownFd, &byte, 1) < 0 && errno == EINTR) {
  }
  ::close(kReportBoxShownFd);
}

}  // namespace

int main(int argc, char**) {
  if (argc > 1) return 1;
  const std::optional<std::string> text = ReadText();
  if (!text) return 1;
  brenvolisca::ReportBox box(brenvolisca::kFailureReportTitle, *text);
  switch (box.Show(SayShown)) {
    case brenvolisca::ReportBoxOutcome::kDismissed:
      return 0;
    case brenvolisca::ReportBoxOutcome::kNoDisplay:
      return 2;
    case brenvolisca::ReportBoxOutcome::kFailed:
      break;
  }
  return 1;
}
