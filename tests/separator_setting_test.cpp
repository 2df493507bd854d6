/*
 * Checks how LoadSeparator finds and reads the settings file, using a file system held in a map.
 * The path of the executable decides where the file is looked for, and its first line is the
 * separator. Without a file the separator is a comma, but a file that exists and yields no line,
 * or cannot be opened, is an error and not a reason to use the comma.
 */
#include "run/separator_setting.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <optional>
#include <string>

#include "failures/exceptions.h"
#include "tests/visible.h"

namespace brenvolisca {
namespace {

using namespace std::string_literals;

constexpr char kExe[] = "/opt/brenvolisca/bin/brenvolisca";
constexpr char kSettings[] = "/opt/brenvolisca/bin/brenvolisca.ini";

// A file system of a few named files, read as the real one reads them; a
// file without content exists but cannot be opened.
class FakeFileSystem final : public TFileSystem {
 public:
  std::map<std::string, std::optional<std::string>> files;
  std::string executable = kExe;
  // Counts the calls of ReadFirstLine, failed ones included, so that a test can show that no file
  // was read.
  int reads = 0;

  void Put(const std::string& path, std::optional<std::string> content) {
    files.insert_or_assign(path, std::move(content));
  }

  std::string ExecutablePath() override { return executable; }
  bool FileExists(const std::string& path) override {
    // A file put without content counts as existing, so the failure comes later, when it is read.
    return files.count(path) != 0;
  }
  std::string ReadFirstLine(const std::string& path) override {
    ++reads;
    // A path that was never put makes at() throw std::out_of_range, so reading an absent file does
    // not pass unnoticed.
    const auto& content = files.at(path);
    if (!content) throw EFOpenError(FileOpenErrorMessage(path));
    // The s suffix keeps the NUL in the set of bytes searched for; as a plain C string the set
    // would end before it.
    const std::size_t end = content->find_first_of("\r\n\0"s);
    // The ending byte is returned with the line, and the caller must strip it: "; \r\nx" is read
    // as "; \r" and must load as "; ".
    return end == std::string::npos ? *content : content->substr(0, end + 1);
  }
};

TEST(SeparatorSettingTest, FirstLineOfTheSettingsFile) {
  struct Case {
    const char* name;
    std::string content;
    std::string separator;
  };
  const Case cases[] = {
      {"semicolon and space, later line ignored", "; \r\nx", "; "},
      {"empty first line", "\r\nlater", ""},
      {"spaces kept, no final break", "  ,  ", "  ,  "},
      {"a tab", "\t", "\t"},
      {"byte-order mark kept", "\xEF\xBB\xBF;", "\xEF\xBB\xBF;"},
      {"lone LF ends the line", "|\nx", "|"},
      {"NUL ends the line", "ab\0cd"s, "ab"},
  };
  for (const Case& c : cases) {
    FakeFileSystem files;
    files.Put(kSettings, c.content);
    EXPECT_EQ(Visible(LoadSeparator(files)), Visible(c.separator)) << c.name;
  }
}

TEST(SeparatorSettingTest, CommaWithoutTheFile) {
  FakeFileSystem files;
  files.Put("brenvolisca.ini", ";");  // the working directory's: not read
  files.Put("/opt/brenvolisca/brenvolisca.ini", ";");
  EXPECT_EQ(LoadSeparator(files), ",");
  // The comma must come from the absence of the file beside the executable, without opening either
  // of the two others.
  EXPECT_EQ(files.reads, 0);
}

TEST(SeparatorSettingTest, LooksBesideTheExecutableWhateverItsPathLength) {
  FakeFileSystem files;
  // The directory alone is 302 characters long, so a short fixed-size path buffer would not hold
  // it.
  const std::string dir = "/" + std::string(300, 'd') + "/";
  files.executable = dir + "brenvolisca";
  files.Put(dir + "brenvolisca.ini", "+");
  EXPECT_EQ(LoadSeparator(files), "+");
}

TEST(SeparatorSettingTest, Failures) {
  struct Case {
    const char* name;
    std::optional<std::string> content;
    const char* kind;
    std::string message;
  };
  const Case cases[] = {
      {"zero bytes", "", "EStringListError",
       "リストのインデックスが範囲を超えています (0)"},
      {"NUL first", "\0;"s, "EStringListError",
       "リストのインデックスが範囲を超えています (0)"},
      {"cannot be opened", std::nullopt, "EFOpenError",
       "ファイル /opt/brenvolisca/bin/brenvolisca.ini は開けません"},
  };
  for (const Case& c : cases) {
    FakeFileSystem files;
    files.Put(kSettings, c.content);
    try {
      LoadSeparator(files);
      // Unlike FAIL, this does not leave the test, so the remaining cases still run.
      ADD_FAILURE() << c.name << ": no failure";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.KindName(), c.kind) << c.name;
      EXPECT_EQ(e.Message(), c.message) << c.name;
    }
  }
}

}  // namespace
}  // namespace brenvolisca
