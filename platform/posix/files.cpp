// The file services on Linux: the executable's path from /proc, the
// existence test with stat, and a read that never waits on a FIFO or device.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <string>

#include "platform/exceptions.h"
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

  std::string ReadWholeFile(const std::string& path) override {
    // O_NONBLOCK keeps the open itself from waiting for a FIFO's writer; the
    // type check below then refuses anything that is not a plain file.
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) throw EFOpenError(FileOpenErrorMessage(path));
    struct stat st;
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
      throw EFOpenError(FileOpenErrorMessage(path));

    std::string content;
    content.reserve(static_cast<std::size_t>(st.st_size));
    char chunk[65536];
    for (;;) {
      const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
      if (n < 0) {
        if (errno == EINTR) continue;
        throw EFOpenError(FileOpenErrorMessage(path));
      }
      if (n == 0) return content;
      content.append(chunk, static_cast<std::size_t>(n));
    }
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
