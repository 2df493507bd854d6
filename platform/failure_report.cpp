/*
 * Turns a caught exception into a FailureReport and then into its text; DescribeFailure settles
 * kind, message and address before LocateCode fills in module and offset.
 */
#include "platform/failure_report.h"

#include <cstdio>
#include <new>

#include "failures/exceptions.h"

namespace brenvolisca {

std::string FailureReportText(const FailureReport& report) {
  // Eight hex digits and the terminating NUL: 0x1A2B becomes 00001A2B.
  char address[9];
  std::snprintf(address, sizeof address, "%08X",
                static_cast<unsigned>(report.address));
  std::string text = report.kind;
  text += " がモジュール ";
  text += report.module;
  text += " の ";
  text += address;
  text += " で発生しました。\r\n";
  text += report.message;
  // Only an ASCII "." counts, so a message ending in "。" still gets one.
  if (!report.message.empty() && report.message.back() != '.') text += '.';
  text += "\r\n";
  return text;
}

FailureReport DescribeFailure(std::exception_ptr failure) noexcept {
  FailureReport report;
  // Kept for failures that carry no address of their own.
  const void* address = CodeAddressOfCaller();
  try {
    try {
      std::rethrow_exception(failure);
    } catch (const Exception& e) {
      report.kind = e.KindName();
      report.message = e.Message();
      address = e.Address();
    } catch (const std::bad_alloc&) {
      // Caught ahead of std::exception, its base, which would otherwise take it.
      report.kind = "EOutOfMemory";
      report.message = "メモリが不足しています";
    } catch (const std::exception& e) {
      report.kind = "Exception";
      report.message = e.what();
    } catch (...) {
      report.kind = "Exception";
    }
  } catch (...) {
    // Copying a message can itself run out of memory; the kind still tells.
  }
  LocateCode(address, report);
  return report;
}

}  // namespace brenvolisca
