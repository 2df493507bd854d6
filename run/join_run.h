// One run of the program: the clipboard's text, joined into one line, put back.
#ifndef BRENVOLISCA_RUN_JOIN_RUN_H_
#define BRENVOLISCA_RUN_JOIN_RUN_H_

#include "platform/clipboard.h"
#include "platform/files.h"

namespace brenvolisca {

// Loads the separator through `files`, reads the text of `clipboard`, joins
// it and replaces the clipboard's content with the result, in that order; the
// clipboard is opened once to read and once to write, never held between the
// two.
// Catches nothing: every failure (Exception and its kinds, std::bad_alloc)
// leaves through the caller. A failure before the write leaves the clipboard
// untouched.
void RunJoin(TFileSystem& files, TClipboard& clipboard);

// The same on the real file system and the desktop's clipboard.
void RunJoin();

}  // namespace brenvolisca

#endif  // BRENVOLISCA_RUN_JOIN_RUN_H_
