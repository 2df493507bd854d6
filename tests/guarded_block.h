// Memory that ends at an inaccessible page, for placing the bytes a test hands
// to code that must not read or write past them: one byte too far faults at
// once, in every build and under Wine, not only under AddressSanitizer.
#ifndef BRENVOLISCA_TESTS_GUARDED_BLOCK_H_
#define BRENVOLISCA_TESTS_GUARDED_BLOCK_H_

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <cstddef>
#include <cstring>
#include <new>

namespace brenvolisca {

// Readable and writable pages [p, p + size) followed by one page that is
// neither; nullptr on failure. `size` is a multiple of GuardedPageSize().
#if defined(_WIN32)
inline std::size_t GuardedPageSize() {
  SYSTEM_INFO info;
  ::GetSystemInfo(&info);
  return info.dwPageSize;
}
inline char* MapGuarded(std::size_t size) {
  void* p = ::VirtualAlloc(nullptr, size + GuardedPageSize(), MEM_RESERVE | MEM_COMMIT,
                           PAGE_READWRITE);
  DWORD old;
  if (p != nullptr &&
      !::VirtualProtect(static_cast<char*>(p) + size, GuardedPageSize(), PAGE_NOACCESS, &old)) {
    ::VirtualFree(p, 0, MEM_RELEASE);
    return nullptr;
  }
  return static_cast<char*>(p);
}
inline void UnmapGuarded(char* p, std::size_t) { ::VirtualFree(p, 0, MEM_RELEASE); }
#else
inline std::size_t GuardedPageSize() { return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)); }
inline char* MapGuarded(std::size_t size) {
  void* p = ::mmap(nullptr, size + GuardedPageSize(), PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  if (::mprotect(static_cast<char*>(p) + size, GuardedPageSize(), PROT_NONE) != 0) {
    ::munmap(p, size + GuardedPageSize());
    return nullptr;
  }
  return static_cast<char*>(p);
}
inline void UnmapGuarded(char* p, std::size_t size) { ::munmap(p, size + GuardedPageSize()); }
#endif

// Places blocks of bytes right before the guard page, one at a time, reusing
// one mapping; the kGuardedBefore bytes before a block hold a pattern, so that
// a write before its start shows too.
class GuardedBlock {
 public:
  static constexpr std::size_t kBefore = 64;

  GuardedBlock() = default;
  GuardedBlock(const GuardedBlock&) = delete;
  GuardedBlock& operator=(const GuardedBlock&) = delete;
  ~GuardedBlock() {
    if (mapping_ != nullptr) UnmapGuarded(mapping_, usable_);
  }

  // `size` writable bytes that end at the guard page, their content
  // unspecified; valid until the next call. Throws std::bad_alloc when no
  // mapping can be had.
  char* Place(std::size_t size) {
    if (size + kBefore > usable_) {
      if (mapping_ != nullptr) UnmapGuarded(mapping_, usable_);
      const std::size_t page = GuardedPageSize();
      usable_ = (size + kBefore + 2 * usable_ + page - 1) / page * page;
      mapping_ = MapGuarded(usable_);
      if (mapping_ == nullptr) {
        usable_ = 0;
        throw std::bad_alloc();
      }
    }
    placed_ = mapping_ + usable_ - size;
    std::memset(placed_ - kBefore, kPattern, kBefore);
    return placed_;
  }

  // False when a byte of the kBefore bytes before the last block has changed.
  bool BeforeIntact() const {
    for (const char* p = placed_ - kBefore; p != placed_; ++p) {
      if (*p != kPattern) return false;
    }
    return true;
  }

 private:
  static constexpr char kPattern = 0x5A;

  char* mapping_ = nullptr;
  std::size_t usable_ = 0;
  char* placed_ = nullptr;
};

}  // namespace brenvolisca

#endif  // BRENVOLISCA_TESTS_GUARDED_BLOCK_H_
