// Turning a multi-line text into one line.
#ifndef BRENVOLISCA_JOINING_LINE_JOINING_H_
#define BRENVOLISCA_JOINING_LINE_JOINING_H_

#include <string>
#include <string_view>

namespace brenvolisca {

// Returns `text` as one line followed by CR LF: the text is read up to its
// first NUL byte and cut into lines at CR, LF and CR LF; every line loses its
// leading and trailing bytes of value 0x20 and below, lines left empty are
// dropped, each TAB inside a line becomes `separator`, and the lines are
// joined with `separator`. A text with no line left gives "" (no CR LF).
// Bytes of value 0x80 and above are copied unchanged.
//
// `separator` must hold no CR, LF or NUL (a separator read as a line of the
// settings file never does); with one, the result is unspecified.
//
// Has no failure of its own; only std::bad_alloc when memory runs out.
std::string JoinLines(std::string_view text, std::string_view separator);

}  // namespace brenvolisca

#endif  // BRENVOLISCA_JOINING_LINE_JOINING_H_
