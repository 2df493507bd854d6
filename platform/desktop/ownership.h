// The one rule by which the program trusts a file that it reads or runs:
// nobody but root or the user could have put it there or changed it. A file
// another local user controls could choose what the user pastes (the
// separator) or what runs in the user's name (the report's helper).
#ifndef BRENVOLISCA_PLATFORM_DESKTOP_OWNERSHIP_H_
#define BRENVOLISCA_PLATFORM_DESKTOP_OWNERSHIP_H_

#include <sys/stat.h>
#include <unistd.h>

namespace brenvolisca::desktop {

// Root or the effective user owns it.
inline bool OwnedByRootOrUs(const struct stat& st) {
  return st.st_uid == 0 || st.st_uid == ::geteuid();
}

// Its group or the world may write it.
inline bool OthersMayWrite(const struct stat& st) {
  return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// Root or the user owns it, and nobody else may write it.
inline bool OnlyRootOrUsMayChange(const struct stat& st) {
  return OwnedByRootOrUs(st) && !OthersMayWrite(st);
}

}  // namespace brenvolisca::desktop

#endif  // BRENVOLISCA_PLATFORM_DESKTOP_OWNERSHIP_H_
