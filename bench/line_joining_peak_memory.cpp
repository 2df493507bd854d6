// Peak memory of one JoinLines call and of one JoinLinesInPlace call on 100 MB
// of text of each shape, each in a fresh process (the program runs itself once
// per text and form): the growth of the process's peak resident size over the
// call, beside the result's size (for JoinLines) or beside the room's bytes
// past the text (for JoinLinesInPlace, which needs no more than those).
// Prints one line per text and form.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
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

// The text stays resident throughout, so that the peak can only grow by what
// the call adds.
int Measure(const Case& c, std::size_t mb) {
  const std::string text = c.make(mb * kMB);
  const double before = PeakResidentMB();
  const std::string result = JoinLines(text, c.separator);
  const double after = PeakResidentMB();
  const double result_mb = static_cast<double>(result.size()) / kMB;
  std::printf("%-16s %4zu MB text: JoinLines:        result %7.2f MB, peak grew by %7.2f MB, "
              "%6.2f MB beyond the result\n",
              c.name, mb, result_mb, after - before, after - before - result_mb);
  return 0;
}

// The buffer holds the text as the Linux run's read leaves it, its pages
// resident, the room's bytes past it not yet touched.
int MeasureInPlace(const Case& c, std::size_t mb) {
  const std::string text = c.make(mb * kMB);
  const std::size_t room = JoinLinesInPlaceRoom(text, c.separator);
  const std::unique_ptr<char[]> buffer(new char[room]);
  std::memcpy(buffer.get(), text.data(), text.size());
  const double before = PeakResidentMB();
  const std::size_t length = JoinLinesInPlace(buffer.get(), text.size(), room, c.separator);
  const double after = PeakResidentMB();
  const double past_text_mb = static_cast<double>(room - text.size()) / kMB;
  std::printf("%-16s %4zu MB text: JoinLinesInPlace: result %7.2f MB, peak grew by %7.2f MB, "
              "%6.2f MB beyond the room's %.2f MB past the text\n",
              c.name, mb, static_cast<double>(length) / kMB, after - before,
              after - before - past_text_mb, past_text_mb);
  return 0;
}

}  // namespace
}  // namespace brenvolisca::bench

int main(int argc, char** argv) {
  using namespace brenvolisca::bench;
  const std::size_t mb = 100;
  const char kInPlace[] = "in-place";
  if (argc == 2 || argc == 3) {
    for (const Case& c : kCases) {
      if (std::strcmp(argv[1], c.name) != 0) continue;
      return argc == 3 && std::strcmp(argv[2], kInPlace) == 0 ? MeasureInPlace(c, mb)
                                                                : Measure(c, mb);
    }
    std::fprintf(stderr, "unknown text %s\n", argv[1]);
    return 2;
  }
  int status = 0;
  for (const Case& c : kCases) {
    for (char* form : {static_cast<char*>(nullptr), const_cast<char*>(kInPlace)}) {
      char* child_argv[] = {argv[0], const_cast<char*>(c.name), form, nullptr};
      pid_t pid;
      if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, child_argv, environ) != 0) {
        std::perror("posix_spawn");
        return 1;
      }
      int child = 0;
      if (waitpid(pid, &child, 0) != pid || !WIFEXITED(child) || WEXITSTATUS(child) != 0)
        status = 1;
    }
  }
  return status;
}
