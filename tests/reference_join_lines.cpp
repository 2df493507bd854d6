#include "tests/reference_join_lines.h"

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

}  // namespace

std::string ReferenceJoinLines(std::string_view text, std::string_view separator) {
  TStringList list;
  // 1. Split.
  list.SetText(text);
  // 2. Clean.
  int index = 0;
  while (index < list.Count()) {
    std::string trimmed = Trim(list.Get(index));
    list.Put(index, trimmed);
    if (trimmed.empty())
      list.Delete(index);
    else
      ++index;
  }
  // 3. Join.
  std::string accumulator;
  for (int i = 0; i < list.Count(); ++i) {
    for (char c : list.Get(i)) {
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
  list.SetText(cut);
  return list.Text();
}

}  // namespace brenvolisca
