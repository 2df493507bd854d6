#include "joining/line_joining.h"

#include <cstddef>
#include <cstring>
#include <iterator>
#include <limits>
#include <new>
#include <string>

#include "joining/join_kernels.h"
#include "joining/scan/kernel.h"

// Every CR and LF is at most 0x20, so once lines are trimmed and empty ones
// dropped, it no longer matters whether a break was CR, LF or CR LF: the
// surviving lines are exactly the trimmed, non-empty runs between line-break
// bytes. Put differently, the result is the text's non-blank bytes with the
// blanks between them kept as they are (TAB turned into the separator), except
// that a run of blanks holding a line break becomes one separator, and the
// blanks before the first and after the last non-blank byte go. That lets one
// pass over whole blocks of bytes stand in for the list of lines (see
// scan/blocks.h).

namespace brenvolisca {
namespace {

#if defined(BRENVOLISCA_SCAN_AVX2)
// The compiler's test of the processor also asks whether the system saves
// the vector registers' upper halves, without which AVX2 is not there.
bool HasAvx2() { return __builtin_cpu_supports("avx2"); }
#endif

#if defined(__SSE2__)
// Built for a processor that has it: x86-64 always has.
constexpr bool kBuiltForSse2 = true;
#else
constexpr bool kBuiltForSse2 = false;
#endif

// Widest first: JoinLines takes the first row that runs, chosen once per
// process.
constexpr JoinKernelInfo kKernels[] = {
#if defined(BRENVOLISCA_SCAN_AVX2)
    {"avx2", HasAvx2, scan::JoinInPlaceAvx2, scan::CountAvx2},
#endif
#if defined(BRENVOLISCA_SCAN_SSE2)
    {"sse2", [] { return kBuiltForSse2 || __builtin_cpu_supports("sse2"); }, scan::JoinInPlaceSse2,
     scan::CountSse2},
#endif
    {"portable", [] { return true; }, scan::JoinInPlacePortable, scan::CountPortable},
};

// size + count * each, or std::bad_alloc when that is over `max`.
std::size_t Grown(std::size_t size, std::size_t count, std::size_t each, std::size_t max) {
  if (size > max || (count != 0 && each > (max - size) / count)) throw std::bad_alloc();
  return size + count * each;
}

// What the result can grow by over the text: `count` bytes (TAB, CR and LF
// before the first NUL) can each become a separator `each` bytes longer.
// Only a separator of more than one byte makes them grow; for a shorter one
// the text is not looked at.
struct Growth {
  std::size_t count = 0;
  std::size_t each = 0;
};

Growth GrowthOf(const JoinKernelInfo& kernel, const char* text, std::size_t size,
                std::string_view separator) noexcept {
  Growth growth;
  if (separator.size() > 1) {
    std::size_t length;  // up to the NUL; the room is counted for all `size`
    growth.count = kernel.count(text, size, &length);
    growth.each = separator.size() - 1;
  }
  return growth;
}

scan::Separator Prepared(std::string_view separator) noexcept {
  scan::Separator prepared{separator.data(), separator.size(), {}};
  if (!separator.empty())
    std::memcpy(prepared.padded, separator.data(),
                separator.size() < sizeof prepared.padded ? separator.size()
                                                          : sizeof prepared.padded);
  return prepared;
}

// The room JoinLinesInPlaceRoom asks for, counted with `kernel`; throws
// std::bad_alloc when it is over `max`.
std::size_t RoomWith(const JoinKernelInfo& kernel, std::string_view text,
                     std::string_view separator, std::size_t max) {
  const Growth growth = GrowthOf(kernel, text.data(), text.size(), separator);
  if (max < scan::kOutputSlack) throw std::bad_alloc();
  return Grown(text.size(), growth.count, growth.each, max - scan::kOutputSlack) +
         scan::kOutputSlack;
}

// Ends the joined out[0, length) with CR LF unless it is empty; returns the
// result's length.
std::size_t EndLine(char* out, std::size_t length) noexcept {
  if (length == 0) return 0;
  out[length] = '\r';
  out[length + 1] = '\n';
  return length + 2;
}

// Gives `op` the string's buffer of `size` bytes to fill, without filling it
// with zeros first, and keeps the length `op` returns.
template <class Op>
void Overwrite(std::string& s, std::size_t size, Op op) {
#if defined(__cpp_lib_string_resize_and_overwrite)
  s.resize_and_overwrite(size, [&op](char* p, std::size_t) { return op(p); });
#else
  s.resize(size);
  s.resize(op(s.data()));
#endif
}

}  // namespace

std::span<const JoinKernelInfo> JoinKernels() noexcept { return kKernels; }

const JoinKernelInfo& BestJoinKernel() noexcept {
  static const JoinKernelInfo& best = []() -> const JoinKernelInfo& {
    for (const JoinKernelInfo& kernel : kKernels) {
      if (kernel.runs()) return kernel;
    }
    return kKernels[std::size(kKernels) - 1];
  }();
  return best;
}

std::string JoinLinesWith(const JoinKernelInfo& kernel, std::string_view text,
                          std::string_view separator) {
  // The in-place join on a copy of the text, so that every caller goes the
  // program's one path. Pages of the room that the result does not reach are
  // never touched.
  const std::size_t room = RoomWith(kernel, text, separator, std::string().max_size());
  std::string result;
  Overwrite(result, room, [&](char* buffer) {
    if (!text.empty()) std::memcpy(buffer, text.data(), text.size());
    return JoinLinesInPlaceWith(kernel, buffer, text.size(), room, separator);
  });
  return result;
}

std::size_t JoinLinesInPlaceWith(const JoinKernelInfo& kernel, char* buffer, std::size_t size,
                                 std::size_t room, std::string_view separator) noexcept {
  const scan::Separator prepared = Prepared(separator);
  // Moved to the end of its room, up by at least as much as its TABs and line
  // breaks can grow, the text stays ahead of the output that replaces it.
  // The room already says how far, so the text is not counted again.
  const std::size_t up = separator.size() > 1 ? room - scan::kOutputSlack - size : 0;
  if (up != 0) std::memmove(buffer + up, buffer, size);
  return EndLine(buffer, kernel.join_in_place(buffer + up, size, prepared, buffer));
}

std::string JoinLines(std::string_view text, std::string_view separator) {
  return JoinLinesWith(BestJoinKernel(), text, separator);
}

std::size_t JoinLinesInPlaceRoom(std::string_view text, std::string_view separator) {
  return RoomWith(BestJoinKernel(), text, separator,
                  std::numeric_limits<std::size_t>::max());
}

std::size_t JoinLinesInPlace(char* buffer, std::size_t size, std::size_t room,
                             std::string_view separator) noexcept {
  return JoinLinesInPlaceWith(BestJoinKernel(), buffer, size, room, separator);
}

}  // namespace brenvolisca
