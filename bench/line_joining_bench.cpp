// Throughput of JoinLines and JoinLinesInPlace on generated texts of 1, 10 and
// 100 MB, beside the reference model and the bound: the least that any
// JoinLines returning a new string must do, allocating a string of the text's
// size and copying the text into it (page faults included, as for JoinLines).
#include <benchmark/benchmark.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "bench/bench_inputs.h"
#include "joining/join_kernels.h"
#include "joining/line_joining.h"
#include "platform/selection/latin1.h"
#include "tests/reference_join_lines.h"

namespace brenvolisca::bench {
namespace {

const std::string& Input(Shape shape, std::size_t mb) {
  static std::map<std::pair<Shape, std::size_t>, std::string> inputs;
  auto [it, added] = inputs.try_emplace({shape, mb});
  if (added) it->second = MakeInput(shape, mb * kMB);
  return it->second;
}

void Bound(benchmark::State& state, Shape shape, std::size_t mb) {
  const std::string& text = Input(shape, mb);
  for (auto _ : state) {
    std::string copy(text);
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void Join(benchmark::State& state, Shape shape, std::size_t mb, std::string separator) {
  const std::string& text = Input(shape, mb);
  std::size_t size = 0;
  for (auto _ : state) {
    std::string result = JoinLines(text, separator);
    size = result.size();
    benchmark::DoNotOptimize(result.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["result_MB"] = static_cast<double>(size) / kMB;
}

// The in-place form as the Linux run uses it: the text already sits in the
// buffer it was read into. So each iteration first copies the text into a
// fresh buffer of its room, untimed (leaving the text's pages resident, as
// the read does, and the room's pages past the text fresh), then times
// JoinLinesInPlaceRoom and JoinLinesInPlace on it; the buffer, which holds
// the text rather than a result of the join, is freed untimed.
void JoinInPlace(benchmark::State& state, Shape shape, std::size_t mb, std::string separator) {
  const std::string& text = Input(shape, mb);
  const std::size_t room = JoinLinesInPlaceRoom(text, separator);
  std::size_t size = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<char[]> buffer(new char[room]);
    std::memcpy(buffer.get(), text.data(), text.size());
    state.ResumeTiming();
    const std::size_t needed =
        JoinLinesInPlaceRoom(std::string_view(buffer.get(), text.size()), separator);
    size = JoinLinesInPlace(buffer.get(), text.size(), needed, separator);
    benchmark::DoNotOptimize(buffer.get());
    benchmark::ClobberMemory();
    state.PauseTiming();
    buffer.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["result_MB"] = static_cast<double>(size) / kMB;
}

void JoinWithKernel(benchmark::State& state, Shape shape, std::size_t mb,
                    const JoinKernelInfo& kernel) {
  if (!kernel.runs()) {
    state.SkipWithError("this processor lacks the kernel");
    return;
  }
  const std::string& text = Input(shape, mb);
  for (auto _ : state) {
    std::string result = JoinLinesWith(kernel, text, ",");
    benchmark::DoNotOptimize(result.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void Reference(benchmark::State& state, Shape shape, std::size_t mb) {
  const std::string& text = Input(shape, mb);
  for (auto _ : state) {
    std::string result = ReferenceJoinLines(text, ",");
    benchmark::DoNotOptimize(result.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// The X11 owner's check, at the first request that needs it, of whether
// Latin-1 carries the text (a joined text is about as long as this one).
void CheckLatin1(benchmark::State& state, Shape shape, std::size_t mb) {
  const std::string& text = Input(shape, mb);
  for (auto _ : state) {
    std::size_t latin1_size = 0;
    benchmark::DoNotOptimize(selection::FitsLatin1(text, latin1_size));
    benchmark::DoNotOptimize(latin1_size);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void Skipped(benchmark::State& state, const char* why) { state.SkipWithError(why); }

void RegisterAll() {
  for (std::size_t mb : {1, 10, 100}) {
    for (Shape shape : kShapes) {
      const std::string suffix = std::string("/") + ShapeName(shape) + "/" + std::to_string(mb) + "MB";
      benchmark::RegisterBenchmark(("bound" + suffix).c_str(), Bound, shape, mb)->UseRealTime();
      benchmark::RegisterBenchmark(("JoinLines" + suffix).c_str(), Join, shape, mb, ",")
          ->UseRealTime();
      benchmark::RegisterBenchmark(("JoinLinesInPlace" + suffix).c_str(), JoinInPlace, shape, mb,
                                   ",")
          ->UseRealTime();
      // The literal model deletes blank lines one by one from a list, which is
      // quadratic: seconds for 1 MB of blank-heavy text, minutes for 10 MB.
      if (mb == 100 || (mb == 10 && shape == Shape::kBlankHeavy)) {
        benchmark::RegisterBenchmark(("reference" + suffix).c_str(), Skipped,
                                     "skipped: the literal model is too slow at this size");
      } else {
        benchmark::RegisterBenchmark(("reference" + suffix).c_str(), Reference, shape, mb)
            ->UseRealTime()
            ->Iterations(1);
      }
    }
  }
  // The kernels JoinLines does not pick here, and a separator of several bytes.
  for (Shape shape : kShapes) {
    const std::string suffix = std::string("/") + ShapeName(shape) + "/100MB";
    for (const JoinKernelInfo& kernel : JoinKernels()) {
      if (&kernel == &BestJoinKernel()) continue;
      benchmark::RegisterBenchmark((std::string("kernel:") + kernel.name + suffix).c_str(),
                                   JoinWithKernel, shape, std::size_t{100}, std::cref(kernel))
          ->UseRealTime();
    }
    benchmark::RegisterBenchmark(("FitsLatin1" + suffix).c_str(), CheckLatin1, shape,
                                 std::size_t{100})
        ->UseRealTime();
    benchmark::RegisterBenchmark(("JoinLines(\" | \")" + suffix).c_str(), Join, shape,
                                 std::size_t{100}, " | ")
        ->UseRealTime();
    benchmark::RegisterBenchmark(("JoinLinesInPlace(\" | \")" + suffix).c_str(), JoinInPlace,
                                 shape, std::size_t{100}, " | ")
        ->UseRealTime();
  }
}

}  // namespace
}  // namespace brenvolisca::bench

int main(int argc, char** argv) {
#if defined(__GLIBC__)
  // In the program JoinLines runs once per process, so its result always
  // lands on fresh pages. glibc would instead hand each iteration below its
  // sliding mmap threshold (up to 32 MB) the pages the last one freed, so that
  // 1 and 10 MB would run on warm memory and only 100 MB pay the page faults.
  // A fixed threshold gives every large string, the bound's included, fresh
  // pages at every size.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
#endif
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  std::printf("JoinLines kernel: %s\n", brenvolisca::BestJoinKernel().name);
  brenvolisca::bench::RegisterAll();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
