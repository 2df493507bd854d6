// JoinLines and JoinLinesInPlace, with each of their scanning kernels, against
// the literal reference model, on generated texts and separators.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "joining/join_kernels.h"
#include "joining/line_joining.h"
#include "tests/guarded_block.h"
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

// A way of joining under test: JoinLines or JoinLinesInPlace, itself or with
// one kernel.
struct Joiner {
  std::string name;
  const JoinKernelInfo* kernel;  // null for JoinLines or JoinLinesInPlace itself
  bool in_place;
};

std::vector<Joiner> Joiners() {
  std::vector<Joiner> joiners;
  for (bool in_place : {false, true}) {
    const std::string form = in_place ? "JoinLinesInPlace" : "JoinLines";
    joiners.push_back({form, nullptr, in_place});
    for (const JoinKernelInfo& kernel : JoinKernels()) {
      if (kernel.runs()) joiners.push_back({form + " with " + kernel.name, &kernel, in_place});
    }
  }
  return joiners;
}

// Checks every joiner on (text, separator). The text, or for the in-place
// form the end of its room, lies at the very end of its memory, so that a
// read or write past it faults; the bytes of the room past the text are not
// zero, so that reading them would show in the result. Reports only a
// joiner's first mismatch, so that one fault does not bury the rest.
class Checker {
 public:
  Checker() : joiners_(Joiners()), failed_(joiners_.size(), false) {}

  void Check(const std::string& name, const std::string& text, const std::string& separator) {
    const std::string expected = ReferenceJoinLines(text, separator);
    for (std::size_t i = 0; i < joiners_.size(); ++i) {
      if (failed_[i]) continue;
      const std::string actual = Join(joiners_[i], text, separator);
      const bool before_intact = memory_.BeforeIntact();
      if (actual != expected || !before_intact) {
        failed_[i] = true;
        ADD_FAILURE() << joiners_[i].name << ", " << name << "\n  text:      " << Visible(text)
                      << "\n  separator: " << Visible(separator)
                      << "\n  expected:  " << Visible(expected)
                      << "\n  actual:    " << Visible(actual)
                      << (before_intact ? "" : "\n  and bytes before the memory were written");
      }
    }
  }

 private:
  std::string Join(const Joiner& joiner, const std::string& text, const std::string& separator) {
    if (!joiner.in_place) {
      char* placed = memory_.Place(text.size());
      if (!text.empty()) std::memcpy(placed, text.data(), text.size());
      const std::string_view view(placed, text.size());
      return joiner.kernel == nullptr ? JoinLines(view, separator)
                                      : JoinLinesWith(*joiner.kernel, view, separator);
    }
    const std::size_t room = JoinLinesInPlaceRoom(text, separator);
    char* buffer = memory_.Place(room);
    if (!text.empty()) std::memcpy(buffer, text.data(), text.size());
    std::memset(buffer + text.size(), 'Z', room - text.size());
    const std::size_t length =
        joiner.kernel == nullptr
            ? JoinLinesInPlace(buffer, text.size(), room, separator)
            : JoinLinesInPlaceWith(*joiner.kernel, buffer, text.size(), room, separator);
    return std::string(buffer, length);
  }

  std::vector<Joiner> joiners_;
  std::vector<bool> failed_;
  GuardedBlock memory_;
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
    checker.Check("seed " + std::to_string(seed), text, separator);
  }
}

TEST(DifferentialTest, EventsAtEveryOffsetOfABlock) {
  // One short pattern after 0 to 99 content bytes and before some more, so that
  // it falls on each position of 8-, 16- and 32-byte blocks and of the tail;
  // and around 1 KB, where the in-place form's window onto the text moves on
  // (there, with a separator of several bytes, the output has almost caught
  // up with the reading after the pattern's last TAB or line break).
  std::string mixed_blanks;
  while (mixed_blanks.size() < 50) mixed_blanks += " \t\x01";
  const std::string patterns[] = {"\r\n", "\n\r", " \t ", "\t", " \r\n \r\n\t", "\0"s,
                                  "\t\0"s, "\r", "  ", std::string(70, ' '), mixed_blanks,
                                  mixed_blanks + "\r\n" + mixed_blanks, mixed_blanks + "\0"s};
  Checker checker;
  for (const std::string& pattern : patterns) {
    for (std::size_t before = 0; before < 1100; before = before == 99 ? 960 : before + 1) {
      // Near 1 KB only texts that go on past the window.
      for (std::size_t after : {0, 1, 15, 16, 17, 40, 70}) {
        if (before >= 100 && after < 40) continue;
        const std::string text = std::string(before, 'x') + pattern + std::string(after, 'y');
        for (const std::string& separator : {","s, ""s, " | "s, std::string(33, '+')})
          checker.Check("pattern " + Visible(pattern) + " after " + std::to_string(before) +
                            " bytes, before " + std::to_string(after),
                        text, separator);
      }
    }
  }
}

TEST(DifferentialTest, OutputRightBehindTheReading) {
  // Texts of a few KB that are mostly content, so that the in-place form's
  // output stays close behind its reading; of sizes around multiples of 1 KB,
  // where its window onto the text moves on. Some start with a line of TABs
  // that a separator of several bytes grows into: once past them, the output
  // has caught up with the reading and keeps pace with it.
  static const char* const kEvents[] = {"\t", " ", "\r\n", "\n", " \t ", "\x01", "\t\t"};
  const std::string separators[] = {",", "", " | ", "\t\t", std::string(32, '='),
                                    std::string(33, '+')};
  Checker checker;
  for (std::uint64_t seed = 1; seed <= 600; ++seed) {
    Random random(seed);
    const std::size_t length = 1024 * (1 + random.Below(5)) + random.Below(97) - 48;
    std::string text;
    if (random.OneIn(2)) {
      text.assign(1 + random.Below(400), '\t');
      text[0] = 'a';
    }
    const std::size_t sparseness = 2 + random.Below(200);
    while (text.size() < length) {
      if (random.OneIn(sparseness))
        text += kEvents[random.Below(std::size(kEvents))];
      else
        text += static_cast<char>('a' + random.Below(26));
    }
    text.resize(length);
    checker.Check("seed " + std::to_string(seed), text,
                  separators[random.Below(std::size(separators))]);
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
