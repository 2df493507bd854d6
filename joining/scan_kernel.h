// The scanning kernels behind JoinLines, one per instruction set, and the
// choice between them. JoinLines picks the widest one this processor runs;
// tests and benchmarks call each one through JoinLinesWith.
#ifndef BRENVOLISCA_JOINING_SCAN_KERNEL_H_
#define BRENVOLISCA_JOINING_SCAN_KERNEL_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace brenvolisca {

enum class JoinKernel { kPortable, kSse2, kAvx2 };

// True when `kernel` was built into this program and this processor runs it.
// kPortable is always available.
bool JoinKernelAvailable(JoinKernel kernel) noexcept;

// The kernel JoinLines uses: the widest available one.
JoinKernel BestJoinKernel() noexcept;

// "portable", "sse2" or "avx2".
const char* JoinKernelName(JoinKernel kernel) noexcept;

// JoinLines done with `kernel`: the same result for every input. A kernel that
// is not available is replaced by the portable one.
std::string JoinLinesWith(JoinKernel kernel, std::string_view text,
                          std::string_view separator);

namespace scan {

// A separator prepared for the kernels. `padded` holds its first bytes and
// then zeros, so that a separator of up to kPaddedSize bytes is written with
// one or two fixed-size stores.
struct Separator {
  static constexpr std::size_t kPaddedSize = 32;
  const char* bytes;
  std::size_t size;
  alignas(32) char padded[kPaddedSize];
};

// Bytes a kernel may write beyond the end of what it produces, so that it can
// store whole vectors; the output buffer must have this much room past the
// upper bound of the result.
inline constexpr std::size_t kOutputSlack = 64;

// Writes to `out` the lines of text[0, size) joined as JoinLines joins them,
// without the final CR LF and without passing the result through the line
// list, and returns its length (0 when no line is left). The text ends at
// `size` or at its first NUL. `out` must have room for
//   size + (TABs + CRs + LFs before the first NUL) * (separator.size - 1)
// bytes (just size when the separator has at most one byte) plus
// kOutputSlack; the kernel reads no byte outside text[0, size).
using JoinFunction = std::size_t (*)(const char* text, std::size_t size,
                                     const Separator& separator, char* out);

// Counts the TAB, CR and LF bytes of text[0, size) before its first NUL, and
// stores in *length the length up to that NUL (or size without one).
using CountFunction = std::size_t (*)(const char* text, std::size_t size,
                                      std::size_t* length);

std::size_t JoinPortable(const char* text, std::size_t size,
                         const Separator& separator, char* out);
std::size_t CountPortable(const char* text, std::size_t size,
                          std::size_t* length);
#if defined(BRENVOLISCA_SCAN_SSE2)
std::size_t JoinSse2(const char* text, std::size_t size,
                     const Separator& separator, char* out);
std::size_t CountSse2(const char* text, std::size_t size, std::size_t* length);
#endif
#if defined(BRENVOLISCA_SCAN_AVX2)
std::size_t JoinAvx2(const char* text, std::size_t size,
                     const Separator& separator, char* out);
std::size_t CountAvx2(const char* text, std::size_t size, std::size_t* length);
#endif

}  // namespace scan
}  // namespace brenvolisca

#endif  // BRENVOLISCA_JOINING_SCAN_KERNEL_H_
