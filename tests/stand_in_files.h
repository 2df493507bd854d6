// A file system of a few named files, for the tests of the separator
// setting and of the run: it keeps, in order, every call made of it, and can
// fail any of them.
#ifndef BRENVOLISCA_TESTS_STAND_IN_FILES_H_
#define BRENVOLISCA_TESTS_STAND_IN_FILES_H_

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "failures/exceptions.h"
#include "platform/files.h"

namespace brenvolisca {

// The calls a test's stand-ins were asked, in order: "ExecutablePath",
// "FileExists PATH", "ReadFirstLine PATH", and the clipboard's.
using Steps = std::vector<std::string>;

inline constexpr char kStandInExecutable[] = "/opt/brenvolisca/bin/brenvolisca";
inline constexpr char kStandInSettings[] = "/opt/brenvolisca/bin/brenvolisca.ini";

class StandInFiles final : public TFileSystem {
 public:
  explicit StandInFiles(Steps& steps) : steps_(steps) {}

  std::string executable = kStandInExecutable;
  // A file without content (nullopt) exists but cannot be opened.
  std::map<std::string, std::optional<std::string>> files;
  // The call whose name (its step's first word) is `fail` runs `failure`,
  // which throws, once it has been recorded.
  std::string fail;
  std::function<void()> failure;

  void Put(const std::string& path, std::optional<std::string> content) {
    files.insert_or_assign(path, std::move(content));
  }

  std::string ExecutablePath() override {
    Step("ExecutablePath");
    return executable;
  }
  bool FileExists(const std::string& path) override {
    Step("FileExists " + path);
    return files.count(path) != 0;
  }
  // The first line as the real file system reads it.
  std::string ReadFirstLine(const std::string& path) override {
    Step("ReadFirstLine " + path);
    const std::optional<std::string>& content = files.at(path);
    if (!content) throw EFOpenError(FileOpenErrorMessage(path));
    std::string line;
    AppendUpToLineEnd(line, *content);
    return line;
  }

 private:
  void Step(const std::string& step) {
    steps_.push_back(step);
    if (failure && step.substr(0, step.find(' ')) == fail) failure();
  }

  Steps& steps_;
};

}  // namespace brenvolisca

#endif  // BRENVOLISCA_TESTS_STAND_IN_FILES_H_
