// brenvolisca: joins the lines of the clipboard's text into one line.

#include <exception>

#include "platform/failure_report.h"
#include "run/join_run.h"

int main() {
  brenvolisca::ArmRunWatchdog();
  try {
    brenvolisca::RunJoin();
  } catch (...) {
    brenvolisca::ShowFailureReport(
        brenvolisca::DescribeFailure(std::current_exception()));
    return 1;
  }
  return 0;
}
