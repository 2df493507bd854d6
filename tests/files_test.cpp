/*
 * Checks ReadFirstLine on real files: where it stops reading, and which paths it refuses. Each
 * test gets a fresh directory from SetUp, fills it mostly through Write, and loses it in TearDown.
 */
#include "platform/files.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "failures/exceptions.h"
#include "tests/visible.h"

namespace brenvolisca {
namespace {

using namespace std::string_literals;

// A scratch directory of the test's own, removed with what it holds.
class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() /
                           "brenvolisca-files-XXXXXX").string();
    // mkdtemp replaces the X's in place, so `pattern` must be writable and holds the real name
    // only afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // A file `name` of `content` in the scratch directory, with `mode` whatever
  // the umask.
  std::string Write(const std::string& content, mode_t mode = 0644,
                    const char* name = "brenvolisca.ini") {
    const std::string path = (dir_ / name).string();
    // The temporary stream is closed at the end of this statement, so the content is on file
    // before the mode changes and the test reads it.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    // Under a umask of 022 a new file gets 0644, without the group-write bit that the 0664 case
    // depends on.
    EXPECT_EQ(::chmod(path.c_str(), mode), 0);
    return path;
  }

  std::filesystem::path dir_;
};

TEST_F(FilesTest, ReadsUpToTheFirstLineEndAcrossChunks) {
  constexpr std::size_t kChunk = kFileReadChunk;
  const std::string x(kChunk, 'x');
  struct Case {
    const char* name;
    std::string content;
    std::string first_line;
  };
  // The expected line keeps the byte that ended it, and CR LF yields only the CR. Sizes are set
  // against the chunk: x.substr(1) is kChunk - 1 bytes, so its LF is the chunk's last byte, while
  // x + "\r\n" puts the CR first in the second chunk.
  const Case cases[] = {
      {"no bytes", "", ""},
      {"CR LF: the CR ends it", ";\r\nx", ";\r"},
      {"lone LF", "\nx", "\n"},
      {"NUL first", "\0;"s, "\0"s},
      {"no line end", "  ,  ", "  ,  "},
      {"line end as the first chunk's last byte", x.substr(1) + "\n;",
       x.substr(1) + "\n"},
      {"line end as the second chunk's first byte", x + "\r\n", x + "\r"},
      {"no line end, the file ends with the first chunk", x, x},
      {"NUL after two chunks and a byte", x + x + "y\0z"s, x + x + "y\0"s},
      {"no line end over several chunks", x + x + x + "y", x + x + x + "y"},
  };
  for (const Case& c : cases) {
    const std::string path = Write(c.content);
    EXPECT_EQ(Visible(FileSystem().ReadFirstLine(path)), Visible(c.first_line))
        << c.name;
  }
}

TEST_F(FilesTest, RefusesWhatIsNoPlainFileOfTheUsers) {
  struct Case {
    const char* name;
    std::string path;
  };
  const std::string missing = (dir_ / "missing.ini").string();
  const std::string fifo = (dir_ / "fifo.ini").string();
  // Nothing ever opens this FIFO for writing, so a plain blocking open for reading would hang the
  // test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  // 0664 and 0646 each add one write bit to 0644, so each row tests one bit alone.
  const Case cases[] = {
      {"missing", missing},
      {"a directory", dir_.string()},
      {"a FIFO", fifo},
      {"group-writable", Write(";", 0664, "group.ini")},
      {"world-writable", Write(";", 0646, "world.ini")},
  };
  for (const Case& c : cases) {
    try {
      FileSystem().ReadFirstLine(c.path);
      // Reached only when the read succeeds; the loop then goes on, so one accepted path does not
      // hide the others.
      ADD_FAILURE() << c.name << ": no failure";
    } catch (const EFOpenError& e) {
      EXPECT_EQ(e.Message(), FileOpenErrorMessage(c.path)) << c.name;
    }
  }
}

}  // namespace
}  // namespace brenvolisca
