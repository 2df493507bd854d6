// TextBuffer on Linux: anonymous memory mapped for it alone, grown with
// mremap, which moves the pages instead of copying them.
#include "platform/text_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <new>

namespace brenvolisca::desktop {
namespace {

// A transparent huge page; large buffers are laid out on its boundaries so
// that the kernel can back them with huge pages (a hundredth of the page
// faults of small pages) and move them whole when the buffer grows.
constexpr std::size_t kHugePage = std::size_t{2} << 20;
// Small clipboards get a buffer of this size at once.
constexpr std::size_t kFirstCapacity = std::size_t{64} << 10;

std::size_t PageSize() {
  static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return page;
}

// `n` rounded up to a multiple of `unit` (a power of two); 0 when that does
// not fit a size_t.
std::size_t RoundUp(std::size_t n, std::size_t unit) {
  return n > SIZE_MAX - (unit - 1) ? 0 : (n + unit - 1) & ~(unit - 1);
}

// Maps `size` bytes with `protection` at an address that is a multiple of
// `alignment`, by mapping more and giving back the ends; MAP_FAILED when the
// memory cannot be had.
void* MapAligned(std::size_t size, std::size_t alignment, int protection) {
  const std::size_t extra = alignment > PageSize() ? alignment - PageSize() : 0;
  if (size > SIZE_MAX - extra) return MAP_FAILED;
  void* mapped = ::mmap(nullptr, size + extra, protection, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return MAP_FAILED;
  const auto start = reinterpret_cast<std::uintptr_t>(mapped);
  const std::uintptr_t aligned = (start + alignment - 1) & ~(std::uintptr_t{alignment} - 1);
  if (aligned != start) ::munmap(mapped, aligned - start);
  const std::size_t tail = (start + size + extra) - (aligned + size);
  if (tail != 0) ::munmap(reinterpret_cast<void*>(aligned + size), tail);
  return reinterpret_cast<void*>(aligned);
}

// Grows the mapping at `data` from `old_size` to `new_size` bytes, keeping its
// content: in place where the addresses after it are free, else moved to an
// address aligned as a fresh one would be.
void* Grow(void* data, std::size_t old_size, std::size_t new_size, std::size_t alignment) {
  void* grown = ::mremap(data, old_size, new_size, 0);
  if (grown != MAP_FAILED) return grown;
  if (alignment <= PageSize()) return ::mremap(data, old_size, new_size, MREMAP_MAYMOVE);
  // A place of the new size that nothing else can take meanwhile; moving the
  // mapping there replaces it.
  void* target = MapAligned(new_size, alignment, PROT_NONE);
  if (target == MAP_FAILED) return MAP_FAILED;
  grown = ::mremap(data, old_size, new_size, MREMAP_MAYMOVE | MREMAP_FIXED, target);
  if (grown == MAP_FAILED) ::munmap(target, new_size);
  return grown;
}

}  // namespace
}  // namespace brenvolisca::desktop

namespace brenvolisca {

TextBuffer::~TextBuffer() {
  if (data_) ::munmap(data_, capacity_);
}

void TextBuffer::Reserve(std::size_t capacity) {
  if (capacity <= capacity_) return;
  const bool huge = capacity >= desktop::kHugePage;
  const std::size_t unit = huge ? desktop::kHugePage : desktop::PageSize();
  capacity = desktop::RoundUp(std::max(capacity, desktop::kFirstCapacity), unit);
  if (capacity == 0) throw std::bad_alloc();
  void* memory = data_ ? desktop::Grow(data_, capacity_, capacity, unit)
                       : desktop::MapAligned(capacity, unit, PROT_READ | PROT_WRITE);
  if (memory == MAP_FAILED) throw std::bad_alloc();
  // Only a hint: where the kernel offers huge pages only on request, this is
  // the request; elsewhere it changes nothing.
  if (huge) ::madvise(memory, capacity, MADV_HUGEPAGE);
  data_ = static_cast<char*>(memory);
  capacity_ = capacity;
}

void TextBuffer::ShrinkToFit() noexcept {
  if (!data_) return;
  const std::size_t kept = desktop::RoundUp(size_, desktop::PageSize());
  if (kept == capacity_) return;
  if (kept == 0) {
    ::munmap(data_, capacity_);
    data_ = nullptr;
    capacity_ = 0;
    return;
  }
  if (::mremap(data_, capacity_, kept, 0) != MAP_FAILED) capacity_ = kept;
}

}  // namespace brenvolisca
