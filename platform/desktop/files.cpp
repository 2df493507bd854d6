// The file services on Linux: the executable's path from /proc, the
// existence test with stat, and a read of the first line that never waits on
// a FIFO or device and takes no file another user could have written.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

#include "failures/exceptions.h"
#include "platform/desktop/ownership.h"
#include "platform/files.h"
#include "platform/posix/descriptor.h"

namespace brenvolisca::desktop {
namespace {

using posix::UniqueFd;

// How much of /proc/self/maps is looked through for the executable's path:
// the program's own mappings are a few dozen lines.
constexpr std::size_t kMaxMapsBytes = std::size_t{4} << 20;

// The executable's path as /proc/self/maps shows it, for a path that
// /proc/self/exe cannot give: its link is limited to PATH_MAX, the maps are
// not. The executable's mapping is the one of the device and inode that
// /proc/self/exe leads to; a newline in a path shows there as "\012".
// Returns "" when it is not found.
std::string ExecutablePathFromMaps() {
  struct stat exe;
  if (::stat("/proc/self/exe", &exe) != 0) return {};
  const UniqueFd fd(::open("/proc/self/maps", O_RDONLY | O_CLOEXEC));
  if (!fd) return {};
  std::string maps;
  char chunk[16384];
  for (;;) {
    const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    maps.append(chunk, static_cast<std::size_t>(n));
    if (maps.size() > kMaxMapsBytes) return {};
  }
  for (std::size_t start = 0; start < maps.size();) {
    std::size_t end = maps.find('\n', start);
    if (end == std::string::npos) end = maps.size();
    const std::string line = maps.substr(start, end - start);
    start = end + 1;
    // address perms offset major:minor inode path
    unsigned int major, minor;
    unsigned long long inode;
    int path_at = 0;
    if (std::sscanf(line.c_str(), "%*s %*s %*s %x:%x %llu %n", &major, &minor, &inode,
                    &path_at) != 3 ||
        path_at == 0 || line[static_cast<std::size_t>(path_at)] != '/')
      continue;
    if (makedev(major, minor) != exe.st_dev || inode != exe.st_ino) continue;
    std::string path;
    for (std::size_t i = static_cast<std::size_t>(path_at); i < line.size(); ++i) {
      if (line.compare(i, 4, "\\012") == 0) {
        path += '\n';
        i += 3;
      } else {
        path += line[i];
      }
    }
    return path;
  }
  return {};
}

// The directory of the absolute `path` opened for lookups, and the name in
// it, for paths of any length: one at or beyond PATH_MAX, which no system
// call takes whole, is walked one directory at a time. Returns AT_FDCWD, to
// be used with the whole path, when it fits.
class PathAt {
 public:
  explicit PathAt(const std::string& path) : path_(path) {
    if (path.size() < PATH_MAX || path.empty() || path.front() != '/') return;
    const std::size_t slash = path.rfind('/');
    directory_.reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    std::size_t start = 1;
    while (directory_ && start < slash) {
      std::size_t next = path.find('/', start);
      const std::string name = path.substr(start, next - start);
      start = next + 1;
      if (name.empty()) continue;
      directory_.reset(::openat(directory_.get(), name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    }
    name_ = path.substr(slash + 1);
    long_ = true;
  }
  // -1 when a directory on the way could not be opened.
  int directory() const { return long_ ? directory_.get() : AT_FDCWD; }
  const char* name() const { return long_ ? name_.c_str() : path_.c_str(); }

 private:
  const std::string& path_;
  UniqueFd directory_;
  std::string name_;
  bool long_ = false;
};

std::string ReadExecutablePath() {
  // readlink does not say whether it truncated, so grow until it fits.
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) {
      std::string path = errno == ENAMETOOLONG ? ExecutablePathFromMaps() : std::string();
      if (path.empty()) throw EFOpenError(FileOpenErrorMessage("/proc/self/exe"));
      return path;
    }
    if (static_cast<std::size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(n));
      return buffer;
    }
    buffer.resize(buffer.size() * 2);
  }
}

class LinuxFileSystem final : public TFileSystem {
 public:
  std::string ExecutablePath() override {
    // Asked for by the failure report's preparation and by the settings in
    // every run; the kernel's answer costs more than the rest of either.
    if (executable_path_.empty()) executable_path_ = ReadExecutablePath();
    return executable_path_;
  }

  bool FileExists(const std::string& path) override {
    const PathAt at(path);
    struct stat st;
    return ::fstatat(at.directory(), at.name(), &st, 0) == 0 && !S_ISDIR(st.st_mode);
  }

  std::string ReadFirstLine(const std::string& path) override {
    // O_NONBLOCK keeps the open itself from waiting for a FIFO's writer; the
    // checks below then refuse anything that is not a plain file of ours.
    // They look at the opened file, not at the path, so that what is read is
    // what was checked.
    const PathAt at(path);
    const UniqueFd fd(::openat(at.directory(), at.name(),
                               O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) throw EFOpenError(FileOpenErrorMessage(path));
    // Deliberately stricter than reading whatever file is there: the
    // separator goes into what the user pastes, where a "; cmd; " separator
    // and the result's CR LF run commands in a terminal, so another local user
    // must not be able to choose it. A file that someone other than root or
    // the user owns, or that its group or the world may write, is refused as
    // unreadable, as OpenSSH refuses such a configuration file.
    struct stat st;
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        !desktop::OnlyRootOrUsMayChange(st))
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
  std::string executable_path_;
};

}  // namespace
}  // namespace brenvolisca::desktop

namespace brenvolisca {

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
  static desktop::LinuxFileSystem file_system;
  return file_system;
}

}  // namespace brenvolisca
