#include "run/join_run.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "joining/line_joining.h"
#include "platform/text_buffer.h"
#include "run/separator_setting.h"

namespace brenvolisca {
namespace {

// JoinLines in place: the join is written over the text it reads, so that
// one buffer holds the text from the read to the write, and is served from
// after the run.
void JoinLines(TextBuffer& text, std::string_view separator) {
  const std::size_t room = JoinLinesInPlaceRoom(text.view(), separator);
  text.Reserve(room);
  text.Resize(JoinLinesInPlace(text.data(), text.size(), room, separator));
}

}  // namespace

void RunJoin(TFileSystem& files, TClipboard& clipboard) {
  const std::string separator = LoadSeparator(files);
  TextBuffer text = clipboard.AsText();
  JoinLines(text, separator);
  clipboard.SetAsText(std::move(text));
}

void RunJoin() { RunJoin(FileSystem(), Clipboard()); }

}  // namespace brenvolisca
