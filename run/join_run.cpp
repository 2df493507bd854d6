#include "run/join_run.h"

#include <string>

#include "joining/line_joining.h"
#include "platform/clipboard.h"
#include "run/separator_setting.h"

namespace brenvolisca {

void RunJoin() {
  const std::string separator = LoadSeparator();
  // The clipboard text is a temporary so that a large clipboard is released
  // before the result is served.
  const std::string result = JoinLines(Clipboard().AsText(), separator);
  Clipboard().SetAsText(result);
}

}  // namespace brenvolisca
