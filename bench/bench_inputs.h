// The texts the line-joining benchmarks run on: generated, the same bytes on
// every run and machine.
#ifndef BRENVOLISCA_BENCH_BENCH_INPUTS_H_
#define BRENVOLISCA_BENCH_BENCH_INPUTS_H_

#include <cstddef>
#include <string>

namespace brenvolisca::bench {

enum class Shape {
  // Lines of tab-separated fields, CR LF endings, a stray space here and there.
  kCsv,
  // Three lines in four empty or only spaces and tabs.
  kBlankHeavy,
  // One line without a break, a TAB every 40 bytes.
  kLongLine,
};

inline constexpr Shape kShapes[] = {Shape::kCsv, Shape::kBlankHeavy, Shape::kLongLine};

// "csv", "blank-heavy", "long-line".
const char* ShapeName(Shape shape);

// A text of exactly `size` bytes of the given shape.
std::string MakeInput(Shape shape, std::size_t size);

inline constexpr std::size_t kMB = 1000 * 1000;

}  // namespace brenvolisca::bench

#endif  // BRENVOLISCA_BENCH_BENCH_INPUTS_H_
