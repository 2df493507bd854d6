#include "run/join_run.h"

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "failures/exceptions.h"
#include "platform/failure_report.h"
#include "tests/visible.h"

namespace brenvolisca {
namespace {

constexpr char kExe[] = "/opt/brenvolisca/bin/brenvolisca";
constexpr char kSettings[] = "/opt/brenvolisca/bin/brenvolisca.ini";

// What the run asked of the file system and the clipboard, in order.
using Steps = std::vector<std::string>;

// A file system holding at most the settings file; a failure set in `fail`
// is raised by the step of that name.
class StandInFiles final : public TFileSystem {
 public:
  explicit StandInFiles(Steps& steps) : steps_(steps) {}

  std::optional<std::string> settings;  // nullopt: there is no settings file
  // Compared with the step's name without its path. Left empty it matches no step, so `failure`
  // may then stay unset.
  std::string fail;                     // the step that fails
  std::function<void()> failure;

  std::string ExecutablePath() override {
    Step("ExecutablePath");
    return kExe;
  }
  bool FileExists(const std::string& path) override {
    Step("FileExists " + path);
    return settings.has_value();
  }
  // Returns the whole content, later lines included, so a separator of "; " from "; \r\nlater"
  // shows that the run itself takes just the first line. The optional must hold a value here,
  // which is why the run has to ask FileExists first.
  std::string ReadFirstLine(const std::string& path) override {
    Step("ReadFirstLine " + path);
    return *settings;
  }

 private:
  void Step(const std::string& step) {
    steps_.push_back(step);
    // The name ends at the first space, so "FileExists /opt/..." matches "FileExists"; without a
    // space, substr takes the whole step. The step is recorded before the failure is raised, so a
    // failing step is still counted.
    if (step.substr(0, step.find(' ')) == fail) failure();
  }

  Steps& steps_;
};

// A clipboard holding `content`, changed by a write that succeeds only.
class StandInClipboard final : public TClipboard {
 public:
  explicit StandInClipboard(Steps& steps) : steps_(steps) {}

  std::string content;
  std::string fail;
  std::function<void()> failure;

  TextBuffer AsText() override {
    Step("AsText");
    return TextBuffer(content);
  }
  // Step comes before the assignment, so a write that fails leaves `content` untouched.
  void SetAsText(TextBuffer text) override {
    Step("SetAsText");
    content = text.view();
  }

 private:
  void Step(const std::string& step) {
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
    // std::current_exception gives the exception only while its handler is active, so the
    // description is made inside the catch block.
    return DescribeFailure(std::current_exception());
  }
  return std::nullopt;
}

// The full run with a settings file. Without one the ReadFirstLine step drops out, and a failing
// run takes a prefix of this list.
const Steps kAllSteps = {"ExecutablePath", std::string("FileExists ") + kSettings,
                         std::string("ReadFirstLine ") + kSettings, "AsText", "SetAsText"};

TEST(JoinRunTest, StepsInOrderAndTheJoinWritten) {
  struct Case {
    const char* name;
    std::optional<std::string> settings;
    std::string clipboard;
    Steps steps;
    std::string written;
  };
  // In the first case the TAB in "a\tb" becomes "; ", the blank line vanishes and "  c  " is
  // trimmed, giving "a; b; c" and a final CR LF. In the last case nothing is left, yet SetAsText
  // is still expected, with an empty text.
  const Case cases[] = {
      {"settings file", "; \r\nlater", "a\tb\r\n\r\n  c  ", kAllSteps, "a; b; c\r\n"},
      {"no settings file",
       std::nullopt,
       "a\nb",
       {"ExecutablePath", std::string("FileExists ") + kSettings, "AsText", "SetAsText"},
       "a,b\r\n"},
      {"no line left is written as an empty text", "|", " \r\n\t\n", kAllSteps, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Steps steps;
    StandInFiles files(steps);
    files.settings = c.settings;
    StandInClipboard clipboard(steps);
    clipboard.content = c.clipboard;
    const std::optional<FailureReport> failure = FailureOfRun(files, clipboard);
    // The streamed part is evaluated only when the expectation fails, that is when `failure` holds
    // a value, so the dereference is valid.
    EXPECT_FALSE(failure) << failure->kind << ": " << failure->message;
    EXPECT_EQ(steps, c.steps);
    EXPECT_EQ(clipboard.content, c.written) << Visible(clipboard.content);
  }
}

TEST(JoinRunTest, FailuresStopTheRunAndBeforeTheWriteLeaveTheClipboardAsItWas) {
  const auto cannot_open_file = [] { throw EFOpenError(FileOpenErrorMessage(kSettings)); };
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
    // The failing step is included: 3 means the run got as far as ReadFirstLine.
    std::size_t steps;  // how many of kAllSteps were taken
  };
  const std::string settings_unreadable = std::string("ファイル ") + kSettings + " は開けません";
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
    files.settings = c.settings;
    files.fail = c.files_fail;
    files.failure = c.failure;
    StandInClipboard clipboard(steps);
    clipboard.content = "kept\tas is";
    clipboard.fail = c.clipboard_fail;
    clipboard.failure = c.failure;
    const std::optional<FailureReport> failure = FailureOfRun(files, clipboard);
    // ASSERT leaves the test at once, since the lines below dereference `failure`.
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind, c.kind);
    EXPECT_EQ(failure->message, c.message);
    EXPECT_EQ(steps, Steps(kAllSteps.begin(), kAllSteps.begin() + c.steps));
    EXPECT_EQ(clipboard.content, "kept\tas is");
  }
}

}  // namespace
}  // namespace brenvolisca
