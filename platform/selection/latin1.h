// The Latin-1 that the STRING target of X11 and Wayland clipboards carries,
// against the UTF-8 that every text of ours is in.
#ifndef BRENVOLISCA_PLATFORM_SELECTION_LATIN1_H_
#define BRENVOLISCA_PLATFORM_SELECTION_LATIN1_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace brenvolisca::selection {

// `latin1` as UTF-8; never fails.
inline std::string Latin1ToUtf8(std::string_view latin1) {
  std::string utf8;
  utf8.reserve(latin1.size());
  for (const unsigned char c : latin1) {
    if (c < 0x80) {
      utf8 += static_cast<char>(c);
    } else {
      utf8 += static_cast<char>(0xC0 | (c >> 6));
      utf8 += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return utf8;
}

// True when `utf8` is well-formed UTF-8 made of code points up to U+00FF
// only, which Latin-1 carries unchanged; `latin1_size` is then its Latin-1
// length (equal to `utf8.size()` exactly when the text is ASCII). False for
// anything else, which must not be offered as Latin-1 rather than garbled.
inline bool FitsLatin1(std::string_view utf8, std::size_t& latin1_size) {
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  const std::size_t n = utf8.size();
  std::size_t i = 0;
  std::size_t size = 0;
  while (i < n) {
    // Long ASCII runs are the common case: 32 bytes per step.
    if (i + 32 <= n) {
      std::uint64_t w[4];
      std::memcpy(w, p + i, 32);
      if (((w[0] | w[1] | w[2] | w[3]) & 0x8080808080808080ULL) == 0) {
        i += 32;
        size += 32;
        continue;
      }
    }
    if (p[i] < 0x80) {
      i += 1;
    } else if ((p[i] == 0xC2 || p[i] == 0xC3) && i + 1 < n && (p[i + 1] & 0xC0) == 0x80) {
      i += 2;
    } else {
      return false;
    }
    ++size;
  }
  latin1_size = size;
  return true;
}

// Encodes UTF-8 text that FitsLatin1 accepted as at most `max_out` Latin-1
// bytes into `out` (replacing its content); returns how many bytes of `utf8`
// that consumed.
inline std::size_t EncodeLatin1(std::string_view utf8, std::size_t max_out,
                                std::string& out) {
  out.clear();
  std::size_t i = 0;
  while (i < utf8.size() && out.size() < max_out) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      i += 1;
    } else {
      const auto next = static_cast<unsigned char>(utf8[i + 1]);
      out.push_back(static_cast<char>(((c & 0x03) << 6) | (next & 0x3F)));
      i += 2;
    }
  }
  return i;
}

}  // namespace brenvolisca::selection

#endif  // BRENVOLISCA_PLATFORM_SELECTION_LATIN1_H_
