// TClipboard on Windows, through the clipboard of the system services.
//
// The text goes over as CF_UNICODETEXT both ways: CF_TEXT holds only what the
// ANSI code page can, and every other character would come back as "?". The
// system still offers CF_TEXT, made from it, to programs that ask for that.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "failures/exceptions.h"
#include "platform/clipboard.h"
#include "platform/timeouts.h"
#include "platform/win32/forced_stop_report.h"
#include "platform/win32/handles.h"
#include "platform/win32/utf16.h"

namespace brenvolisca::win32 {
namespace {

// kAnswerTimeout bounds how long the clipboard's owner may take to render a
// text it promised (delayed rendering).

// How long the reading thread may then take to let go of the clipboard.
// Under Wine's X11 driver OpenClipboard itself may wait up to 5 s for an
// owner that answers no message, and the thread can let go only once it
// has returned.
constexpr std::chrono::milliseconds kLetGoTimeout{6000};

DWORD Milliseconds(std::chrono::milliseconds wait) {
  return static_cast<DWORD>(wait.count());
}

// Sent to the reading thread's window once its caller has given up.
constexpr UINT kLetGoMessage = WM_APP;

LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wparam,
                                 LPARAM lparam);

// Registered at start-up, before main runs, like the application window.
const WindowClass window_class(WindowProcedure);

// The hidden application window, the clipboard's owner once the text is
// handed over; the text stays on the clipboard when its owner goes. Should
// it fail, OpenClipboard still works, but the clipboard then has no owner
// and SetClipboardData refuses the text, which reports the failure.
const MessageWindow application_window;

// One read of the clipboard's text, shared by the caller and the thread
// that makes it: the thread may outlive the call, left waiting for an owner
// that never renders until the process ends.
struct ClipboardRead {
  std::atomic<HWND> window{nullptr};  // the reading thread's, once it has one
  std::atomic<bool> abandoned{false};  // the caller waits no longer
  const Event let_go;  // set once the abandoned read holds the clipboard no more
  TextBuffer text;
  std::exception_ptr failure;
};

// The reading thread's open clipboard, for its window procedure while it
// reads. Only a caller that has given up makes it let go: kLetGoMessage can
// come from any program, and a peer reaches nothing here that it could set.
class CurrentReader {
 public:
  CurrentReader(const ClipboardRead& read, OpenClipboardGuard& clipboard)
      : read_(read), clipboard_(clipboard) {
    current_ = this;
  }
  CurrentReader(const CurrentReader&) = delete;
  CurrentReader& operator=(const CurrentReader&) = delete;
  ~CurrentReader() { current_ = nullptr; }

  // Closes the calling thread's clipboard if its caller has given up;
  // whether it did.
  static bool LetGo() {
    if (!current_ || !current_->read_.abandoned) return false;
    current_->clipboard_.Close();
    current_->read_.let_go.Set();
    return true;
  }

 private:
  static thread_local CurrentReader* current_;
  const ClipboardRead& read_;
  OpenClipboardGuard& clipboard_;
};

thread_local CurrentReader* CurrentReader::current_ = nullptr;

LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wparam,
                                 LPARAM lparam) {
  if (message == kLetGoMessage) {
    CurrentReader::LetGo();
    return 0;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

// The text of the open clipboard; empty when it holds none.
TextBuffer ReadText(const OpenClipboardGuard& clipboard) {
  const HANDLE data = ::GetClipboardData(CF_UNICODETEXT);
  // Let go while the owner was rendering, the clipboard may since have
  // changed hands: whatever came of the call, the read failed.
  if (!clipboard.IsOpen()) throw Exception(kCannotOpenClipboard);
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
  const std::wstring_view units = block.substr(0, block.find(L'\0'));
  TextBuffer text;
  text.Reserve(Utf8Length(units));
  text.Resize(static_cast<std::size_t>(Utf16ToUtf8(units, text.data()) - text.data()));
  return text;
}

// A thread that opens the clipboard, reads its text into the shared read and
// closes it again. GetClipboardData sends the owner WM_RENDERFORMAT for a
// promised text and waits for the answer without a bound; meanwhile the
// thread still handles the messages sent to its own windows, which is how
// the caller makes it let go of the clipboard when the owner takes too long.
class ReadingThread {
 public:
  explicit ReadingThread(std::shared_ptr<ClipboardRead> read) : read_(read) {
    auto parameter = std::make_unique<std::shared_ptr<ClipboardRead>>(std::move(read));
    thread_ = ::CreateThread(nullptr, 0, Run, parameter.get(), 0, nullptr);
    if (!thread_) throw Exception(kCannotOpenClipboard);
    parameter.release();
  }
  ReadingThread(const ReadingThread&) = delete;
  ReadingThread& operator=(const ReadingThread&) = delete;
  ~ReadingThread() { ::CloseHandle(thread_); }

  // Whether the read has ended within `wait`.
  bool EndsWithin(std::chrono::milliseconds wait) const {
    return ::WaitForSingleObject(thread_, Milliseconds(wait)) == WAIT_OBJECT_0;
  }

  // Gives the read up; on return the thread holds the clipboard no more.
  // Whether the read had ended after all, its outcome then being valid. A
  // thread that has to be ended by force ends the run with it: this then
  // shows the report and never returns.
  bool Abandon() {
    read_->abandoned = true;
    // Handled at once if the thread waits for an answer, or else seen as
    // soon as its OpenClipboard returns.
    ::SendNotifyMessageW(read_->window, kLetGoMessage, 0, 0);
    const HANDLE ends[] = {read_->let_go.get(), thread_};
    switch (::WaitForMultipleObjects(2, ends, FALSE, Milliseconds(kLetGoTimeout))) {
      case WAIT_OBJECT_0:
        return false;
      case WAIT_OBJECT_0 + 1:
        return true;
    }
    // Stuck where it handles no message: only then is the thread ended,
    // which the system takes as the end of its hold on the clipboard.
    // Whatever it held at that moment stays held for good, the heap's lock
    // included, so nothing after it may allocate: not the failure's
    // exception, not the ordinary report. The report is made before, and
    // after the thread's end it is shown and the run ended right there.
    ForcedStopReport report(CodeAddressOfCaller());
    ::TerminateThread(thread_, 1);
    EndsWithin(kLetGoTimeout);
    report.ShowAndEnd();
  }

 private:
  static DWORD WINAPI Run(void* parameter) {
    const std::unique_ptr<std::shared_ptr<ClipboardRead>> shared(
        static_cast<std::shared_ptr<ClipboardRead>*>(parameter));
    ClipboardRead& read = **shared;
    try {
      const MessageWindow window;
      if (!window.get()) throw Exception(kCannotOpenClipboard);
      read.window = window.get();
      OpenClipboardGuard clipboard(window.get());
      const CurrentReader reader(read, clipboard);
      // Given up while OpenClipboard was still waiting.
      if (CurrentReader::LetGo()) throw Exception(kCannotOpenClipboard);
      read.text = ReadText(clipboard);
    } catch (...) {
      read.failure = std::current_exception();
    }
    return 0;
  }

  std::shared_ptr<ClipboardRead> read_;
  HANDLE thread_;
};

class Win32Clipboard final : public TClipboard {
 public:
  TextBuffer AsText() override;
  void SetAsText(TextBuffer buffer) override;
};

}  // namespace

TextBuffer Win32Clipboard::AsText() {
  // The clipboard is read on a thread of its own, so that an owner that
  // never renders the text it promised cannot keep the run waiting, nor
  // the clipboard open to every other program while the failure is shown.
  const auto read = std::make_shared<ClipboardRead>();
  ReadingThread reading(read);
  if (!reading.EndsWithin(kAnswerTimeout) && !reading.Abandon())
    throw Exception(kCannotOpenClipboard);
  if (read->failure) std::rethrow_exception(read->failure);
  return std::move(read->text);
}

void Win32Clipboard::SetAsText(TextBuffer buffer) {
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

  const OpenClipboardGuard open(application_window.get());
  if (!::EmptyClipboard()) throw Exception(kCannotOpenClipboard);
  if (!::SetClipboardData(CF_UNICODETEXT, block.get()))
    throw Exception(kCannotOpenClipboard);
  // The system owns the block from here on.
  block.Release();
}

}  // namespace brenvolisca::win32

namespace brenvolisca {

TClipboard& Clipboard() {
  static win32::Win32Clipboard clipboard;
  return clipboard;
}

}  // namespace brenvolisca
