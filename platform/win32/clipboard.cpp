// TClipboard on Windows, through the clipboard of the system services.
//
// The text goes over as CF_UNICODETEXT both ways: CF_TEXT holds only what the
// ANSI code page can, and every other character would come back as "?". The
// system still offers CF_TEXT, made from it, to programs that ask for that.
#include <windows.h>

#include <cstddef>
#include <new>
#include <string>
#include <string_view>

#include "platform/clipboard.h"
#include "platform/exceptions.h"
#include "platform/utf16.h"

namespace brenvolisca {
namespace {

// The hidden application window: a message-only window that is never shown
// and serves as the clipboard's owner. Made at start-up, before main runs.
// Should it fail, OpenClipboard still works, but the clipboard then has no
// owner and SetClipboardData refuses the text, which reports the failure.
class ApplicationWindow {
 public:
  ApplicationWindow() {
    WNDCLASSEXW window_class = {};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = ::DefWindowProcW;
    window_class.hInstance = ::GetModuleHandleW(nullptr);
    window_class.lpszClassName = kClassName;
    if (!::RegisterClassExW(&window_class)) return;
    window_ = ::CreateWindowExW(0, kClassName, L"brenvolisca", 0, 0, 0, 0, 0,
                                HWND_MESSAGE, nullptr, window_class.hInstance,
                                nullptr);
  }
  ApplicationWindow(const ApplicationWindow&) = delete;
  ApplicationWindow& operator=(const ApplicationWindow&) = delete;
  ~ApplicationWindow() {
    // The text handed over stays on the clipboard when its owner goes.
    if (window_) ::DestroyWindow(window_);
    ::UnregisterClassW(kClassName, ::GetModuleHandleW(nullptr));
  }
  HWND get() const { return window_; }

 private:
  static constexpr wchar_t kClassName[] = L"brenvolisca application window";
  HWND window_ = nullptr;
};

const ApplicationWindow application_window;

// The clipboard, open from construction to destruction. Opening is tried
// once: a clipboard that another program holds open is a failure, not a
// reason to wait.
class OpenClipboardGuard {
 public:
  OpenClipboardGuard() {
    if (!::OpenClipboard(application_window.get()))
      throw Exception(kCannotOpenClipboard);
  }
  OpenClipboardGuard(const OpenClipboardGuard&) = delete;
  OpenClipboardGuard& operator=(const OpenClipboardGuard&) = delete;
  ~OpenClipboardGuard() { ::CloseClipboard(); }
};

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

}  // namespace

TextBuffer TClipboard::AsText() {
  const OpenClipboardGuard open;
  const HANDLE data = ::GetClipboardData(CF_UNICODETEXT);
  if (!data) {
    // Text that is offered but not delivered (its owner failed to render
    // it) is a failed read: taken as no text, the clipboard would be
    // replaced by the empty text and the offered one lost.
    if (::IsClipboardFormatAvailable(CF_UNICODETEXT))
      throw Exception(kCannotOpenClipboard);
    return TextBuffer();
  }
  const GlobalLockGuard locked(data);
  if (!locked.get()) throw Exception(kCannotOpenClipboard);
  // The block may be longer than its text, and nothing obliges whoever put
  // it there to have ended the text with NUL: the block's size bounds it.
  const std::wstring_view block(static_cast<const wchar_t*>(locked.get()),
                                ::GlobalSize(data) / sizeof(wchar_t));
  return TextBuffer(Utf16ToUtf8(block.substr(0, block.find(L'\0'))));
}

void TClipboard::SetAsText(TextBuffer buffer) {
  const std::string_view text = buffer.view();
  // Made and filled before the clipboard is opened, so that the clipboard
  // is held open only for the handover.
  const std::size_t units = Utf16Length(text);
  if (units >= static_cast<std::size_t>(-1) / sizeof(wchar_t)) throw std::bad_alloc();
  GlobalBlock block((units + 1) * sizeof(wchar_t));
  {
    const GlobalLockGuard locked(block.get());
    if (!locked.get()) throw std::bad_alloc();
    wchar_t* const end = Utf8ToUtf16(text, static_cast<wchar_t*>(locked.get()));
    *end = L'\0';
  }

  const OpenClipboardGuard open;
  if (!::EmptyClipboard()) throw Exception(kCannotOpenClipboard);
  if (!::SetClipboardData(CF_UNICODETEXT, block.get()))
    throw Exception(kCannotOpenClipboard);
  // The system owns the block from here on.
  block.Release();
}

TClipboard& Clipboard() {
  static TClipboard clipboard;
  return clipboard;
}

}  // namespace brenvolisca
