#include <elf.h>
#include <link.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/failure_report.h"
#include "platform/files.h"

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
  try {
    std::string text = kFailureReportTitle;
    text += "\r\n";
    text += FailureReportText(report);
    WriteAll(STDERR_FILENO, text);
  } catch (...) {
    WriteAll(STDERR_FILENO, kFailureReportTitle);
  }
}

}  // namespace brenvolisca
