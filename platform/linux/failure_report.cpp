// The failure report on the Linux desktop: standard error first, then the
// report box, and the failing code's address as an offset in the executable.
#include <elf.h>
#include <link.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/failure_report.h"
#include "platform/files.h"
#include "platform/linux/report_box.h"

// The linker defines this at the executable's ELF header, which is where the
// executable is loaded; subtracting it gives an address that is the same on
// every run despite address-space randomisation.
extern "C" const ElfW(Ehdr) __ehdr_start __attribute__((weak, visibility("hidden")));

namespace brenvolisca {
namespace {

void WriteAll(int fd, std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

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
    WriteAll(STDERR_FILENO, copy);
  } catch (...) {
    WriteAll(STDERR_FILENO, kFailureReportTitle);
    return;
  }
  // Standard error has its copy first, so a box that hangs or crashes cannot
  // lose the report.
  desktop::ShowReportBox(text);
}

}  // namespace brenvolisca
