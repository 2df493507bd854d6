#include "tests/reference_join_lines.h"

#include <cstddef>
#include <string>
#include <vector>

#include "joining/string_list.h"

namespace brenvolisca {
namespace {

std::string Trim(const std::string& s) {
  std::size_t b = 0;
  std::size_t e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 0x20) --e;
  return s.substr(b, e - b);
}

// The lines of `text`, cut by the program's line list, in a list of their
// own that the steps below change one line at a time.
std::vector<std::string> LinesOf(std::string_view text) {
  TStringList list;
  list.SetText(text);
  std::vector<std::string> lines;
  for (int i = 0; i < list.Count(); ++i) lines.push_back(list.Get(i));
  return lines;
}

// Every line followed by CR LF, the last one included; "" for no line.
std::string TextOf(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    text += line;
    text += "\r\n";
  }
  return text;
}

}  // namespace

std::string ReferenceJoinLines(std::string_view text, std::string_view separator) {
  // 1. Split.
  std::vector<std::string> lines = LinesOf(text);
  // 2. Clean.
  std::size_t index = 0;
  while (index < lines.size()) {
    std::string trimmed = Trim(lines[index]);
    lines[index] = trimmed;
    if (trimmed.empty())
      lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(index));
    else
      ++index;
  }
  // 3. Join.
  std::string accumulator;
  for (const std::string& line : lines) {
    for (char c : line) {
      if (c == '\t')
        accumulator.append(separator);
      else
        accumulator.push_back(c);
    }
    accumulator.append(separator);
  }
  // 4. Cut the last separator.
  const long long length = static_cast<long long>(accumulator.size()) -
                           static_cast<long long>(separator.size());
  const std::string cut =
      length <= 0 ? std::string() : accumulator.substr(0, static_cast<std::size_t>(length));
  // 5. Pass through the line list.
  return TextOf(LinesOf(cut));
}

}  // namespace brenvolisca
