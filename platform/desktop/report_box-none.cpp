// A build without the report box: the report goes to standard error only.
#include "platform/desktop/report_box.h"

namespace brenvolisca::desktop {

void ShowReportBox(const std::string&) noexcept {}

}  // namespace brenvolisca::desktop
