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
// desktop, in a message box. Returns once the report has been seen or could
// not be shown; never throws.
void ShowFailureReport(const FailureReport& report) noexcept;

}  // namespace brenvolisca

#endif  // BRENVOLISCA_PLATFORM_FAILURE_REPORT_H_
