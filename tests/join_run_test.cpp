#include "run/join_run.h"

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "failures/exceptions.h"
#include "platform/failure_report.h"
#include "tests/stand_in_files.h"
#include "tests/visible.h"

namespace brenvolisca {
namespace {

// A clipboard holding `content`, changed by a write that succeeds only.
class StandInClipboard final : public TClipboard {
 public:
  explicit StandInClipboard(Steps& steps) : steps_(steps) {}

  std::string content;
  // Name of the step that throws; empty matches no step, and then `failure` may stay unset.
  std::string fail;
  std::function<void()> failure;

  TextBuffer AsText() override {
    Step("AsText");
    return TextBuffer(content);
  }
  void SetAsText(TextBuffer text) override {
    // Comes before the assignment, so a step that throws leaves `content` untouched.
    Step("SetAsText");
    content = text.view();
  }

 private:
  void Step(const std::string& step) {
    // Recorded before the throw, so the failing step is itself in the list.
    steps_.push_back(step);
    if (step == fail) failure();
  }

  Steps& steps_;
};

// The failure a run ended with, as the report describes it; nullopt when it
// ended without one.
std::optional<FailureReport> FailureOfRun(TFileSystem& files, TClipboard& clipboard) {
  try {
    RunJoin(files, clipboard);
  } catch (...) {
    // The exception is current only inside the handler, so it is described here; catching
    // everything takes in std::bad_alloc as well as the program's own exceptions.
    return DescribeFailure(std::current_exception());
  }
  return std::nullopt;
}

// The steps of a full run in order; the failure test compares against a leading part of this list,
// so reordering it changes what its counts mean.
const Steps kAllSteps = {"ExecutablePath", std::string("FileExists ") + kStandInSettings,
                         std::string("ReadFirstLine ") + kStandInSettings, "AsText", "SetAsText"};

TEST(JoinRunTest, StepsInOrderAndTheJoinWritten) {
  struct Case {
    const char* name;
    std::optional<std::string> settings;
    std::string clipboard;
    Steps steps;
    std::string written;
  };
  // In the first case only "; " from the settings' first line separates: the tab in "a\tb" becomes
  // "; ", the blank line is dropped, "  c  " is trimmed, and CR LF ends the result.
  const Case cases[] = {
      {"settings file", "; \r\nlater", "a\tb\r\n\r\n  c  ", kAllSteps, "a; b; c\r\n"},
      {"no settings file",
       std::nullopt,
       "a\nb",
       {"ExecutablePath", std::string("FileExists ") + kStandInSettings, "AsText", "SetAsText"},
       "a,b\r\n"},
      {"no line left is written as an empty text", "|", " \r\n\t\n", kAllSteps, ""},
      // The join outgrows the text it was read into.
      {"separator longer than the line breaks it replaces", " | ", "a\tb\nc\t\td", kAllSteps,
       "a | b | c |  | d\r\n"},
      {"empty separator, CR alone ending lines", "\r\n", "a\rb\r\rc", kAllSteps, "abc\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Steps steps;
    StandInFiles files(steps);
    // Without settings no file is put in place, and the expected steps then go from FileExists
    // straight to AsText.
    if (c.settings) files.Put(kStandInSettings, c.settings);
    StandInClipboard clipboard(steps);
    clipboard.content = c.clipboard;
    const std::optional<FailureReport> failure = FailureOfRun(files, clipboard);
    // The streamed message is evaluated only when the expectation fails, which is when `failure`
    // holds a value to read.
    EXPECT_FALSE(failure) << failure->kind << ": " << failure->message;
    EXPECT_EQ(steps, c.steps);
    EXPECT_EQ(clipboard.content, c.written) << Visible(clipboard.content);
  }
}

TEST(JoinRunTest, FailuresStopTheRunAndBeforeTheWriteLeaveTheClipboardAsItWas) {
  const auto cannot_open_file = [] { throw EFOpenError(FileOpenErrorMessage(kStandInSettings)); };
  const auto cannot_open_clipboard = [] { throw Exception(kCannotOpenClipboard); };
  const auto out_of_memory = [] { throw std::bad_alloc(); };
  struct Case {
    const char* name;
    std::optional<std::string> settings;
    const char* files_fail;
    const char* clipboard_fail;
    std::function<void()> failure;
    const char* kind;
    std::string message;
    std::size_t steps;  // how many of kAllSteps were taken
  };
  const std::string settings_unreadable = std::string("ファイル ") + kStandInSettings + " は開けません";
  // The last number counts the failing step too: ReadFirstLine is third in kAllSteps, hence 3.
  // "settings file without a line" names no failing step; its exception comes out of the run
  // itself, once the file has been read.
  const Case cases[] = {
      {"no executable path", ",", "ExecutablePath", "",
       [] { throw EFOpenError(FileOpenErrorMessage("/proc/self/exe")); }, "EFOpenError",
       "ファイル /proc/self/exe は開けません", 1},
      {"settings file unreadable", ",", "ReadFirstLine", "", cannot_open_file, "EFOpenError",
       settings_unreadable, 3},
      {"settings file without a line", "", "", "", nullptr, "EStringListError",
       "リストのインデックスが範囲を超えています (0)", 3},
      {"memory runs out loading the separator", ",", "FileExists", "", out_of_memory,
       "EOutOfMemory", "メモリが不足しています", 2},
      {"clipboard cannot be read", ",", "", "AsText", cannot_open_clipboard, "Exception",
       kCannotOpenClipboard, 4},
      {"memory runs out reading the clipboard", ",", "", "AsText", out_of_memory,
       "EOutOfMemory", "メモリが不足しています", 4},
      {"clipboard cannot be written", ",", "", "SetAsText", cannot_open_clipboard,
       "Exception", kCannotOpenClipboard, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Steps steps;
    StandInFiles files(steps);
    if (c.settings) files.Put(kStandInSettings, c.settings);
    files.fail = c.files_fail;
    files.failure = c.failure;
    StandInClipboard clipboard(steps);
    clipboard.content = "kept\tas is";
    clipboard.fail = c.clipboard_fail;
    clipboard.failure = c.failure;
    const std::optional<FailureReport> failure = FailureOfRun(files, clipboard);
    // Leaves the test at once when the run did not fail, since the lines below read through
    // `failure`.
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind, c.kind);
    EXPECT_EQ(failure->message, c.message);
    EXPECT_EQ(steps, Steps(kAllSteps.begin(), kAllSteps.begin() + c.steps));
    // The tab makes this telling: a join with "," that got written would have left "kept,as
    // is\r\n".
    EXPECT_EQ(clipboard.content, "kept\tas is");
  }
}

}  // namespace
}  // namespace brenvolisca
