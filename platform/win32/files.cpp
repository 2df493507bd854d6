// The file services on Windows, through the wide calls, with UTF-8 at the
// boundary: the module's path, the existence test and the shared-read open.
#include <windows.h>

#include <climits>
#include <cstddef>
#include <new>
#include <string>
#include <string_view>

#include "failures/exceptions.h"
#include "platform/files.h"
#include "platform/win32/utf16.h"

namespace brenvolisca::win32 {
namespace {

// The longest path the system's wide calls take ("\\?\" paths included).
constexpr std::size_t kLongestPath = 32768;

// A handle that `Close` releases, unless it is the invalid one.
template <BOOL(WINAPI* Close)(HANDLE)>
class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (*this) Close(handle_);
  }
  explicit operator bool() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

using FileHandle = Handle<::CloseHandle>;
using FindHandle = Handle<::FindClose>;

// The path as the wide file calls want it. A path of MAX_PATH characters or
// more is refused by them unless it carries the "\\?\" prefix, which is safe
// here because the paths come from the system already absolute and
// normalised.
std::wstring SystemPath(const std::string& path) {
  std::wstring wide = Utf8ToUtf16<wchar_t>(path);
  if (wide.size() < MAX_PATH || wide.starts_with(L"\\\\?\\") ||
      wide.starts_with(L"\\\\.\\"))
    return wide;
  if (wide.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + wide.substr(2);
  return L"\\\\?\\" + wide;
}

class WindowsFileSystem final : public TFileSystem {
 public:
  std::string ExecutablePath() override {
    // GetModuleFileNameW cuts a path that does not fit and says so only by
    // filling the buffer to the last character, so grow until it does not.
    // The first size is below MAX_PATH only so that ordinary paths take the
    // growing path too.
    std::wstring buffer(128, L'\0');
    for (;;) {
      const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(),
                                           static_cast<DWORD>(buffer.size()));
      if (n == 0) throw EFOpenError(FileOpenErrorMessage("brenvolisca.exe"));
      if (n < buffer.size()) {
        buffer.resize(n);
        return Utf16ToUtf8(std::wstring_view(buffer));
      }
      if (buffer.size() > kLongestPath)
        throw EFOpenError(FileOpenErrorMessage("brenvolisca.exe"));
      buffer.resize(buffer.size() * 2);
    }
  }

  bool FileExists(const std::string& path) override {
    // The directory entry, not the file: it is listed even when the file
    // itself may not be looked at, and such a file then fails to open, as a
    // settings file that cannot be read should.
    const std::wstring system_path = SystemPath(path);
    WIN32_FIND_DATAW found;
    if (!FindHandle(::FindFirstFileW(system_path.c_str(), &found))) return false;
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
      return !(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);

    // A link: what counts is what it leads to. Opening for no access at all
    // conflicts with nobody's sharing; a dangling link fails to open.
    const FileHandle target(::CreateFileW(
        system_path.c_str(), 0,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION information;
    return target && ::GetFileInformationByHandle(target.get(), &information) &&
           !(information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  }

  std::string ReadFirstLine(const std::string& path) override {
    // Sharing reading only: the open fails while another process has the
    // file open for writing, and nobody can start writing while it is read.
    const FileHandle file(::CreateFileW(
        SystemPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN,
        nullptr));
    if (!file) throw EFOpenError(FileOpenErrorMessage(path));
    // A pipe or a device could keep the read waiting forever.
    if (::GetFileType(file.get()) != FILE_TYPE_DISK)
      throw EFOpenError(FileOpenErrorMessage(path));

    std::string line;
    char chunk[kFileReadChunk];
    for (;;) {
      DWORD n = 0;
      if (!::ReadFile(file.get(), chunk, sizeof chunk, &n, nullptr))
        throw EFOpenError(FileOpenErrorMessage(path));
      if (n == 0 || AppendUpToLineEnd(line, std::string_view(chunk, n))) return line;
    }
  }
};

}  // namespace
}  // namespace brenvolisca::win32

namespace brenvolisca {

// UTF-8 has no byte of a multi-byte character below 0x80, so no part of a
// character can pass for one of the delimiters.
std::string ExtractFilePath(std::string_view path) {
  const std::size_t delimiter = path.find_last_of("\\:");
  return delimiter == std::string_view::npos
             ? std::string()
             : std::string(path.substr(0, delimiter + 1));
}

std::string ExtractFileName(std::string_view path) {
  const std::size_t delimiter = path.find_last_of("\\:");
  return std::string(delimiter == std::string_view::npos
                         ? path
                         : path.substr(delimiter + 1));
}

std::string DecodeFileText(std::string_view bytes) {
  if (bytes.empty()) return std::string();
  // MultiByteToWideChar counts in int; a longer text could not be held
  // twice over anyway.
  if (bytes.size() > static_cast<std::size_t>(INT_MAX) / 2) throw std::bad_alloc();
  const int size = static_cast<int>(bytes.size());
  // Flags 0: a byte that the code page does not define becomes the system's
  // stand-in character, as when the system turns CF_TEXT into Unicode.
  const int count = ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), size, nullptr, 0);
  if (count <= 0) throw std::bad_alloc();
  std::wstring wide(static_cast<std::size_t>(count), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), size, wide.data(), count);
  return win32::Utf16ToUtf8(std::wstring_view(wide));
}

TFileSystem& FileSystem() {
  static win32::WindowsFileSystem file_system;
  return file_system;
}

}  // namespace brenvolisca
