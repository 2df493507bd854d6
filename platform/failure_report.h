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

#if defined(_WIN32)
// The report for a process in which a thread of its own is about to be ended
// by force (TerminateThread), which may leave a lock held for good that the
// thread held at that moment, the heap's among them: whatever the ordinary
// report needs (the texts, their UTF-16 form, a thread for the box) is made
// at construction, while that is still safe.
class ForcedStopReport {
 public:
  // The report of a clipboard that cannot be opened, raised at `address`.
  explicit ForcedStopReport(const void* address) noexcept;
  ForcedStopReport(const ForcedStopReport&) = delete;
  ForcedStopReport& operator=(const ForcedStopReport&) = delete;

  // After the thread has been ended: shows the prepared report, standard
  // error first, and the box only where every heap of the process can still
  // be locked, and ends the process with exit status 1 at once, running
  // nothing at exit (which could wait for a lock left held). Allocates
  // nothing itself.
  [[noreturn]] void ShowAndEnd() noexcept;

 private:
  static unsigned long __stdcall ShowBox(void* self) noexcept;

  std::string text_;        // title and report, UTF-8, for standard error
  std::wstring wide_text_;  // the same, for a console
  std::wstring box_text_;
  std::wstring box_title_;
  void* box_thread_ = nullptr;   // suspended until ShowAndEnd
  void* heaps_free_ = nullptr;   // set by the box's thread once it could lock every heap
};
#endif


}  // namespace brenvolisca

#endif  // BRENVOLISCA_PLATFORM_FAILURE_REPORT_H_
