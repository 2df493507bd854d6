/*
 * Closes descriptors, either the one an owner holds as it is replaced, or a whole range at once.
 */
#include "platform/posix/descriptor.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

namespace brenvolisca::posix {

void UniqueFd::reset(int fd) noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

void CloseDescriptors(unsigned int first, unsigned int last) noexcept {
  // Empty when BecomeOwner keeps descriptor 3: it asks for 3 to 2.
  if (first > last) return;
#if defined(SYS_close_range)
  // Older kernels (before 5.9) answer ENOSYS; the loop below then does it.
  if (::syscall(SYS_close_range, first, last, 0) == 0) return;
#endif
  const long max = ::sysconf(_SC_OPEN_MAX);
  // Without this cap, a `last` of ~0U would keep `fd <= end` true forever.
  const unsigned int end = std::min<unsigned long>(last, max > 0 ? max - 1 : 1023);
  for (unsigned int fd = first; fd <= end; ++fd) ::close(static_cast<int>(fd));
}

}  // namespace brenvolisca::posix
