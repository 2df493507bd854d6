// One run of the program: the clipboard's text, joined into one line, put back.
#ifndef BRENVOLISCA_RUN_JOIN_RUN_H_
#define BRENVOLISCA_RUN_JOIN_RUN_H_

namespace brenvolisca {

// Loads the separator, reads the clipboard text, joins it and replaces the
// clipboard's content with the result, in that order; the clipboard is opened
// once to read and once to write, never held between the two.
// Catches nothing: every failure (Exception and its kinds, std::bad_alloc)
// leaves through the caller. A failure before the write leaves the clipboard
// untouched.
void RunJoin();

}  // namespace brenvolisca

#endif  // BRENVOLISCA_RUN_JOIN_RUN_H_
