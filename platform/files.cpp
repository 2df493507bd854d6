/*
 * Collects a line chunk by chunk and words the file-open error.
 */
#include "platform/files.h"

namespace brenvolisca {

bool AppendUpToLineEnd(std::string& line, std::string_view chunk) {
  // The explicit length 3 keeps the NUL in the set.
  static constexpr std::string_view kLineEnds("\r\n\0", 3);
  const std::size_t end = chunk.find_first_of(kLineEnds);
  if (end == std::string_view::npos) {
    line.append(chunk);
    return false;
  }
  // The terminator is kept: "ab\ncd" appends "ab\n".
  line.append(chunk.substr(0, end + 1));
  return true;
}

std::string FileOpenErrorMessage(std::string_view path) {
  std::string message = "ファイル ";
  message += path;
  message += " は開けません";
  return message;
}

}  // namespace brenvolisca
