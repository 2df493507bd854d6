#include "joining/line_joining.h"

#include <cstddef>
#include <cstring>

#include "joining/string_list.h"

namespace brenvolisca {
namespace {

bool IsBlank(unsigned char c) { return c <= 0x20; }

}  // namespace

// Every CR and LF is at most 0x20, so once lines are trimmed and empty ones
// dropped, it no longer matters whether a break was CR, LF or CR LF: the
// surviving lines are exactly the trimmed, non-empty runs between line-break
// bytes. That lets one pass over the bytes stand in for the list of lines.
std::string JoinLines(std::string_view text, std::string_view separator) {
  if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos)
    text = text.substr(0, nul);

  std::string out;
  const char* p = text.data();
  const char* const end = p + text.size();
  bool first = true;
  while (p < end) {
    const char* line_end = p;
    while (line_end < end && *line_end != '\r' && *line_end != '\n') ++line_end;
    const char* b = p;
    const char* e = line_end;
    while (b < e && IsBlank(static_cast<unsigned char>(*b))) ++b;
    while (e > b && IsBlank(static_cast<unsigned char>(e[-1]))) --e;
    if (b < e) {
      if (!first) out.append(separator);
      first = false;
      for (const char* q = b; q < e; ++q) {
        if (*q == '\t')
          out.append(separator);
        else
          out.push_back(*q);
      }
    }
    p = line_end < end ? line_end + 1 : end;
  }
  if (out.empty()) return out;

  if (separator.find_first_of(std::string_view("\r\n\0", 3)) !=
      std::string_view::npos) {
    TStringList list;
    list.SetText(out);
    return list.Text();
  }
  out.append("\r\n");
  return out;
}

}  // namespace brenvolisca
