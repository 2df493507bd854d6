// The table of the scanning kernels (joining/scan/) behind JoinLinesInPlace
// and JoinLines, one per instruction set. Both use the first row that this
// processor runs; tests, the fuzz target and the benchmarks go through every
// row.
#ifndef BRENVOLISCA_JOINING_JOIN_KERNELS_H_
#define BRENVOLISCA_JOINING_JOIN_KERNELS_H_

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "joining/scan/kernel.h"

namespace brenvolisca {

// One row of the kernel table.
struct JoinKernelInfo {
  const char* name;  // "avx2", "sse2", "portable"
  // True when this processor runs the kernel (for AVX2: and the system saves
  // its registers).
  bool (*runs)();
  scan::JoinInPlaceFunction join_in_place;
  scan::CountFunction count;
};

// The kernels built into this program, widest first; the last one, the
// portable kernel, runs everywhere.
std::span<const JoinKernelInfo> JoinKernels() noexcept;

// The widest kernel that runs here: the first row of JoinKernels() that
// does. The processor is asked once per process.
const JoinKernelInfo& BestJoinKernel() noexcept;

// JoinLines and JoinLinesInPlace done with `kernel`, which must run here:
// the same result for every input. JoinLinesWith is JoinLinesInPlaceWith on
// a copy of the text.
std::string JoinLinesWith(const JoinKernelInfo& kernel, std::string_view text,
                          std::string_view separator);
std::size_t JoinLinesInPlaceWith(const JoinKernelInfo& kernel, char* buffer, std::size_t size,
                                 std::size_t room, std::string_view separator) noexcept;

}  // namespace brenvolisca

#endif  // BRENVOLISCA_JOINING_JOIN_KERNELS_H_
