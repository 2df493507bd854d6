/*
 * Cuts a text into a list of lines that keeps the empty ones between breaks, and hands them out by
 * checked index.
 */
#include "joining/string_list.h"

#include <cstddef>

#include "failures/exceptions.h"

namespace brenvolisca {

void TStringList::SetText(std::string_view text) {
  lines_.clear();
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n && text[i] != '\0') {
    // CR is skipped before LF, so CR LF ends one line: "a\r\n\nb" gives "a", "" and "b".
    const std::size_t start = i;
    while (i < n && text[i] != '\r' && text[i] != '\n' && text[i] != '\0') ++i;
    lines_.emplace_back(text.substr(start, i - start));
    if (i < n && text[i] == '\r') ++i;
    if (i < n && text[i] == '\n') ++i;
  }
}

void TStringList::CheckIndex(int index) const {
  if (index < 0 || index >= Count()) {
    throw EStringListError("リストのインデックスが範囲を超えています (" +
                           std::to_string(index) + ")");
  }
}

const std::string& TStringList::Get(int index) const {
  CheckIndex(index);
  return lines_[static_cast<std::size_t>(index)];
}

}  // namespace brenvolisca
