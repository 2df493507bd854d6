/*
 * Checks how LoadSeparator turns the first line of the settings file into the separator, with
 * StandInFiles in place of the real file system. Each case builds its own Steps and StandInFiles,
 * so no file or recorded call carries over to the next. The tests compare the separator, the calls
 * made to find it, and the kind and message of what is thrown.
 */
#include "run/separator_setting.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "failures/exceptions.h"
#include "tests/stand_in_files.h"
#include "tests/visible.h"

namespace brenvolisca {
namespace {

using namespace std::string_literals;

TEST(SeparatorSettingTest, FirstLineOfTheSettingsFile) {
  struct Case {
    const char* name;
    std::string content;
    std::string separator;
  };
  // The s suffix on the NUL case keeps all five bytes; from a plain literal the string would end
  // at the NUL and hold just "ab".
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
    Steps steps;
    StandInFiles files(steps);
    files.Put(kStandInSettings, c.content);
    EXPECT_EQ(Visible(LoadSeparator(files)), Visible(c.separator)) << c.name;
  }
}

TEST(SeparatorSettingTest, CommaWithoutTheFileAndNoOtherPlaceLookedAt) {
  Steps steps;
  StandInFiles files(steps);
  files.Put("brenvolisca.ini", ";");  // the working directory's
  files.Put("/opt/brenvolisca/brenvolisca.ini", ";");
  EXPECT_EQ(LoadSeparator(files), ",");
  // Comparing the whole list shows that nothing is asked or read after the one FileExists says no.
  EXPECT_EQ(steps, (Steps{"ExecutablePath", "FileExists "s + kStandInSettings}));
}

TEST(SeparatorSettingTest, LooksBesideTheExecutableWhateverItsPathLength) {
  Steps steps;
  StandInFiles files(steps);
  // dir comes to 302 characters, so a path cut to a shorter fixed length would miss the file.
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
  // A nullopt content is still an entry in the map: FileExists says yes, and ReadFirstLine then
  // throws.
  const Case cases[] = {
      {"zero bytes", "", "EStringListError",
       "リストのインデックスが範囲を超えています (0)"},
      {"NUL first", "\0;"s, "EStringListError",
       "リストのインデックスが範囲を超えています (0)"},
      {"cannot be opened", std::nullopt, "EFOpenError",
       "ファイル /opt/brenvolisca/bin/brenvolisca.ini は開けません"},
  };
  for (const Case& c : cases) {
    Steps steps;
    StandInFiles files(steps);
    files.Put(kStandInSettings, c.content);
    try {
      LoadSeparator(files);
      ADD_FAILURE() << c.name << ": no failure";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.KindName(), c.kind) << c.name;
      EXPECT_EQ(e.Message(), c.message) << c.name;
    }
  }
}

}  // namespace
}  // namespace brenvolisca
