// Turning a multi-line text into one line.
#ifndef BRENVOLISCA_JOINING_LINE_JOINING_H_
#define BRENVOLISCA_JOINING_LINE_JOINING_H_

#include <cstddef>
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

// The bytes a buffer holding `text` must have for JoinLinesInPlace:
// text.size() + 64 (for CR LF and the whole-vector stores of the join); for a
// separator of more than one byte, grown by the count of TAB, CR and LF bytes
// before the text's first NUL times (separator.size() - 1), which takes a
// quick pass over the text.
// Throws std::bad_alloc when that does not fit a size_t.
std::size_t JoinLinesInPlaceRoom(std::string_view text, std::string_view separator);

// Replaces the text in buffer[0, size) by JoinLines(text, separator), byte
// for byte, and returns its length. `buffer` has `room` bytes, all writable,
// where `room` is at least JoinLinesInPlaceRoom(text, separator) (and best
// just that: for a separator of more than one byte, the text is first moved
// to the end of the room, so that the join never overtakes it). No byte
// outside buffer[0, room) is read or written; the bytes past the result are
// left unspecified. Same precondition on the separator as JoinLines, and it
// must not lie in the buffer. Allocates nothing.
// Has no failure.
std::size_t JoinLinesInPlace(char* buffer, std::size_t size, std::size_t room,
                             std::string_view separator) noexcept;

}  // namespace brenvolisca

#endif  // BRENVOLISCA_JOINING_LINE_JOINING_H_
