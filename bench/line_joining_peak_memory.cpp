// Peak memory of one JoinLines call on 100 MB of text of each shape, each in a
// fresh process (the program runs itself once per shape): the growth of the
// process's peak resident size over the call, beside the result's size.
// Prints one line per shape.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/bench_inputs.h"
#include "joining/line_joining.h"

extern char** environ;

namespace brenvolisca::bench {
namespace {

double PeakResidentMB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) * 1024 / kMB;  // ru_maxrss is in KiB
}

int Measure(Shape shape, std::size_t mb) {
  const std::string text = MakeInput(shape, mb * kMB);
  const double before = PeakResidentMB();
  const std::string result = JoinLines(text, ",");
  const double after = PeakResidentMB();
  const double result_mb = static_cast<double>(result.size()) / kMB;
  std::printf("%-12s %4zu MB text: result %7.2f MB, peak grew by %7.2f MB, %6.2f MB beyond the result\n",
              ShapeName(shape), mb, result_mb, after - before, after - before - result_mb);
  return 0;
}

}  // namespace
}  // namespace brenvolisca::bench

int main(int argc, char** argv) {
  using namespace brenvolisca::bench;
  const std::size_t mb = 100;
  if (argc == 2) {
    for (Shape shape : kShapes) {
      if (std::strcmp(argv[1], ShapeName(shape)) == 0) return Measure(shape, mb);
    }
    std::fprintf(stderr, "unknown shape %s\n", argv[1]);
    return 2;
  }
  int status = 0;
  for (Shape shape : kShapes) {
    char* child_argv[] = {argv[0], const_cast<char*>(ShapeName(shape)), nullptr};
    pid_t pid;
    if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, child_argv, environ) != 0) {
      std::perror("posix_spawn");
      return 1;
    }
    int child = 0;
    if (waitpid(pid, &child, 0) != pid || !WIFEXITED(child) || WEXITSTATUS(child) != 0) status = 1;
  }
  return status;
}
