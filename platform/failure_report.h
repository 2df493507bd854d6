// The failure report: what a person sees once when a run fails.
#ifndef BRENVOLISCA_PLATFORM_FAILURE_REPORT_H_
#define BRENVOLISCA_PLATFORM_FAILURE_REPORT_H_

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace brenvolisca {

inline constexpr char kFailureReportTitle[] = "アプリケーション エラー";

struct FailureReport {
  std::string kind;     // the failure kind's name, e.g. "EFOpenError"
  std::string module;   // file name, without directory, of the failing module
  std::uint32_t address = 0;  // the failing code's offset in that module
  std::string message;
};

// The report's text: "<kind> がモジュール <module> の <address as 8 hex
// digits> で発生しました。" CR LF, the message, "." unless the message is empty
// or already ends with ".", CR LF.
std::string FailureReportText(const FailureReport& report);

// Describes the failure held by `failure`: an Exception as it is, memory
// exhaustion as EOutOfMemory, anything else as a plain Exception.
FailureReport DescribeFailure(std::exception_ptr failure) noexcept;

// The module holding `address`, and the offset of `address` inside it.
void LocateCode(const void* address, FailureReport& report) noexcept;

// Shows `report` once: its title and text on standard error (UTF-8) and, on a
// desktop, in a box (the report box on Linux, a message box on Windows).
// Returns once the report has been seen or could not be shown; never throws.
void ShowFailureReport(const FailureReport& report) noexcept;

// The run's last resort, armed at its start: should the run still go on a
// moment after its time limit (stuck where no deadline of ours reaches,
// inside a library), it ends with exit status 1 and the report of a
// clipboard that cannot be opened, on standard error only (the display may
// be what holds the run, and a box would wait for a person), or with no
// second report when one is being shown already. The report's text is
// prepared here, so that nothing on that path allocates or waits. A box
// that is on the screen ends the watchdog: from then on the run waits for a
// person. Never fails: without a timer there is no watchdog.
void ArmRunWatchdog() noexcept;

}  // namespace brenvolisca

#endif  // BRENVOLISCA_PLATFORM_FAILURE_REPORT_H_
