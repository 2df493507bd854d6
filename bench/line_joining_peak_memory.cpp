// Peak memory of one JoinLines call on 100 MB of text of each shape, each in a
// fresh process (the program runs itself once per text): the growth of the
// process's peak resident size over the call, beside the result's size.
// Prints one line per text.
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

struct Case {
  const char* name;
  std::string (*make)(std::size_t size);
  const char* separator;
};

// The benchmark's shapes, one with a separator that makes TABs grow, and a
// line trailed by 100 MB of blanks, which must not be written out on the way.
const Case kCases[] = {
    {"csv", [](std::size_t size) { return MakeInput(Shape::kCsv, size); }, ","},
    {"blank-heavy", [](std::size_t size) { return MakeInput(Shape::kBlankHeavy, size); }, ","},
    {"long-line", [](std::size_t size) { return MakeInput(Shape::kLongLine, size); }, ","},
    {"csv \" | \"", [](std::size_t size) { return MakeInput(Shape::kCsv, size); }, " | "},
    {"trailing-blanks",
     [](std::size_t size) {
       std::string text = "a";
       while (text.size() < size - 3) text += " \t";
       text.resize(size - 3);
       return text + "\r\nb";
     },
     ","},
};

int Measure(const Case& c, std::size_t mb) {
  const std::string text = c.make(mb * kMB);
  const double before = PeakResidentMB();
  const std::string result = JoinLines(text, c.separator);
  const double after = PeakResidentMB();
  const double result_mb = static_cast<double>(result.size()) / kMB;
  std::printf("%-16s %4zu MB text: result %7.2f MB, peak grew by %7.2f MB, %6.2f MB beyond the result\n",
              c.name, mb, result_mb, after - before, after - before - result_mb);
  return 0;
}

}  // namespace
}  // namespace brenvolisca::bench

int main(int argc, char** argv) {
  using namespace brenvolisca::bench;
  const std::size_t mb = 100;
  if (argc == 2) {
    for (const Case& c : kCases) {
      if (std::strcmp(argv[1], c.name) == 0) return Measure(c, mb);
    }
    std::fprintf(stderr, "unknown text %s\n", argv[1]);
    return 2;
  }
  int status = 0;
  for (const Case& c : kCases) {
    char* child_argv[] = {argv[0], const_cast<char*>(c.name), nullptr};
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
