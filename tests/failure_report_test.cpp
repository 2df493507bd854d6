/*
 * Checks the failure report in two steps: the text made from a filled-in report, and the report
 * made from a thrown exception. The first compares whole texts, line ends included; the second
 * compares single fields.
 */
#include "platform/failure_report.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "failures/exceptions.h"

namespace brenvolisca {
namespace {

TEST(FailureReportTest, TextFollowsTheReportFormat) {
  struct Case {
    const char* name;
    FailureReport report;
    std::string text;
  };
  // The address is padded to eight upper-case hexadecimal digits, so 0x1A2B reads 00001A2B and 0
  // reads 00000000.
  const Case cases[] = {
      {"period added",
       {"Exception", "brenvolisca", 0x1A2B, "クリップボードを開くことができません"},
       "Exception がモジュール brenvolisca の 00001A2B で発生しました。\r\n"
       "クリップボードを開くことができません.\r\n"},
      {"period not doubled",
       {"EFOpenError", "brenvolisca.exe", 0xDEADBEEF, "done."},
       "EFOpenError がモジュール brenvolisca.exe の DEADBEEF で発生しました。\r\n"
       "done.\r\n"},
      {"empty message gets no period",
       {"EStringListError", "brenvolisca", 0, ""},
       "EStringListError がモジュール brenvolisca の 00000000 で発生しました。\r\n"
       "\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(FailureReportText(c.report), c.text) << c.name;
}

// Calls DescribeFailure inside the handler, since std::current_exception is null outside one. A
// `raise` that returns normally yields an empty report, which fails the comparisons of `kind`.
FailureReport Describe(auto raise) {
  try {
    raise();
  } catch (...) {
    return DescribeFailure(std::current_exception());
  }
  return {};
}

TEST(FailureReportTest, DescribesEachKindOfFailure) {
  const FailureReport open = Describe([] { throw EFOpenError("ファイル x は開けません"); });
  EXPECT_EQ(open.kind, "EFOpenError");
  EXPECT_EQ(open.message, "ファイル x は開けません");
  EXPECT_EQ(open.module, "unit_tests");

  const FailureReport memory = Describe([] { throw std::bad_alloc(); });
  EXPECT_EQ(memory.kind, "EOutOfMemory");
  EXPECT_EQ(memory.message, "メモリが不足しています");

  // A type outside the program's own kinds is reported as "Exception" but keeps its what() text.
  const FailureReport other = Describe([] { throw std::runtime_error("other"); });
  EXPECT_EQ(other.kind, "Exception");
  EXPECT_EQ(other.message, "other");
}

}  // namespace
}  // namespace brenvolisca
