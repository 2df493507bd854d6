#include "run/join_run.h"

#include <cstddef>
#include <string>
#include <utility>

#include "joining/line_joining.h"
#include "platform/clipboard.h"
#include "platform/text_buffer.h"
#include "run/separator_setting.h"

namespace brenvolisca {

void RunJoin() {
  const std::string separator = LoadSeparator();
  // One buffer holds the text from the read to the write, and is served from
  // after the run: the join is written over the text it reads.
  TextBuffer text = Clipboard().AsText();
  const std::size_t room = JoinLinesInPlaceRoom(text.view(), separator);
  text.Reserve(room);
  text.Resize(JoinLinesInPlace(text.data(), text.size(), room, separator));
  Clipboard().SetAsText(std::move(text));
}

}  // namespace brenvolisca
