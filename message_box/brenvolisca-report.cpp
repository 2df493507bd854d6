// brenvolisca-report: shows brenvolisca's failure report as a message box.
// brenvolisca starts it with the report's text as its only argument and waits
// for it; it exits 0 once the box was dismissed, 2 when no display could be
// reached, 1 when the box could not be shown.

#include "message_box/failure_dialog.h"
#include "platform/failure_report.h"

int main(int argc, char** argv) {
  if (argc != 2) return 1;
  switch (brenvolisca::ShowFailureDialog(brenvolisca::kFailureReportTitle, argv[1])) {
    case brenvolisca::DialogOutcome::kDismissed:
      return 0;
    case brenvolisca::DialogOutcome::kNoDisplay:
      return 2;
    case brenvolisca::DialogOutcome::kFailed:
      break;
  }
  return 1;
}
