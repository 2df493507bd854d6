// File descriptors as the POSIX primitives hold them: one owner per descriptor,
// and the sweeping close that a process about to run code of its own needs.
#ifndef BRENVOLISCA_PLATFORM_POSIX_DESCRIPTOR_H_
#define BRENVOLISCA_PLATFORM_POSIX_DESCRIPTOR_H_

#include <utility>

namespace brenvolisca::posix {

// Owns one descriptor (or none, -1) and closes it when destroyed or reset.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    reset(other.release());
    return *this;
  }
  ~UniqueFd() { reset(); }

  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int release() noexcept { return std::exchange(fd_, -1); }
  void reset(int fd = -1) noexcept;

 private:
  int fd_;
};

// Closes every open descriptor from `first` to `last`, both included: with
// one close_range call where the kernel has it, else one by one up to the
// process's descriptor limit. Never fails.
void CloseDescriptors(unsigned int first, unsigned int last) noexcept;

}  // namespace brenvolisca::posix

#endif  // BRENVOLISCA_PLATFORM_POSIX_DESCRIPTOR_H_
