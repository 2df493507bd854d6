#include "platform/files.h"

namespace brenvolisca {

std::string FileOpenErrorMessage(std::string_view path) {
  std::string message = "ファイル ";
  message += path;
  message += " は開けません";
  return message;
}

}  // namespace brenvolisca
