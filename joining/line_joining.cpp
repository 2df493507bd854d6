#include "joining/line_joining.h"

#include <cstddef>
#include <cstring>
#include <iterator>
#include <new>
#include <string>

#include "joining/scan_kernel.h"

// Every CR and LF is at most 0x20, so once lines are trimmed and empty ones
// dropped, it no longer matters whether a break was CR, LF or CR LF: the
// surviving lines are exactly the trimmed, non-empty runs between line-break
// bytes. Put differently, the result is the text's non-blank bytes with the
// blanks between them kept as they are (TAB turned into the separator), except
// that a run of blanks holding a line break becomes one separator, and the
// blanks before the first and after the last non-blank byte go. That lets one
// pass over whole blocks of bytes stand in for the list of lines (see
// scan_blocks.h).

namespace brenvolisca {
namespace {

// Widest first: JoinLines takes the first row that runs, chosen once per
// process.
constexpr JoinKernelInfo kKernels[] = {
#if defined(BRENVOLISCA_SCAN_AVX2)
    {"avx2",
     [] {
       __builtin_cpu_init();
       return __builtin_cpu_supports("avx2") != 0;
     },
     scan::JoinAvx2, scan::CountAvx2},
#endif
#if defined(BRENVOLISCA_SCAN_SSE2)
    // Always there on x86-64; 32-bit x86 has to ask.
    {"sse2",
     [] {
       __builtin_cpu_init();
       return __builtin_cpu_supports("sse2") != 0;
     },
     scan::JoinSse2, scan::CountSse2},
#endif
    {"portable", [] { return true; }, scan::JoinPortable, scan::CountPortable},
};

// size + count * each, or std::bad_alloc when no string could be that long.
std::size_t Grown(std::size_t size, std::size_t count, std::size_t each) {
  const std::size_t max = std::string().max_size() - scan::kOutputSlack;
  if (size > max || (count != 0 && each > (max - size) / count)) throw std::bad_alloc();
  return size + count * each;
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

std::string JoinLinesWith(const JoinKernelInfo& k, std::string_view text,
                          std::string_view separator) {
  scan::Separator sep{separator.data(), separator.size(), {}};
  if (!separator.empty())
    std::memcpy(sep.padded, separator.data(),
                separator.size() < sizeof sep.padded ? separator.size() : sizeof sep.padded);

  // An upper bound of the result, so that it is allocated once: the text,
  // what each TAB and line break in it can grow by, and CR LF. With a
  // separator of one byte or none they cannot grow; otherwise a quick count
  // comes first. Pages of the bound that the result does not reach are never
  // touched.
  std::size_t size = text.size();
  std::size_t stops = 0;
  std::size_t growth = 0;
  if (separator.size() > 1) {
    stops = k.count(text.data(), size, &size);
    growth = separator.size() - 1;
  }
  const std::size_t bound = Grown(Grown(size, stops, growth), 2, 1);

  std::string result;
  Overwrite(result, bound + scan::kOutputSlack, [&](char* out) -> std::size_t {
    const std::size_t length = k.join(text.data(), size, sep, out);
    if (length == 0) return 0;
    out[length] = '\r';
    out[length + 1] = '\n';
    return length + 2;
  });
  return result;
}

std::string JoinLines(std::string_view text, std::string_view separator) {
  return JoinLinesWith(BestJoinKernel(), text, separator);
}

}  // namespace brenvolisca
