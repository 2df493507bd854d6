// A build without the message box: the report goes to standard error only.
#include "platform/linux/message_box.h"

namespace brenvolisca::desktop {

void ShowMessageBox(const std::string&) noexcept {}

}  // namespace brenvolisca::desktop
