// The failure report on Windows: standard error when the process has one,
// then the task-modal message box.
#include <windows.h>

#include <cstdint>
#include <string>

#include "platform/clipboard.h"
#include "platform/failure_report.h"
#include "platform/files.h"
#include "platform/win32/forced_stop_report.h"
#include "platform/win32/utf16.h"

namespace brenvolisca::win32 {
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
}  // namespace brenvolisca::win32

namespace brenvolisca {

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

// Windows has no watchdog: a run waits only in the clipboard's read, whose
// thread is given up within its own bounds.
void ArmRunWatchdog() noexcept {}

}  // namespace brenvolisca

namespace brenvolisca::win32 {
namespace {

// How long the box's thread may take to find every heap free; one that a
// dead thread left locked is never free.
constexpr DWORD kHeapProbeTimeoutMs = 2000;
// The most heaps a process of ours has (the process heap, the C runtime's,
// a few of the system's).
constexpr DWORD kMaxHeaps = 64;

void WriteAll(HANDLE handle, const void* data, DWORD size) noexcept {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    DWORD written = 0;
    if (!::WriteFile(handle, bytes, size, &written, nullptr) || written == 0) return;
    bytes += written;
    size -= written;
  }
}

}  // namespace

ForcedStopReport::ForcedStopReport(const void* address) noexcept {
  try {
    FailureReport report;
    report.kind = "Exception";
    report.message = kCannotOpenClipboard;
    LocateCode(address, report);
    const std::string text = FailureReportText(report);
    text_ = std::string(kFailureReportTitle) + "\r\n" + text;
    wide_text_ = Utf8ToUtf16<wchar_t>(text_);
    box_text_ = Utf8ToUtf16<wchar_t>(text);
    box_title_ = Utf8ToUtf16<wchar_t>(kFailureReportTitle);
    heaps_free_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (heaps_free_)
      box_thread_ = ::CreateThread(nullptr, 0, ShowBox, this, CREATE_SUSPENDED, nullptr);
  } catch (...) {
    // No memory for the texts: ShowAndEnd shows what it has.
  }
}

unsigned long __stdcall ForcedStopReport::ShowBox(void* self) noexcept {
  auto& report = *static_cast<ForcedStopReport*>(self);
  // A heap that a dead thread left locked keeps this thread here for good;
  // the caller then ends the process without the box.
  HANDLE heaps[kMaxHeaps];
  const DWORD count = ::GetProcessHeaps(kMaxHeaps, heaps);
  if (count == 0 || count > kMaxHeaps) return 1;
  for (DWORD i = 0; i < count; ++i) {
    if (!::HeapLock(heaps[i])) return 1;
    ::HeapUnlock(heaps[i]);
  }
  ::SetEvent(report.heaps_free_);
  ::MessageBoxW(nullptr, report.box_text_.c_str(), report.box_title_.c_str(),
                MB_ICONSTOP | MB_OK | MB_TASKMODAL);
  return 0;
}

void ForcedStopReport::ShowAndEnd() noexcept {
  const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
  if (error != nullptr && error != INVALID_HANDLE_VALUE) {
    DWORD written;
    if (::GetFileType(error) == FILE_TYPE_CHAR)
      ::WriteConsoleW(error, wide_text_.data(), static_cast<DWORD>(wide_text_.size()),
                      &written, nullptr);
    else
      WriteAll(error, text_.data(), static_cast<DWORD>(text_.size()));
  }
  // What remains at risk: a lock other than a heap's (one inside the
  // system's window or clipboard code) that the dead thread held would
  // keep the box from appearing, with its copy on standard error already
  // written; the person then sees no box.
  if (box_thread_ && ::ResumeThread(box_thread_) != static_cast<DWORD>(-1) &&
      ::WaitForSingleObject(heaps_free_, kHeapProbeTimeoutMs) == WAIT_OBJECT_0)
    ::WaitForSingleObject(box_thread_, INFINITE);
  ::TerminateProcess(::GetCurrentProcess(), 1);
  for (;;) ::Sleep(INFINITE);
}

}  // namespace brenvolisca::win32

namespace brenvolisca {

void ShowFailureReport(const FailureReport& report) noexcept {
  try {
    const std::string text = FailureReportText(report);
    win32::WriteToStandardError(std::string(kFailureReportTitle) + "\r\n" + text);
    // The wide call, so that the Japanese texts show on a system of any
    // language, not only where they fit the ANSI code page.
    ::MessageBoxW(nullptr, win32::Utf8ToUtf16<wchar_t>(text).c_str(),
                  win32::Utf8ToUtf16<wchar_t>(kFailureReportTitle).c_str(),
                  MB_ICONSTOP | MB_OK | MB_TASKMODAL);
  } catch (...) {
    // Out of memory for a few hundred characters: nothing more can be shown.
  }
}

}  // namespace brenvolisca
