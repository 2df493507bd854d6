#include "run/separator_setting.h"

#include "joining/string_list.h"

namespace brenvolisca {

std::string LoadSeparator(TFileSystem& files) {
  const std::string path =
      ExtractFilePath(files.ExecutablePath()) + kSettingsFileName;
  if (!files.FileExists(path)) return ",";
  TStringList lines;
  lines.SetText(files.ReadFirstLine(path));
  // Decoded after the split: the line ends where the file's bytes say.
  return DecodeFileText(lines.Get(0));
}

}  // namespace brenvolisca
