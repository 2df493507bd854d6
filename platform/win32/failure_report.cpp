// The failure report on Windows: standard error when the process has one,
// then the task-modal message box.
#include <windows.h>

#include <cstdint>
#include <string>

#include "platform/failure_report.h"
#include "platform/files.h"
#include "platform/utf16.h"

namespace brenvolisca {
namespace {

// Started from a shell with its error output redirected, the program leaves
// the report there too; started from a hotkey or Explorer it has no such
// handle and the box is all there is.
void WriteToStandardError(std::string_view text) noexcept {
  const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
  if (error == nullptr || error == INVALID_HANDLE_VALUE) return;
  if (::GetFileType(error) == FILE_TYPE_CHAR) {
    // A console shows UTF-8 bytes as its own code page's characters.
    try {
      const std::wstring wide = Utf8ToUtf16<wchar_t>(text);
      DWORD written;
      ::WriteConsoleW(error, wide.data(), static_cast<DWORD>(wide.size()), &written,
                      nullptr);
    } catch (...) {
    }
    return;
  }
  while (!text.empty()) {
    DWORD written = 0;
    if (!::WriteFile(error, text.data(), static_cast<DWORD>(text.size()), &written,
                     nullptr) ||
        written == 0)
      return;
    text.remove_prefix(written);
  }
}

}  // namespace

// The address is the offset from the start of the module's image (its RVA):
// the same on every run despite address-space randomisation, eight digits
// for the 64-bit executable as well, and found in a map file at the image
// base plus that offset.
void LocateCode(const void* address, FailureReport& report) noexcept {
  // Linked statically, every raise site is in the executable itself.
  try {
    report.module = ExtractFileName(FileSystem().ExecutablePath());
  } catch (...) {
    report.module = "brenvolisca.exe";
  }
  HMODULE module = nullptr;
  if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(address), &module))
    module = ::GetModuleHandleW(nullptr);
  report.address = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(address) -
                                              reinterpret_cast<std::uintptr_t>(module));
}

void ArmRunWatchdog() noexcept {}

void ShowFailureReport(const FailureReport& report) noexcept {
  try {
    const std::string text = FailureReportText(report);
    WriteToStandardError(std::string(kFailureReportTitle) + "\r\n" + text);
    // The wide call, so that the Japanese texts show on a system of any
    // language, not only where they fit the ANSI code page.
    ::MessageBoxW(nullptr, Utf8ToUtf16<wchar_t>(text).c_str(),
                  Utf8ToUtf16<wchar_t>(kFailureReportTitle).c_str(),
                  MB_ICONSTOP | MB_OK | MB_TASKMODAL);
  } catch (...) {
    // Out of memory for a few hundred characters: nothing more can be shown.
  }
}

}  // namespace brenvolisca
