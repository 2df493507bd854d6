#include "run/join_run.h"

#include <cstddef>
#include <string>
#include <utility>

#include "joining/line_joining.h"
#include "platform/text_buffer.h"
#include "run/separator_setting.h"

namespace brenvolisca {

void RunJoin(TFileSystem& files, TClipboard& clipboard) {
  const std::string separator = LoadSeparator(files);
  // One buffer holds the text from the read to the write, and is served from
  // after the run: the join is written over the text it reads.
  TextBuffer text = clipboard.AsText();
  const std::size_t room = JoinLinesInPlaceRoom(text.view(), separator);
  text.Reserve(room);
  text.Resize(JoinLinesInPlace(text.data(), text.size(), room, separator));
  clipboard.SetAsText(std::move(text));
}

void RunJoin() { RunJoin(FileSystem(), Clipboard()); }

}  // namespace brenvolisca
