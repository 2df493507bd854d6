// The handles that the Windows clipboard works with, each owned by one
// object that releases it on every path.
#ifndef BRENVOLISCA_PLATFORM_WIN32_HANDLES_H_
#define BRENVOLISCA_PLATFORM_WIN32_HANDLES_H_

#include <windows.h>

#include <cstddef>
#include <new>

#include "failures/exceptions.h"
#include "platform/clipboard.h"

namespace brenvolisca::win32 {

// A movable global block, freed unless it has been handed over.
class GlobalBlock {
 public:
  explicit GlobalBlock(std::size_t size)
      : block_(::GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, size)) {
    if (!block_) throw std::bad_alloc();
  }
  GlobalBlock(const GlobalBlock&) = delete;
  GlobalBlock& operator=(const GlobalBlock&) = delete;
  ~GlobalBlock() {
    if (block_) ::GlobalFree(block_);
  }
  HGLOBAL get() const { return block_; }
  HGLOBAL Release() {
    const HGLOBAL block = block_;
    block_ = nullptr;
    return block;
  }

 private:
  HGLOBAL block_;
};

class GlobalLockGuard {
 public:
  explicit GlobalLockGuard(HGLOBAL block)
      : block_(block), data_(::GlobalLock(block)) {}
  GlobalLockGuard(const GlobalLockGuard&) = delete;
  GlobalLockGuard& operator=(const GlobalLockGuard&) = delete;
  ~GlobalLockGuard() {
    if (data_) ::GlobalUnlock(block_);
  }
  void* get() const { return data_; }

 private:
  HGLOBAL block_;
  void* data_;
};

// The class of our message-only windows, whose messages go to the procedure
// it is made with; registered for as long as it lives.
class WindowClass {
 public:
  explicit WindowClass(WNDPROC procedure) {
    WNDCLASSEXW window_class = {};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = procedure;
    window_class.hInstance = ::GetModuleHandleW(nullptr);
    window_class.lpszClassName = kName;
    ::RegisterClassExW(&window_class);
  }
  WindowClass(const WindowClass&) = delete;
  WindowClass& operator=(const WindowClass&) = delete;
  ~WindowClass() { ::UnregisterClassW(kName, ::GetModuleHandleW(nullptr)); }

  static constexpr wchar_t kName[] = L"brenvolisca application window";
};

// A message-only window of the calling thread, never shown. Should it fail,
// get() is null.
class MessageWindow {
 public:
  MessageWindow()
      : window_(::CreateWindowExW(0, WindowClass::kName, L"brenvolisca", 0, 0, 0,
                                  0, 0, HWND_MESSAGE, nullptr,
                                  ::GetModuleHandleW(nullptr), nullptr)) {}
  MessageWindow(const MessageWindow&) = delete;
  MessageWindow& operator=(const MessageWindow&) = delete;
  ~MessageWindow() {
    if (window_) ::DestroyWindow(window_);
  }
  HWND get() const { return window_; }

 private:
  HWND window_;
};

// The clipboard, open from construction to destruction, or until Close.
// Opening is tried once: a clipboard that another program holds open is a
// failure, not a reason to wait.
class OpenClipboardGuard {
 public:
  explicit OpenClipboardGuard(HWND window) {
    if (!::OpenClipboard(window)) throw Exception(kCannotOpenClipboard);
  }
  OpenClipboardGuard(const OpenClipboardGuard&) = delete;
  OpenClipboardGuard& operator=(const OpenClipboardGuard&) = delete;
  ~OpenClipboardGuard() { Close(); }
  bool IsOpen() const { return open_; }
  void Close() {
    if (open_) ::CloseClipboard();
    open_ = false;
  }

 private:
  bool open_ = true;
};

// A manual-reset event, not set at first.
class Event {
 public:
  Event() : event_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    if (!event_) throw Exception(kCannotOpenClipboard);
  }
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  ~Event() { ::CloseHandle(event_); }
  void Set() const { ::SetEvent(event_); }
  HANDLE get() const { return event_; }

 private:
  HANDLE event_;
};

}  // namespace brenvolisca::win32

#endif  // BRENVOLISCA_PLATFORM_WIN32_HANDLES_H_
