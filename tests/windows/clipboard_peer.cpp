// A Windows program for the end-to-end tests: the other Windows process that
// some cases need. Every text on its command line and in its output is
// written in hexadecimal, so that no code page, console or line-end
// translation can touch it.
//
//   clipboard_peer acp                      the ANSI code page's number
//   clipboard_peer wait                     "ready", then waits for the end of
//                                           standard input
//   clipboard_peer hold-clipboard           opens the clipboard, "ready",
//                                           waits, closes it
//   clipboard_peer hold-for-writing PATH    opens the file for writing
//                                           (sharing reading and writing),
//                                           "ready", waits, closes it
//   clipboard_peer promise-unicode          empties the clipboard, promises
//                                           CF_UNICODETEXT (delayed rendering),
//                                           "ready", waits without ever
//                                           rendering it
//   clipboard_peer set [FORMAT DATA]...     empties the clipboard and puts
//                                           each format on it
//   clipboard_peer get FORMAT               the format's text up to its NUL,
//                                           or "none"
//   clipboard_peer formats                  the clipboard's formats, a line
//                                           each
//   clipboard_peer read-box TITLE           waits for a message box of that
//                                           title, prints its text
//
// FORMAT is unicode (CF_UNICODETEXT, DATA its UTF-16LE bytes), ansi
// (CF_TEXT) or private (a registered format of ours); PATH and TITLE are
// UTF-8. Exit status 0 on success, 2 with a reason on standard error.

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/utf16.h"

namespace {

constexpr wchar_t kPrivateFormat[] = L"brenvolisca test format";

void Write(HANDLE handle, std::string_view text) {
  DWORD written;
  while (!text.empty() &&
         ::WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written,
                     nullptr) &&
         written > 0)
    text.remove_prefix(written);
}

void Say(std::string_view line) {
  Write(::GetStdHandle(STD_OUTPUT_HANDLE), std::string(line) + "\n");
}

[[noreturn]] void Fail(const std::string& reason) {
  Write(::GetStdHandle(STD_ERROR_HANDLE),
        "clipboard_peer: " + reason + " (error " + std::to_string(::GetLastError()) +
            ")\n");
  std::exit(2);
}

std::string Hex(const void* data, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::string hex;
  for (std::size_t i = 0; i < size; ++i) {
    hex += kDigits[bytes[i] >> 4];
    hex += kDigits[bytes[i] & 15];
  }
  return hex;
}

std::string Unhex(std::wstring_view hex) {
  if (hex.size() % 2) Fail("odd hexadecimal");
  std::string bytes;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const std::wstring pair(hex.substr(i, 2));
    bytes += static_cast<char>(std::wcstoul(pair.c_str(), nullptr, 16));
  }
  return bytes;
}

std::wstring UnhexUtf8(std::wstring_view hex) {
  return brenvolisca::win32::Utf8ToUtf16<wchar_t>(Unhex(hex));
}

// Waits until standard input ends: the test's way of letting go.
void WaitForEndOfInput() {
  char buffer[256];
  DWORD n;
  while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &n,
                    nullptr) &&
         n > 0) {
  }
}

UINT Format(std::wstring_view name) {
  if (name == L"unicode") return CF_UNICODETEXT;
  if (name == L"ansi") return CF_TEXT;
  if (name == L"private") return ::RegisterClipboardFormatW(kPrivateFormat);
  Fail("unknown format");
}

HWND MessageWindow() {
  const HWND window = ::CreateWindowExW(0, L"STATIC", L"clipboard_peer", 0, 0, 0, 0, 0,
                                        HWND_MESSAGE, nullptr, nullptr, nullptr);
  if (!window) Fail("CreateWindowExW");
  return window;
}

void Set(const std::vector<std::wstring_view>& pairs) {
  if (pairs.size() % 2) Fail("set wants FORMAT DATA pairs");
  const HWND window = MessageWindow();
  if (!::OpenClipboard(window)) Fail("OpenClipboard");
  if (!::EmptyClipboard()) Fail("EmptyClipboard");
  for (std::size_t i = 0; i < pairs.size(); i += 2) {
    const UINT format = Format(pairs[i]);
    std::string data = Unhex(pairs[i + 1]);
    if (format == CF_UNICODETEXT) data.append(2, '\0');
    if (format == CF_TEXT) data.append(1, '\0');
    const HGLOBAL block = ::GlobalAlloc(GMEM_MOVEABLE, data.size());
    if (!block) Fail("GlobalAlloc");
    std::memcpy(::GlobalLock(block), data.data(), data.size());
    ::GlobalUnlock(block);
    if (!::SetClipboardData(format, block)) Fail("SetClipboardData");
  }
  if (!::CloseClipboard()) Fail("CloseClipboard");
  ::DestroyWindow(window);
}

// An owner that promises the text and then answers no message, so that a
// reader's WM_RENDERFORMAT is never handled. The promise goes when the
// process does.
void PromiseUnicode() {
  const HWND window = MessageWindow();
  if (!::OpenClipboard(window)) Fail("OpenClipboard");
  if (!::EmptyClipboard()) Fail("EmptyClipboard");
  ::SetClipboardData(CF_UNICODETEXT, nullptr);
  if (!::CloseClipboard()) Fail("CloseClipboard");
  if (!::IsClipboardFormatAvailable(CF_UNICODETEXT)) Fail("no promise");
  Say("ready");
  WaitForEndOfInput();
}

void Get(std::wstring_view name) {
  const UINT format = Format(name);
  if (!::OpenClipboard(nullptr)) Fail("OpenClipboard");
  const HANDLE data = ::GetClipboardData(format);
  if (!data) {
    ::CloseClipboard();
    Say("none");
    return;
  }
  const auto* bytes = static_cast<const char*>(::GlobalLock(data));
  const std::size_t size = ::GlobalSize(data);
  std::size_t length = 0;
  if (format == CF_UNICODETEXT) {
    while (length + 1 < size && (bytes[length] || bytes[length + 1])) length += 2;
  } else if (format == CF_TEXT) {
    while (length < size && bytes[length]) ++length;
  } else {
    length = size;
  }
  const std::string hex = Hex(bytes, length);
  ::GlobalUnlock(data);
  ::CloseClipboard();
  Say(hex);
}

void Formats() {
  if (!::OpenClipboard(nullptr)) Fail("OpenClipboard");
  std::string lines;
  for (UINT format = 0; (format = ::EnumClipboardFormats(format)) != 0;) {
    wchar_t name[256];
    const int length = ::GetClipboardFormatNameW(format, name, 256);
    lines += length > 0 ? brenvolisca::win32::Utf16ToUtf8(std::wstring_view(name, length))
                        : std::to_string(format);
    lines += "\n";
  }
  ::CloseClipboard();
  Write(::GetStdHandle(STD_OUTPUT_HANDLE), lines);
}

BOOL CALLBACK CollectText(HWND child, LPARAM found) {
  wchar_t class_name[64];
  if (!::GetClassNameW(child, class_name, 64) || ::lstrcmpiW(class_name, L"Static") != 0)
    return TRUE;
  const int length = ::GetWindowTextLengthW(child);
  if (length <= 0) return TRUE;
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  text.resize(static_cast<std::size_t>(::GetWindowTextW(child, text.data(), length + 1)));
  *reinterpret_cast<std::wstring*>(found) = text;
  return FALSE;
}

void ReadBox(std::wstring_view hex_title) {
  const std::wstring title = UnhexUtf8(hex_title);
  // The box is found while it is still being made; it is done once it shows.
  std::wstring text;
  for (int tries = 0;; ++tries) {
    const HWND box = ::FindWindowW(L"#32770", title.c_str());
    if (box && ::IsWindowVisible(box)) {
      ::EnumChildWindows(box, CollectText, reinterpret_cast<LPARAM>(&text));
      if (!text.empty()) break;
    }
    if (tries == 1200) Fail("no message box");
    ::Sleep(50);
  }
  const std::string utf8 = brenvolisca::win32::Utf16ToUtf8(std::wstring_view(text));
  Say(Hex(utf8.data(), utf8.size()));
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) Fail("no command");
  const std::wstring_view command = argv[1];
  std::vector<std::wstring_view> args(argv + 2, argv + argc);
  if (command == L"acp") {
    Say(std::to_string(::GetACP()));
  } else if (command == L"wait") {
    Say("ready");
    WaitForEndOfInput();
  } else if (command == L"hold-clipboard") {
    if (!::OpenClipboard(nullptr)) Fail("OpenClipboard");
    Say("ready");
    WaitForEndOfInput();
    ::CloseClipboard();
  } else if (command == L"hold-for-writing" && args.size() == 1) {
    const HANDLE file =
        ::CreateFileW(UnhexUtf8(args[0]).c_str(), GENERIC_WRITE,
                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) Fail("CreateFileW");
    Say("ready");
    WaitForEndOfInput();
    ::CloseHandle(file);
  } else if (command == L"promise-unicode") {
    PromiseUnicode();
  } else if (command == L"set") {
    Set(args);
  } else if (command == L"get" && args.size() == 1) {
    Get(args[0]);
  } else if (command == L"formats") {
    Formats();
  } else if (command == L"read-box" && args.size() == 1) {
    ReadBox(args[0]);
  } else {
    Fail("unknown command");
  }
  return 0;
}
