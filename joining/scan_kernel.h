// The scanning kernels behind JoinLinesInPlace (and JoinLines, which joins a
// copy in place), one per instruction set, in one table. Both use the first
// row that this processor runs; tests, the fuzz target and the benchmarks go through every row.
#ifndef BRENVOLISCA_JOINING_SCAN_KERNEL_H_
#define BRENVOLISCA_JOINING_SCAN_KERNEL_H_

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace brenvolisca {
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

// Writes the lines of text[0, size) joined as JoinLines joins them, without
// the final CR LF, over the text itself, and returns its length (0 when no
// line is left). The text ends at `size` or at its first NUL. `out` lies in
// the same buffer at or before `text`, at least (TABs + CRs + LFs before the
// first NUL) * (separator.size - 1) bytes before it, and the buffer has
// kOutputSlack bytes past text + size. The output is written over the text
// as it is read; no byte outside out[0, text + size + kOutputSlack - out) is
// read or written.
using JoinInPlaceFunction = std::size_t (*)(const char* text, std::size_t size,
                                            const Separator& separator, char* out);

// Counts the TAB, CR and LF bytes of text[0, size) before its first NUL, and
// stores in *length the length up to that NUL (or size without one).
using CountFunction = std::size_t (*)(const char* text, std::size_t size,
                                      std::size_t* length);

std::size_t JoinInPlacePortable(const char* text, std::size_t size,
                                const Separator& separator, char* out);
std::size_t CountPortable(const char* text, std::size_t size,
                          std::size_t* length);
#if defined(BRENVOLISCA_SCAN_SSE2)
std::size_t JoinInPlaceSse2(const char* text, std::size_t size,
                            const Separator& separator, char* out);
std::size_t CountSse2(const char* text, std::size_t size, std::size_t* length);
#endif
#if defined(BRENVOLISCA_SCAN_AVX2)
std::size_t JoinInPlaceAvx2(const char* text, std::size_t size,
                            const Separator& separator, char* out);
std::size_t CountAvx2(const char* text, std::size_t size, std::size_t* length);
#endif

}  // namespace scan

// One row of the kernel table.
struct JoinKernelInfo {
  const char* name;  // "avx2", "sse2", "portable"
  // True when this processor runs the kernel (for AVX2: and the system saves
  // its registers).
  bool (*runs)();
  // Whether `runs` has to ask the processor (CPUID), rather than knowing
  // from how the program was built.
  bool asks_processor;
  scan::JoinInPlaceFunction join_in_place;
  scan::CountFunction count;
};

// The kernels built into this program, widest first; the last one, the
// portable kernel, runs everywhere.
std::span<const JoinKernelInfo> JoinKernels() noexcept;

// The widest kernel that runs here: the first row of JoinKernels() that
// does. The processor is asked once per process.
const JoinKernelInfo& BestJoinKernel() noexcept;

// The kernel JoinLines and JoinLinesInPlace use for a text of `size` bytes:
// BestJoinKernel(), except for a short text, which gets the widest kernel
// that needs no asking. Asking costs more than a wider kernel saves on a
// short text where the processor is virtual: each CPUID instruction then
// goes to the hypervisor (bench/README.md has what that costs).
const JoinKernelInfo& JoinKernelFor(std::size_t size) noexcept;

// JoinLines and JoinLinesInPlace done with `kernel`, which must run here:
// the same result for every input. JoinLinesWith is JoinLinesInPlaceWith on
// a copy of the text.
std::string JoinLinesWith(const JoinKernelInfo& kernel, std::string_view text,
                          std::string_view separator);
std::size_t JoinLinesInPlaceWith(const JoinKernelInfo& kernel, char* buffer, std::size_t size,
                                 std::size_t room, std::string_view separator) noexcept;

}  // namespace brenvolisca

#endif  // BRENVOLISCA_JOINING_SCAN_KERNEL_H_
