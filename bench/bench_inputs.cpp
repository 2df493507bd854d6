/*
 * Builds benchmark texts by appending random lines or fields to one string until it reaches the
 * requested size, then cutting it to exactly that size. One generator, seeded from the shape
 * alone, is passed by reference through the helpers, so the order of their draws determines the
 * bytes. Adding or reordering a draw changes every text of that shape.
 */
#include "bench/bench_inputs.h"

#include <cstdint>

#include "tests/random.h"

namespace brenvolisca::bench {
namespace {

void AppendWord(std::string& text, Random& random, std::size_t min, std::size_t max) {
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  const std::size_t n = min + random.Below(max - min + 1);
  for (std::size_t i = 0; i < n; ++i) text += kChars[random.Below(sizeof kChars - 1)];
}

void AppendCsvLine(std::string& text, Random& random) {
  const std::size_t fields = 4 + random.Below(9);
  for (std::size_t f = 0; f < fields; ++f) {
    if (f != 0) text += '\t';
    if (random.OneIn(8)) text += ' ';
    AppendWord(text, random, 1, 14);
    if (random.OneIn(8)) text += ' ';
  }
  if (random.OneIn(16)) text += ' ';
  text += "\r\n";
}

void AppendBlankHeavyLine(std::string& text, Random& random) {
  // Three in four lines are blank, and half of those get no bytes before the CR LF.
  if (random.Below(4) != 0) {
    // Empty, or a few spaces and tabs.
    if (random.OneIn(2)) {
      const std::size_t n = 1 + random.Below(8);
      for (std::size_t i = 0; i < n; ++i) text += random.OneIn(3) ? '\t' : ' ';
    }
  } else {
    const std::size_t words = 3 + random.Below(8);
    for (std::size_t w = 0; w < words; ++w) {
      if (w != 0) text += random.OneIn(6) ? '\t' : ' ';
      AppendWord(text, random, 2, 9);
    }
  }
  text += "\r\n";
}

void AppendLongLineField(std::string& text, Random& random) {
  // Equal bounds fix the length: 39 characters plus the TAB make 40 bytes.
  AppendWord(text, random, 39, 39);
  text += '\t';
}

}  // namespace

const char* ShapeName(Shape shape) {
  switch (shape) {
    case Shape::kCsv:
      return "csv";
    case Shape::kBlankHeavy:
      return "blank-heavy";
    case Shape::kLongLine:
      return "long-line";
  }
  return "?";
}

std::string MakeInput(Shape shape, std::size_t size) {
  // For one shape, a smaller text is a prefix of a larger one.
  Random random(static_cast<std::uint64_t>(shape) + 1);
  std::string text;
  // The longest append is a CSV line of 12 * 16 + 11 + 1 + 2 = 206 bytes, so the overshoot fits
  // without reallocation.
  text.reserve(size + 256);
  while (text.size() < size) {
    switch (shape) {
      case Shape::kCsv:
        AppendCsvLine(text, random);
        break;
      case Shape::kBlankHeavy:
        AppendBlankHeavyLine(text, random);
        break;
      case Shape::kLongLine:
        AppendLongLineField(text, random);
        break;
    }
  }
  // The cut may fall inside a line, even between CR and LF.
  text.resize(size);
  return text;
}

}  // namespace brenvolisca::bench
