// The one setting: the separator that replaces tabs and joins lines.
#ifndef BRENVOLISCA_RUN_SEPARATOR_SETTING_H_
#define BRENVOLISCA_RUN_SEPARATOR_SETTING_H_

#include <string>

#include "platform/files.h"

namespace brenvolisca {

// The settings file's name; it is looked for beside the executable only.
inline constexpr char kSettingsFileName[] = "brenvolisca.ini";

// The first line, byte for byte and untrimmed, of the settings file beside the
// executable (in the clipboard's encoding: DecodeFileText), or "," when no
// such file exists. The result never holds CR, LF or NUL.
// Reads the file no further than its first line's end.
// Throws EFOpenError when the file exists but cannot be read (on Linux also
// when another user owns it or may write it: TFileSystem::ReadFirstLine), and
// EStringListError ("... (0)") when it yields no line (no bytes, or NUL first).
std::string LoadSeparator(TFileSystem& files);

}  // namespace brenvolisca

#endif  // BRENVOLISCA_RUN_SEPARATOR_SETTING_H_
