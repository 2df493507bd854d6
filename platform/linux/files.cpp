// The file services on Linux: the executable's path from /proc, the
// existence test with stat, and a read of the first line that never waits on
// a FIFO or device and takes no file another user could have written.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "failures/exceptions.h"
#include "platform/files.h"
#include "platform/posix/descriptor.h"

namespace brenvolisca {
namespace {

using posix::UniqueFd;

class PosixFileSystem final : public TFileSystem {
 public:
  std::string ExecutablePath() override {
    // readlink does not say whether it truncated, so grow until it fits.
    std::string buffer(256, '\0');
    for (;;) {
      const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
      if (n < 0) throw EFOpenError(FileOpenErrorMessage("/proc/self/exe"));
      if (static_cast<std::size_t>(n) < buffer.size()) {
        buffer.resize(static_cast<std::size_t>(n));
        return buffer;
      }
      buffer.resize(buffer.size() * 2);
    }
  }

  bool FileExists(const std::string& path) override {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
  }

  std::string ReadFirstLine(const std::string& path) override {
    // O_NONBLOCK keeps the open itself from waiting for a FIFO's writer; the
    // checks below then refuse anything that is not a plain file of ours.
    // They look at the opened file, not at the path, so that what is read is
    // what was checked.
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) throw EFOpenError(FileOpenErrorMessage(path));
    struct stat st;
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || OthersCouldWrite(st))
      throw EFOpenError(FileOpenErrorMessage(path));

    std::string line;
    char chunk[kFileReadChunk];
    for (;;) {
      const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
      if (n < 0) {
        if (errno == EINTR) continue;
        throw EFOpenError(FileOpenErrorMessage(path));
      }
      if (n == 0 ||
          AppendUpToLineEnd(line, std::string_view(chunk, static_cast<std::size_t>(n))))
        return line;
    }
  }

 private:
  // Deliberately stricter than reading whatever file is there: the separator
  // goes into what the user pastes, where a "; cmd; " separator and the
  // result's CR LF run commands in a terminal, so another local user must not
  // be able to choose it. A file that someone other than root or the user
  // owns, or that its group or the world may write, is refused as unreadable,
  // as OpenSSH refuses such a configuration file.
  static bool OthersCouldWrite(const struct stat& st) {
    return (st.st_uid != 0 && st.st_uid != ::geteuid()) ||
           (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  }
};

}  // namespace

std::string ExtractFilePath(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string()
                                         : std::string(path.substr(0, slash + 1));
}

std::string ExtractFileName(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path
                                                     : path.substr(slash + 1));
}

std::string DecodeFileText(std::string_view bytes) { return std::string(bytes); }

TFileSystem& FileSystem() {
  static PosixFileSystem file_system;
  return file_system;
}

}  // namespace brenvolisca
