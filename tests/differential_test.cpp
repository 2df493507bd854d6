// JoinLines and each of its scanning kernels against the literal reference
// model, on generated texts and separators.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "joining/line_joining.h"
#include "joining/scan_kernel.h"
#include "tests/random.h"
#include "tests/reference_join_lines.h"
#include "tests/visible.h"

namespace brenvolisca {
namespace {

using namespace std::string_literals;

// The bytes the rules single out, and a few that they do not; NUL only in
// some texts, so that most of them are not cut short.
char RandomByte(Random& random, bool with_nul) {
  static const char kWeighted[] = " \t\r\n \t\r\n \t\r\n\x01\x7F\x80\xE3" "aaab,";
  if (with_nul && random.Below(40) == 0) return '\0';
  return kWeighted[random.Below(sizeof kWeighted - 1)];
}

std::string RandomBytes(Random& random, std::size_t length, bool with_nul) {
  std::string text;
  for (std::size_t i = 0; i < length; ++i) text += RandomByte(random, with_nul);
  return text;
}

// Runs of one kind of byte, some longer than a vector block, so that whole
// blocks of content, of blanks and of line breaks all occur.
std::string RandomRuns(Random& random, std::size_t length, bool with_nul) {
  static const char* const kRuns[] = {"abcdefgh\x80\xE3", " \t", " ", "\r\n", "\n", "\r",
                                      "\x01\x1F\x7F"};
  std::string text;
  while (text.size() < length) {
    const char* run = kRuns[random.Below(std::size(kRuns))];
    const std::size_t kinds = std::strlen(run);
    const std::size_t n = 1 + random.Below(random.Below(4) == 0 ? 80 : 6);
    for (std::size_t i = 0; i < n; ++i) text += run[random.Below(kinds)];
    if (with_nul && random.Below(30) == 0) text += '\0';
  }
  text.resize(length);
  return text;
}

const std::vector<std::string>& FixedSeparators() {
  static const std::vector<std::string> separators = {
      "", ",", " ", "\t", " | ", "\t\t", "; \t", "\xE3\x80\x80",
      std::string(31, '-'), std::string(32, '='), std::string(33, '+') + "\t",
      // Blanks that are neither TAB nor space.
      "\x01", "\x0B\x0C", " \x1F\t"};
  return separators;
}

// Never with CR, LF or NUL, which a separator cannot hold.
std::string RandomSeparator(Random& random) {
  const std::vector<std::string>& fixed = FixedSeparators();
  if (random.Below(4) != 0) return fixed[random.Below(fixed.size())];
  std::string separator = RandomBytes(random, random.Below(random.Below(4) == 0 ? 48 : 5), false);
  for (char& c : separator) {
    if (c == '\r' || c == '\n') c = '\x0B';
  }
  return separator;
}

// A way of joining under test: JoinLines itself or one kernel.
struct Joiner {
  std::string name;
  const JoinKernelInfo* kernel;  // null for JoinLines itself
};

std::vector<Joiner> Joiners() {
  std::vector<Joiner> joiners = {{"JoinLines", nullptr}};
  for (const JoinKernelInfo& kernel : JoinKernels()) {
    if (kernel.runs()) joiners.push_back({std::string("kernel ") + kernel.name, &kernel});
  }
  return joiners;
}

// Checks every joiner on (text, separator). The text is copied to the very end
// of a heap block that starts `offset` bytes earlier, so that a read past its
// end is caught under AddressSanitizer. Reports only a joiner's first
// mismatch, so that one fault does not bury the rest.
class Checker {
 public:
  Checker() : joiners_(Joiners()), failed_(joiners_.size(), false) {}

  void Check(const std::string& name, const std::string& text, const std::string& separator,
             std::size_t offset = 0) {
    const std::string expected = ReferenceJoinLines(text, separator);
    std::unique_ptr<char[]> block(new char[offset + text.size()]);
    if (!text.empty()) std::memcpy(block.get() + offset, text.data(), text.size());
    const std::string_view placed(block.get() + offset, text.size());
    for (std::size_t i = 0; i < joiners_.size(); ++i) {
      if (failed_[i]) continue;
      const Joiner& joiner = joiners_[i];
      const std::string actual = joiner.kernel == nullptr
                                     ? JoinLines(placed, separator)
                                     : JoinLinesWith(*joiner.kernel, placed, separator);
      if (actual != expected) {
        failed_[i] = true;
        ADD_FAILURE() << joiner.name << ", " << name << "\n  text:      " << Visible(text)
                      << "\n  separator: " << Visible(separator)
                      << "\n  expected:  " << Visible(expected)
                      << "\n  actual:    " << Visible(actual);
      }
    }
  }

 private:
  std::vector<Joiner> joiners_;
  std::vector<bool> failed_;
};

TEST(DifferentialTest, EveryShortTextOverTheSingledOutBytes) {
  // All texts of up to six bytes over the bytes the rules treat apart.
  static const char kBytes[] = {'a', ' ', '\t', '\r', '\n', '\0'};
  const std::string separators[] = {",", "", " | ", "\t", std::string(33, '+')};
  Checker checker;
  std::string text;
  for (std::size_t length = 0; length <= 6; ++length) {
    std::size_t count = 1;
    for (std::size_t i = 0; i < length; ++i) count *= std::size(kBytes);
    for (std::size_t n = 0; n < count; ++n) {
      text.clear();
      for (std::size_t i = 0, rest = n; i < length; ++i, rest /= std::size(kBytes))
        text += kBytes[rest % std::size(kBytes)];
      for (const std::string& separator : separators)
        checker.Check("short text " + std::to_string(n) + " of length " + std::to_string(length),
                      text, separator);
    }
  }
}

TEST(DifferentialTest, RandomTextsAndSeparators) {
  Checker checker;
  for (std::uint64_t seed = 1; seed <= 12000; ++seed) {
    Random random(seed);
    // Mostly up to 200 bytes, across several vector blocks; some of a few KB.
    const std::size_t length =
        random.Below(40) == 0 ? 1000 + random.Below(3000) : random.Below(201);
    const bool with_nul = random.Below(4) == 0;
    const std::string text = random.Below(2) == 0 ? RandomBytes(random, length, with_nul)
                                                  : RandomRuns(random, length, with_nul);
    const std::string separator = RandomSeparator(random);
    checker.Check("seed " + std::to_string(seed), text, separator, random.Below(32));
  }
}

TEST(DifferentialTest, EventsAtEveryOffsetOfABlock) {
  // One short pattern after 0 to 99 content bytes and before some more, so that
  // it falls on each position of 8-, 16- and 32-byte blocks and of the tail.
  std::string mixed_blanks;
  while (mixed_blanks.size() < 50) mixed_blanks += " \t\x01";
  const std::string patterns[] = {"\r\n", "\n\r", " \t ", "\t", " \r\n \r\n\t", "\0"s,
                                  "\t\0"s, "\r", "  ", std::string(70, ' '), mixed_blanks,
                                  mixed_blanks + "\r\n" + mixed_blanks, mixed_blanks + "\0"s};
  Checker checker;
  for (const std::string& pattern : patterns) {
    for (std::size_t before = 0; before < 100; ++before) {
      for (std::size_t after : {0, 1, 15, 16, 17, 40, 70}) {
        const std::string text = std::string(before, 'x') + pattern + std::string(after, 'y');
        for (const std::string& separator : {","s, ""s, " | "s, std::string(33, '+')})
          checker.Check("pattern " + Visible(pattern) + " after " + std::to_string(before) +
                            " bytes, before " + std::to_string(after),
                        text, separator);
      }
    }
  }
}

TEST(DifferentialTest, LongRunsOfBytesThatBecomeSeparators) {
  // Each TAB inside a line grows into the whole separator, so the result can
  // be many times the text; runs of thousands of them, past the 255 blocks
  // that the counting kernels add up at a time, check the size the result is
  // given up front (under AddressSanitizer, to the byte). Runs of line breaks
  // stay short: the reference model is quadratic in blank lines.
  struct Run {
    std::string bytes;
    std::size_t length;
  };
  std::vector<Run> runs;
  for (std::size_t n : {255, 256, 2040, 2041, 4080, 4081, 8160, 8161, 9000})
    runs.push_back({"\t", n});
  for (const char* bytes : {"\t\r\n", "\r", "\n\t"}) runs.push_back({bytes, 600});
  Checker checker;
  for (const Run& run : runs) {
    std::string text = "a";
    while (text.size() <= run.length) text += run.bytes;
    text += "b";
    for (const std::string& separator : {"::"s, std::string(32, '='), std::string(33, '+'),
                                         " \t"s, "\t\x01\t"s})
      checker.Check(std::to_string(run.length) + " bytes of " + Visible(run.bytes), text,
                    separator);
  }
}

}  // namespace
}  // namespace brenvolisca
