// The module and file services that finding and reading the settings file
// needs.
#ifndef BRENVOLISCA_PLATFORM_FILES_H_
#define BRENVOLISCA_PLATFORM_FILES_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace brenvolisca {

// Everything up to and including the last directory delimiter of `path`
// ("/" on POSIX; "\" or ":" on Windows), or "" when it has none.
std::string ExtractFilePath(std::string_view path);

// The file name of `path` without its directory.
std::string ExtractFileName(std::string_view path);

// The file services, behind an interface so that tests can stand in for the
// file system.
class TFileSystem {
 public:
  virtual ~TFileSystem() = default;

  // The full path of the running executable, however long.
  // Throws EFOpenError when the system will not tell it.
  virtual std::string ExecutablePath() = 0;

  // True when `path` names something that exists and is not a directory
  // (links followed). A missing path, a dangling link and a directory are all
  // absent.
  virtual bool FileExists(const std::string& path) = 0;

  // The bytes of the regular file at `path` up to and including its first CR,
  // LF or NUL, or all of them when it holds none; nothing after that first
  // line end is read, so the memory a read takes is bounded by the first
  // line. The file is opened read-only and closed again before this returns,
  // on every path. Throws EFOpenError ("ファイル <path> は開けません") when it
  // cannot be opened or read, when it is not a regular file (a FIFO or a
  // device is never waited on), and on Linux when a user other than root and
  // the effective user owns it or anyone but its owner may write it.
  virtual std::string ReadFirstLine(const std::string& path) = 0;
};

// How many bytes ReadFirstLine asks the system for at a time: one read holds
// any real settings line, and what is read past a line's end stays small.
inline constexpr std::size_t kFileReadChunk = 4096;

// For the implementations of ReadFirstLine: appends to `line` the bytes of
// `chunk` up to and including its first CR, LF or NUL, or all of them when
// it holds none. True when it held one: the line is then complete.
// Throws std::bad_alloc when memory runs out.
bool AppendUpToLineEnd(std::string& line, std::string_view chunk);

// The real file system.
TFileSystem& FileSystem();

// `bytes` read from a file, in the encoding of the clipboard's text that the
// joining works in: on Windows, where such files hold the ANSI code page, the
// bytes converted from it to UTF-8; elsewhere the bytes unchanged. The result
// holds CR, LF or NUL only where `bytes` does.
// Throws std::bad_alloc when memory runs out.
std::string DecodeFileText(std::string_view bytes);

// The EFOpenError message for `path`.
std::string FileOpenErrorMessage(std::string_view path);

}  // namespace brenvolisca

#endif  // BRENVOLISCA_PLATFORM_FILES_H_
