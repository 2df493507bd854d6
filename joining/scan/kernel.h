// The scanning kernels behind JoinLinesInPlace (and JoinLines, which joins a
// copy in place), one per instruction set; joining/join_kernels.h holds
// their table.
#ifndef BRENVOLISCA_JOINING_SCAN_KERNEL_H_
#define BRENVOLISCA_JOINING_SCAN_KERNEL_H_

#include <cstddef>

namespace brenvolisca::scan {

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

}  // namespace brenvolisca::scan

#endif  // BRENVOLISCA_JOINING_SCAN_KERNEL_H_
