// A build without the message box: the report goes to standard error only.
#include "platform/posix/message_box.h"

namespace brenvolisca::posix {

void ShowMessageBox(const std::string&) noexcept {}

}  // namespace brenvolisca::posix
