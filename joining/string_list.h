// The line list: the lines of a text, cut by the rules every part of the
// program shares.
#ifndef BRENVOLISCA_JOINING_STRING_LIST_H_
#define BRENVOLISCA_JOINING_STRING_LIST_H_

#include <string>
#include <string_view>
#include <vector>

namespace brenvolisca {

class TStringList {
 public:
  // Replaces the list's lines with those of `text`. A line ends at CR, LF or
  // CR LF; the scan stops at the first NUL byte or at the end of `text`, and a
  // line break at the very end adds no empty line. An empty text, or one that
  // starts with NUL, leaves the list empty.
  void SetText(std::string_view text);

  int Count() const noexcept { return static_cast<int>(lines_.size()); }

  // The line at `index`. Throws EStringListError ("リストのインデックスが範囲を
  // 超えています (index)") when the list holds no line at `index`.
  const std::string& Get(int index) const;

 private:
  void CheckIndex(int index) const;

  std::vector<std::string> lines_;
};

}  // namespace brenvolisca

#endif  // BRENVOLISCA_JOINING_STRING_LIST_H_
