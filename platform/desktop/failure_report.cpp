// The failure report on the Linux desktop: standard error first, then the
// report box, and the failing code's address as an offset in the executable.
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "failures/exceptions.h"
#include "platform/clipboard.h"
#include "platform/desktop/report_box.h"
#include "platform/failure_report.h"
#include "platform/files.h"
#include "platform/posix/wait.h"

// The linker defines this at the executable's ELF header, which is where the
// executable is loaded; subtracting it gives an address that is the same on
// every run despite address-space randomisation.
extern "C" const ElfW(Ehdr) __ehdr_start __attribute__((weak, visibility("hidden")));

namespace brenvolisca::desktop {
namespace {

void WriteAll(int fd, std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// The watchdog's report, title included, prepared before it is needed; the
// standard error it goes to, a copy of descriptor 2 as the run found it (the
// connect points descriptor 2 elsewhere while libxcb runs); and whether
// standard error has a report already.
char watchdog_report[1024];
std::size_t watchdog_report_size = 0;
int watchdog_error = STDERR_FILENO;
volatile sig_atomic_t reported = 0;

void ReportRunPastItsTime() noexcept {
  if (reported) return;
  WriteAll(watchdog_error, std::string_view(watchdog_report, watchdog_report_size));
}

}  // namespace
}  // namespace brenvolisca::desktop

namespace brenvolisca {

void ArmRunWatchdog() noexcept {
  try {
    FailureReport report;
    report.kind = "Exception";
    report.message = kCannotOpenClipboard;
    LocateCode(CodeAddressOfCaller(), report);
    const std::string text = std::string(kFailureReportTitle) + "\r\n" + FailureReportText(report);
    if (text.size() > sizeof desktop::watchdog_report) return;
    std::memcpy(desktop::watchdog_report, text.data(), text.size());
    desktop::watchdog_report_size = text.size();
  } catch (...) {
    return;
  }
  const int error = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (error >= 0) desktop::watchdog_error = error;
  posix::ArmRunWatchdog(desktop::ReportRunPastItsTime);
}

void LocateCode(const void* address, FailureReport& report) noexcept {
  try {
    report.module = ExtractFileName(FileSystem().ExecutablePath());
  } catch (...) {
    report.module = "brenvolisca";
  }
  const auto base = reinterpret_cast<std::uintptr_t>(&__ehdr_start);
  report.address =
      static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(address) - base);
}

void ShowFailureReport(const FailureReport& report) noexcept {
  std::string text;
  try {
    text = FailureReportText(report);
    std::string copy = kFailureReportTitle;
    copy += "\r\n";
    copy += text;
    desktop::reported = 1;
    desktop::WriteAll(STDERR_FILENO, copy);
  } catch (...) {
    desktop::reported = 1;
    desktop::WriteAll(STDERR_FILENO, kFailureReportTitle);
    return;
  }
  // Standard error has its copy first, so a box that hangs or crashes cannot
  // lose the report.
  desktop::ShowReportBox(text);
}

}  // namespace brenvolisca
